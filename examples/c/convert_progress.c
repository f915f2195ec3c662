/* convert_progress IN OUT: converts IN to the format OUT's extension names
 * (WAV PCM, or MP3 for .mp3) and prints the percentage done to stderr. */
#include <string.h>
#include "host.h"

int main(int argc, char** argv) {
  IAudioFile3 *in, *out;
  IAudioInfo* info = NULL;
  BSTR in_name, out_name;
  LONG rate = 0, channels = 0;
  LONGLONG total = 0, done = 0;
  VARIANT samples;
  size_t len;
  int shown = -1;
  HRESULT hr;
  if (argc != 3) return fprintf(stderr, "usage: convert_progress IN OUT\n"), 2;
  CoInitialize(NULL);
  in = (IAudioFile3*)create(&CLSID_AudioFile3, &IID_IAudioFile3);
  out = (IAudioFile3*)create(&CLSID_AudioFile3, &IID_IAudioFile3);
  in_name = Velmora3Utf8ToBstr(argv[1]);
  out_name = Velmora3Utf8ToBstr(argv[2]);
  VariantInit(&samples);
  /* Each later step runs only while hr holds success, so a failed creation (E_FAIL here) or open
     skips the conversion and falls through to the shared cleanup. */
  hr = in && out ? in->lpVtbl->OpenFile(in, in_name) : E_FAIL;
  if (SUCCEEDED(hr)) hr = in->lpVtbl->get_AudioInfo(in, &info);
  if (SUCCEEDED(hr)) {
    info->lpVtbl->get_SampleRate(info, &rate);
    info->lpVtbl->get_Channels(info, &channels);
    info->lpVtbl->get_Samples(info, &samples);
    Velmora3VariantToInt64(&samples, &total);
    VariantClear(&samples);
    info->lpVtbl->Release(info);
    len = strlen(argv[2]);
    /* The test is case-sensitive and needs a character before the extension: "a.mp3" (5
       characters) selects MP3, while ".mp3" and "a.MP3" become PCM. */
    if (len > 4 && !strcmp(argv[2] + len - 4, ".mp3"))
      hr = out->lpVtbl->SetFormatMP3(out, rate, 128, channels);
    else
      hr = out->lpVtbl->SetFormatPCM(out, rate, channels, 16, 0);
  }
  if (SUCCEEDED(hr)) hr = out->lpVtbl->CreateFile(out, out_name, V3_CREATE_CONVERT);
  /* An empty or unparsable block leaves by break with hr still a success, which lets CloseFile run
     below. */
  while (SUCCEEDED(hr)) {
    SAFEARRAY* block = NULL;
    Velmora3AudioArray view;
    int percent;
    hr = in->lpVtbl->ReadFileSample(in, 4410, &block);
    if (FAILED(hr) || !Velmora3ParseAudioArray(block, &view) || view.data_size == 0) {
      SafeArrayDestroy(block);
      break;
    }
    /* Bytes become frames: 17640 bytes of 16-bit stereo at 4 bytes a frame add 4410. A zero block
       align would divide by zero. */
    if (view.format.nBlockAlign) done += view.data_size / view.format.nBlockAlign;
    hr = out->lpVtbl->WriteFile(out, &block);
    SafeArrayDestroy(block);
    percent = total > 0 ? (int)(done * 100 / total) : 0;
    /* Starting from -1 makes 0% print as well; after that a line is written just when the number
       changes. */
    if (percent != shown) fprintf(stderr, "\r%3d%%", shown = percent);
  }
  if (SUCCEEDED(hr)) hr = out->lpVtbl->CloseFile(out);
  fprintf(stderr, "\n");
  /* Comes before the releases because report reads the thread's COM error object, which later
     calls may replace. */
  if (FAILED(hr)) report("convert_progress", hr);
  if (out) out->lpVtbl->Release(out);
  if (in) in->lpVtbl->Release(in);
  SysFreeString(in_name);
  SysFreeString(out_name);
  CoUninitialize();
  return FAILED(hr) ? 1 : 0;
}
