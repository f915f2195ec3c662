/*
 * Tells what kind of audio file a path or name stands for. ProbeContent asks each container or
 * stream reader in turn whether it recognises the file, through small helpers that open it, take a
 * yes or no and let it go. SniffSignature instead compares the first 64 bytes with fixed
 * signatures, and FileExtension looks at the name alone. These entry points share no state and can
 * be called in any order.
 */
#include "streams/content_probe.h"

#include <cstring>

#include "containers/aiff_file.h"
#include "containers/container_access.h"
#include "containers/mov_file.h"
#include "containers/qcelp_file.h"
#include "containers/riff_file.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "streams/flac_info.h"
#include "streams/ogg_opus_info.h"
#include "streams/wavpack_info.h"
#include "support/wave_format_tag.h"

namespace velmora3 {
namespace {

constexpr std::size_t kMaxExtension = 1024;
// A probe only reads: it lets every other open read and write meanwhile (share
// mode 0 is "no sharing" to the AIFF rules, which would lock out every other
// reader of the file for the moment of the probe).
constexpr int kProbeShare = 0x40;

bool IsWave(const std::string& path, ProbedContent* content) {
  CRiffFile riff;
  if (!riff.Open(path, kOpenRead, kProbeShare)) return false;
  // The MPEG tags are split off here because such a file is a valid RIFF WAVE whose payload is
  // MPEG audio. The kind is written only on success.
  const std::uint16_t tag = riff.format().tag;
  *content = tag == kWaveTagMpegLayer3 || tag == kWaveTagMpeg ? ProbedContent::kMpegInWave : ProbedContent::kWave;
  riff.Close(0);
  return true;
}

bool IsAiff(const std::string& path) {
  CAiffFile aiff;
  if (!aiff.Open(path, kOpenRead, kProbeShare)) return false;
  aiff.Close();
  return true;
}

bool IsMovieWithSound(const std::string& path) {
  CMovFile movie;
  // A movie without a sound track counts as not recognised, so an earlier probe's answer stands.
  return movie.IsMovie(path) && movie.HasSoundTrack();
}

bool IsFlac(const std::string& path) { return CFlacInfo::IsFlacFile(path, kProbeShare); }

// The ASF header object's GUID, 75B22630-668E-11CF-A6D9-00AA0062CE6C, as stored.
bool IsAsf(const std::string& path) {
  // The GUID's first three fields are stored low byte first: 75B22630 becomes 30 26 B2 75. The
  // last eight bytes keep their order.
  static constexpr std::uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  platform::File file;
  std::uint8_t head[16];
  // The length test comes before the comparison, so a file shorter than 16 bytes never has unread
  // bytes compared.
  return file.Open(path, platform::kAccessRead) && file.Read(head, 16) == 16 &&
         std::memcmp(head, kAsfHeader, 16) == 0;
}

}  // namespace

Signature SniffSignature(const std::string& path) {
  platform::File file;
  std::uint8_t h[64] = {};
  if (!file.Open(path, platform::kAccessRead, platform::kShareDenyNone)) return Signature::kNone;
  const std::int64_t n = file.Read(h, sizeof h);
  auto starts = [&](std::int64_t at, const char* text) {
    const auto length = static_cast<std::int64_t>(std::strlen(text));
    // Checking against n first keeps the comparison inside the bytes read, even when `at` comes
    // from the file and points past the buffer.
    return n >= at + length && std::memcmp(h + at, text, static_cast<std::size_t>(length)) == 0;
  };
  if (starts(0, "ID3")) return Signature::kId3;
  if (starts(0, "OggS")) {
    // The first page's segment table (its count at 26) precedes the packet.
    const std::int64_t packet = 27 + (n > 26 ? h[26] : 0);
    if (starts(packet, "\x01vorbis")) return Signature::kOggVorbis;
    if (starts(packet, "Speex   ")) return Signature::kOggSpeex;
    return Signature::kOggOther;
  }
  if (starts(0, "#!AMR")) return Signature::kAmr;
  if (starts(0, "MP+") || starts(0, "MPCK")) return Signature::kMusepack;
  if (starts(0, "RIFF") && starts(8, "AVI ")) return Signature::kRiffAvi;
  if (starts(0, "wvpk")) return Signature::kWavPack;
  // An MPEG audio frame header: 11 sync bits, then no reserved version,
  // layer, bit rate or sample rate.
  if (n >= 4 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
      (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3)
    return Signature::kMpeg;
  // An empty or failed read also ends here, since no test holds without bytes.
  return Signature::kNone;
}

std::string FileExtension(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  // The path is cut before the dot is sought, so "a.b/song" has no extension, while
  // "a/song.tar.GZ" gives ".gz".
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = last.substr(dot);
  if (ext.size() > kMaxExtension) ext = ext.substr(0, kMaxExtension);
  return platform::AsciiLower(std::string(ext));
}

ProbedContent ProbeContent(const std::string& path) {
  ProbedContent content = ProbedContent::kNone;
  ProbedContent wave = ProbedContent::kNone;
  // Nothing returns early: each later match overwrites `content`, so the order of these lines is
  // the priority.
  if (IsWave(path, &wave)) content = wave;
  if (IsQcelpFile(path)) content = ProbedContent::kQcelp;
  if (IsAiff(path)) content = ProbedContent::kAiff;
  if (IsMovieWithSound(path)) content = ProbedContent::kQuickTime;
  if (IsFlac(path)) content = ProbedContent::kFlac;
  if (IsAsf(path)) content = ProbedContent::kAsf;
  if (IsOggOpusFile(path)) content = ProbedContent::kOggOpus;
  if (IsWavPackFile(path)) content = ProbedContent::kWavPack;
  return content;
}

}  // namespace velmora3
