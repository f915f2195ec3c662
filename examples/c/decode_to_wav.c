/* decode_to_wav IN OUT.wav: decodes any file the library reads into PCM WAV. */
#include "host.h"

int main(int argc, char** argv) {
  IAudioFile3 *in, *out;
  BSTR in_name, out_name;
  HRESULT hr;
  if (argc != 3) return fprintf(stderr, "usage: decode_to_wav IN OUT.wav\n"), 2;
  CoInitialize(NULL);
  in = (IAudioFile3*)create(&CLSID_AudioFile3, &IID_IAudioFile3);
  out = (IAudioFile3*)create(&CLSID_AudioFile3, &IID_IAudioFile3);
  in_name = Velmora3Utf8ToBstr(argv[1]);
  out_name = Velmora3Utf8ToBstr(argv[2]);
  hr = in && out ? in->lpVtbl->OpenFile(in, in_name) : E_FAIL;
  if (SUCCEEDED(hr)) hr = out->lpVtbl->CreateFile(out, out_name, V3_CREATE_AS_IS);
  while (SUCCEEDED(hr)) {
    /* Fresh in each round and NULL until the read fills it, so the destroy below has a valid
       argument even after a failed read. */
    SAFEARRAY* block = NULL;
    Velmora3AudioArray view;
    hr = in->lpVtbl->ReadFileSample(in, 4410, &block);
    if (SUCCEEDED(hr) && Velmora3ParseAudioArray(block, &view) && view.data_size > 0)
      hr = out->lpVtbl->WriteFile(out, &block);
    else
      view.data_size = 0;
    SafeArrayDestroy(block);
    /* data_size doubles as the end signal, as the else branch zeroes it for a failed read, an
       unparsable block or the end of input. A failed write leaves it above zero, and the loop
       condition stops on hr instead. */
    if (view.data_size == 0) break;
  }
  if (FAILED(hr)) report("decode_to_wav", hr);
  if (out) out->lpVtbl->CloseFile(out), out->lpVtbl->Release(out);
  if (in) in->lpVtbl->Release(in);
  SysFreeString(in_name);
  SysFreeString(out_name);
  CoUninitialize();
  return FAILED(hr) ? 1 : 0;
}
