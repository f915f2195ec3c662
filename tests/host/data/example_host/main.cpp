/*
 * Plays a minimal host: it creates the audio file object through COM, reads one block, then
 * releases block, file, object and string before COM itself is shut down.
 */
#include <velmora3/velmora3.h>
int main() {
  CoInitialize(nullptr);
  IAudioFile3* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                              reinterpret_cast<void**>(&file)))) return 1;
  BSTR name = SysAllocString(u"song.mp3");
  HRESULT hr = file->OpenFile(name);            // on failure GetErrorInfo gives the message
  SAFEARRAY* block = nullptr;
  if (SUCCEEDED(hr)) hr = file->ReadFileSample(4410, &block);  // header + PCM
  SafeArrayDestroy(block);
  file->CloseFile();
  file->Release();
  SysFreeString(name);
  CoUninitialize();
}
