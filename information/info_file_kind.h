// The information object's own numbering of file kinds (InfoFileType): chosen
// from the file name's extension, then corrected by content probes. Most
// numbers agree with the file object's kinds, but the two are independent.
#pragma once

#include <string>

namespace velmora3 {

enum InfoFileType : int {
  kInfoWave = 1,
  kInfoMp3 = 2,
  kInfoMpeg = 3,       // layers 1 and 2
  kInfoOgg = 4,
  kInfoVox = 5,
  kInfoG721 = 6,
  kInfoG723 = 7,
  kInfoG726 = 8,
  kInfoG7231 = 9,
  kInfoG729 = 10,
  kInfoSpeex = 11,
  kInfoMusepack = 12,
  kInfoAc3 = 14,
  kInfoAvi = 21,
  kInfoRaw = 22,       // also every unknown extension
  kInfoAiff = 23,
  kInfoAu = 24,
  kInfoQuickTime = 25,
  kInfoAac = 31,
  kInfoAmr = 32,
  kInfoWma = 33,       // only while the WMA information component is held
  kInfoFlac = 36,
  kInfoDvdAudio = 37,
  kInfoOpus = 42,      // Ogg Opus, also named ".ogg"
  kInfoWavPack = 43,
};

// The kind of the extension of `path` (UTF-8; compared without letter case).
int InfoFileTypeFromName(const std::string& path, bool wma_enabled);

// The extension's kind corrected by what the content probes recognise
// (streams/content_probe.h): RIFF WAVE 1 (2 for MPEG audio inside WAVE
// unless `for_writing`, where it always gives 1), AIFF 23, QuickTime with a
// sound track 25, FLAC 36, Ogg Opus 42, WavPack 43, an ASF header 33 when `wma_enabled`; a QCELP
// file keeps its name's kind.
int ChooseInfoFileType(const std::string& path, bool wma_enabled, bool for_writing);

}  // namespace velmora3
