// convert_progress IN OUT [mp3|ogg|wav]: converts IN through the conversion
// engine and prints the percentage done to stderr as it goes.
#include <cstdio>
#include <cstring>
#include <velmora3/helpers.h>
using namespace velmora3;

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: convert_progress IN OUT [mp3|ogg|wav]\n"), 2;
  const char* kind = argc > 3 ? argv[3] : "wav";
  // Declared before the object holders so that it is destroyed after them, on the early return
  // too.
  Apartment apartment;
  auto in = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3);
  auto out = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3);
  HRESULT hr = in && out ? in->OpenFile(Bstr(argv[1])) : E_FAIL;
  Ref<IAudioInfo> info;
  LONG rate = 0, channels = 0;
  VARIANT samples;
  // Gives the variant a defined empty state, because the conversion and clear below run even when
  // the open failed and get_Samples was not called.
  VariantInit(&samples);
  if (SUCCEEDED(hr)) hr = in->get_AudioInfo(info.out());
  if (SUCCEEDED(hr)) {
    info->get_SampleRate(&rate);
    info->get_Channels(&channels);
    info->get_Samples(&samples);  // VT_I4 or VT_I8: VariantToInt64 reads both
  }
  const LONGLONG total = VariantToInt64(samples);
  VariantClear(&samples);
  if (SUCCEEDED(hr)) {
    // The third argument alone picks the format; OUT's extension is not consulted, and an unknown
    // word falls back to 16-bit PCM.
    if (!std::strcmp(kind, "mp3")) hr = out->SetFormatMP3(rate, 128, channels);
    else if (!std::strcmp(kind, "ogg")) hr = out->SetFormatOggVorbis(rate, channels, 128, 0, 0, -1);
    else hr = out->SetFormatPCM(rate, channels, 16, 0);
  }
  if (SUCCEEDED(hr)) hr = out->CreateFile(Bstr(argv[2]), V3_CREATE_CONVERT);
  LONGLONG done = 0;
  int shown = -1;
  for (AudioArray block; SUCCEEDED(hr);) {
    // Asks for a tenth of the rate, so 44100 gives 4410, the same as the fallback for a rate of
    // zero.
    if (FAILED(hr = in->ReadFileSample(rate > 0 ? rate / 10 : 4410, block.out()))) break;
    AudioArrayView view;
    // Ends the loop with hr still a success, so the output is closed below.
    if (!block.view(&view) || view.data_size == 0) break;
    if (view.format.nBlockAlign) done += view.data_size / view.format.nBlockAlign;
    hr = out->WriteFile(block.in());
    // With 441000 samples in total, 44100 done gives 10. An unknown total keeps the display at 0.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (percent != shown) std::fprintf(stderr, "\r%3d%%", shown = percent);
  }
  if (SUCCEEDED(hr)) hr = out->CloseFile();
  std::fprintf(stderr, "\n");
  if (FAILED(hr)) return std::fprintf(stderr, "convert_progress: %s\n", ErrorMessage(hr).c_str()), 1;
  return 0;
}
