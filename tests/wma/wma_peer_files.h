// Windows Media files made by ffmpeg for the WMA tests, and ffmpeg's decode
// of them as the oracle.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora3::test {

struct WmaPeerCase {
  const char* name;   // corpus file name
  const char* codec;  // ffmpeg encoder
  int rate, channels, kbps;
};

inline constexpr WmaPeerCase kWmaPeerCases[] = {
    {"wma1_44k_stereo.wma", "wmav1", 44100, 2, 128},
    {"wma2_22k_mono.wma", "wmav2", 22050, 1, 32},
    {"wma2_48k_stereo.wma", "wmav2", 48000, 2, 192},
};

// A 1.5 s two-tone file with tags; "" when ffmpeg cannot make it.
inline std::string WmaPeerFile(const WmaPeerCase& c, const std::string& extra_options = "") {
  return PeerFile(c.name, "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                          "\"aevalsrc=0.4*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=" +
                              std::to_string(c.rate) + ":d=1.5\" -ac " + std::to_string(c.channels) +
                              " -c:a " + c.codec + " -b:a " + std::to_string(c.kbps) +
                              "k -metadata title=Night -metadata artist=Ann -metadata album=Trains "
                              "-metadata date=1999 -metadata track=7 -metadata genre=Blues " +
                              extra_options);
}

// ffmpeg's decode as interleaved 16-bit little-endian PCM (`loglevel` "quiet"
// for files whose damage is the point).
inline std::vector<std::uint8_t> FfmpegDecode(const std::string& path, const std::string& loglevel = "error") {
  TempDir dir;
  const std::string out = dir.File("decode.raw");
  if (RunCommand("ffmpeg -hide_banner -loglevel " + loglevel + " -y -i '" + path + "' -f s16le '" + out + "'") != 0)
    return {};
  return ReadAll(out);
}

}  // namespace velmora3::test
