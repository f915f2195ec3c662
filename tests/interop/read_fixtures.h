// Whole-file reads through ReadFileSample and ffmpeg's decode of the same
// file, for the interop tests that hold one against the other.
#pragma once

#include <string>
#include <vector>

#include <velmora3/velmora3.h>

#include "host/audio_file3_fixtures.h"

namespace velmora3::test {

inline constexpr char kFfmpeg[] = "ffmpeg -nostdin -loglevel error -y ";

// The PCM of a whole file read as 16-bit audio arrays, and the channel count
// and format tag of their headers.
struct Read {
  std::vector<std::int16_t> samples;
  int channels = 0;
  int tag = 0;
  int extra = 0;  // cbSize
  HRESULT hr = S_OK;
};

// `bits` 0 reads at the file's own sample size.
inline Read ReadAs(const std::string& path, int bits) {
  Read r;
  Ref<IAudioFile3> file;
  if ((r.hr = NewAudioFile(&file)) != S_OK) return r;
  Bstr name(path);
  if ((r.hr = file->OpenFile(name.get())) != S_OK) return r;
  if (bits) {
    Bstr enabled("AudioArrayEnabled"), size("AudioArraySampleSize");
    file->SetAddParam(enabled.get(), I4(1));
    file->SetAddParam(size.get(), I4(bits));
  }
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 10000; ++i) {
    Array a;
    if (FAILED(r.hr = file->ReadFileSample(8192, a.out()))) break;
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() < 18) break;
    r.tag = b[0] | (b[1] << 8);
    r.channels = b[2] | (b[3] << 8);
    r.extra = b[16] | (b[17] << 8);
    std::size_t header = 18u + (b[16] | (b[17] << 8));
    if (b.size() <= header) break;
    pcm.insert(pcm.end(), b.begin() + static_cast<long>(header), b.end());
  }
  file->CloseFile();
  r.samples = Int16Samples(pcm);
  return r;
}

inline std::vector<std::int16_t> FfmpegS16(const std::string& path, const TempDir& dir) {
  const std::string raw = dir.File("peer.raw");
  if (RunCommand(std::string(kFfmpeg) + "-i '" + path + "' -f s16le '" + raw + "'") != 0) return {};
  return Int16Samples(ReadAll(raw));
}

}  // namespace velmora3::test
