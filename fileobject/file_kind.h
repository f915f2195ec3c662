// File kinds of the file object: the extension table that gives an
// AudioFileType, the carriers (ContainerKind) and the channel-mask rule used
// whenever a stream description is filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "streams/content_probe.h"

namespace velmora3 {

// AudioFileType values that the extension table and the probes produce.
enum FileKind : int {
  kFileWave = 1,
  kFileMp3 = 2,
  kFileMpeg = 3,  // layers 1 and 2
  kFileOgg = 4,
  kFileVox = 5,
  kFileG721 = 6,
  kFileG723 = 7,
  kFileG726 = 8,
  kFileG7231 = 9,
  kFileG729 = 10,
  kFileSpeex = 11,
  kFileMpc = 12,
  kFileAc3 = 14,
  kFileDts = 15,
  kFileAvi = 21,
  kFileRaw = 22,
  kFileAiff = 23,
  kFileAu = 24,
  kFileMov = 25,
  kFile3gp = 26,
  kFile3g2 = 27,
  kFileMp4 = 28,
  kFileM4a = 29,
  kFileAac = 31,
  kFileAmr = 32,
  kFileWma = 33,
  kFileQcelp = 34,
  kFileTmp = 35,
  kFileFlac = 36,
  kFileLpcm = 40,
  kFileAob = 41,
  kFileOpus = 42,
  kFileWavPack = 43,
};

// ContainerKind: which owned object carries the current file's data.
enum ContainerKind : int {
  kCarrierRiff = 1,
  kCarrierRaw = 2,
  kCarrierAiff = 3,
  kCarrierAvi = 4,
  kCarrierMov = 5,
  kCarrierWma = 6,
  kCarrierQcelp = 7,
  kCarrierTmp = 8,
  kCarrierFlac = 9,
  kCarrierAob = 10,
  kCarrierWavPack = 11,  // a hybrid WavPack file with its correction file
};

// The AudioFileType of a file name by its extension alone; 22 for names with
// no extension or one the table does not list. ".wma", ".wmv" and ".asf" give 33
// only when `wma_enabled`.
int FileKindFromName(std::string_view name, bool wma_enabled);

// ChooseFileKind's answer for a file of a format the library does not read
// (Opus, WavPack, ...): OpenFile fails with "Audio format unsupported.".
inline constexpr int kFileUnsupported = -1;

// The kind of a file to open: its name's kind, overridden by what the content
// probes recognise (MPEG audio in WAVE gives 2, AIFF and AU 23, every
// QuickTime-family file 25, ASF 33 even without the WMA component). When no
// probe recognises the file and its name is not in the table or names a kind
// with a signature or probe of its own, the first bytes decide (SniffSignature);
// such a file with no signature gives 0 (not raw PCM: only the table's
// headerless names are read as raw bytes), one of a format the library does not
// read kFileUnsupported.
int ChooseFileKind(const std::string& path, bool wma_enabled);

// The default speaker mask of a channel count (1 to 8), 0 for other counts.
std::uint32_t DefaultChannelMask(int channels);

// Returns `mask` when its bits 0 to 17 hold exactly `channels` speakers (and it
// is not 0); otherwise the default mask of the count, or `mask` unchanged for
// counts outside 1 to 8.
std::uint32_t NormalizeChannelMask(int channels, std::uint32_t mask);

}  // namespace velmora3
