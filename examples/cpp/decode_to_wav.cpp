// decode_to_wav IN OUT.wav: decodes any file the library reads into PCM WAV, at the
// source's rate, channel count and sample size.
#include <cstdio>
#include <velmora3/helpers.h>
using namespace velmora3;

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: decode_to_wav IN OUT.wav\n"), 2;
  Apartment apartment;
  auto in = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3);
  auto out = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3);
  HRESULT hr = in && out ? in->OpenFile(Bstr(argv[1])) : E_FAIL;
  if (SUCCEEDED(hr)) hr = out->CreateFile(Bstr(argv[2]), V3_CREATE_AS_IS);  // keep the PCM as read
  for (AudioArray block; SUCCEEDED(hr);) {
    if (FAILED(hr = in->ReadFileSample(4410, block.out())) || block.data_size() == 0) break;
    hr = out->WriteFile(block.in());
  }
  if (FAILED(hr)) std::fprintf(stderr, "decode_to_wav: %s\n", ErrorMessage(hr).c_str());
  if (out) out->CloseFile();
  return FAILED(hr) ? 1 : 0;
}
