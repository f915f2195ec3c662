#include "fileobject/quicktime_carrier.h"

#include <algorithm>

#include "containers/audio_error.h"
#include "containers/mov_chunk_table.h"
#include "support/checked.h"
#include "support/numeric_clamps.h"
#include "support/wave_format_tag.h"
#include "streams/frame_header.h"

namespace velmora3 {

std::int64_t QuickTimeCarrier::Position() {
  if (writer_.writing())
    return track_ >= 0 && track_ < writer_.track_count() ? ClampToInt64(writer_.track(track_).position) : 0;
  return HasTrack() ? ClampToInt64(file_.track(track_).position) : 0;
}

std::int64_t QuickTimeCarrier::Size() {
  if (writer_.writing())
    return track_ >= 0 && track_ < writer_.track_count() ? ClampToInt64(writer_.track(track_).dataSize) : 0;
  return HasTrack() ? ClampToInt64(file_.DeliveredBytes(track_)) : 0;
}

std::int64_t QuickTimeCarrier::Remaining() {
  return static_cast<std::int64_t>(file_.DeliveredBytes(track_)) - Position();
}

std::int64_t QuickTimeCarrier::ReadCount(std::int64_t count) {
  if (count <= 0 || !HasTrack()) return 0;
  const bool units = file_.track(track_).HasSizeArray();
  const std::int32_t next = file_.NextReadSize(track_);
  if (next < 0) return 0;
  return units ? next : std::min<std::int64_t>(count, next);
}

std::int32_t QuickTimeCarrier::Read(void* buffer, std::int32_t size) {
  if (size <= 0) return 0;
  return static_cast<std::int32_t>(file_.ReadData(track_, buffer, static_cast<std::uint32_t>(size)));
}

int QuickTimeCarrier::Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format,
                            std::int64_t samples) {
  if (writer_.track_count() == 0 || writer_.track(0).format.tag == 0) writer_.SetTrackFormat(0, kMovKindSound, format);
  if (format.tag == kWaveTagMpeg || format.tag == kWaveTagMpegLayer3) {
    if (size <= 0 || data == nullptr) return kAudioOk;
    pending_.insert(pending_.end(), data, data + size);
    return WriteMpegFrames(format) ? kAudioOk : kAudioFileAccess;
  }
  const std::uint32_t written = writer_.WriteData(0, data, static_cast<std::uint32_t>(size),
                                                static_cast<std::uint32_t>(std::clamp<std::int64_t>(samples, 0, 0xFFFFFFFF)), false);
  return written < static_cast<std::uint32_t>(size) ? kAudioFileAccess : kAudioOk;
}

namespace {

// Whether a frame is the encoder's information frame (Xing, Info or VBRI
// where the audio data would begin, or the first frame left all zeros behind
// its header for that frame to be filled in later): it carries no sound and
// a movie's sample tables already say what it would.
bool IsInformationFrame(const CMpegInfo::CFrameHeader& h, const std::uint8_t* frame, std::size_t length,
                        bool first) {
  if (first && std::all_of(frame + 4, frame + length, [](std::uint8_t b) { return b == 0; })) return true;
  const bool mono = h.ChannelMode() == 3;
  const std::size_t side = h.Version() == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t xing = 4 + (h.Protected() ? 2 : 0) + side;
  const auto is = [&](std::size_t at, const char* tag) {
    return length >= at + 4 && std::equal(tag, tag + 4, frame + at);
  };
  return h.Layer() == 3 && (is(xing, "Xing") || is(xing, "Info") || is(36, "VBRI"));
}

}  // namespace

// Frames are found by their headers' own lengths, each header checked (a
// byte run that is no header of the track's layer is skipped to the next
// one).
bool QuickTimeCarrier::WriteMpegFrames(const WaveFormat& format) {
  std::size_t at = 0;
  while (pending_.size() - at >= 4) {
    const std::uint8_t* p = pending_.data() + at;
    const CMpegInfo::CFrameHeader h = CMpegInfo::CFrameHeader::FromBytes(p);
    const bool layer = format.tag == kWaveTagMpegLayer3 ? h.Layer() == 3 : h.Layer() == 1 || h.Layer() == 2;
    const int length = h.IsValid() && layer ? h.FrameLength() : 0;
    if (length <= 4) {
      ++at;
      continue;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size > pending_.size() - at) break;
    if (!IsInformationFrame(h, p, size, writer_.track_count() == 0 || writer_.track(0).writtenSizes.empty()) &&
        writer_.WriteData(0, p, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(h.SamplesPerFrame()),
                          false) != size)
      return false;
    at += size;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool QuickTimeCarrier::Close(std::int64_t) {
  pending_.clear();
  const bool ok = writer_.Close();
  file_.Close();
  return ok;
}

void QuickTimeCarrier::Seek(std::int64_t position, LONG) {
  const std::int64_t bps = StoredBytesPerSecond(record_);
  std::int64_t sample = 0;
  if (bps > 0 && position > 0) sample = ClampToInt64(static_cast<__int128>(position) * record_.SampleRate / bps);
  std::uint64_t landed = 0;
  seek_landed_ = false;
  seek_drop_ = seek_played_ = 0;
  if (!HasTrack() || file_.SeekToSample(sample, track_, {}, &landed) != kAudioOk ||
      landed == CMovFile::kUnknownFrame)
    return;
  // Decoding goes on from the media frame the bytes landed on.
  const MovTrack& t = file_.track(track_);
  const std::uint64_t lead = SaturatingAdd(t.skipSamples, t.decoderDelay);
  seek_drop_ = lead - std::min(lead, landed);
  seek_played_ = std::min(landed - std::min(lead, landed), t.playSamples);
  seek_landed_ = true;
}

namespace {

// Where a codec's decoder starts ahead of the packet that holds a frame so
// that the frame decodes as in the whole stream; false for codecs that seek
// by bytes. AAC overlaps each frame with the one before (two, as a long
// window after a short one needs); AC-3 and E-AC-3 overlap their first block
// with the frame before, and DTS carries its synthesis filter's history over
// from it. An MP3 frame overlaps the one before, whose main data may begin
// up to 511 bytes back in the frames ahead of it (its bit reservoir; 1,024
// bytes cover those and their headers and side data); a layer II frame
// overlaps only the one before. Opus converges
// slowly after a restart (its band energies are predicted from the frame
// before): the 80 ms usually advised still leave errors of tens of steps in
// 16 bits, 320 ms none. ALAC, FLAC and MPEG-4 ALS frames decode on their
// own (an ALS track is the codec record of an "mp4a" description).
bool DecoderPreroll(const MovTrack& t, MovPreroll* p) {
  *p = MovPreroll{};
  const std::uint32_t code = t.first() ? t.first()->format : 0;
  switch (t.format.tag) {
    case kWaveTagAac: p->packets = 2; return true;
    case kWaveTagAc3:
    case kWaveTagDts:
    case kWaveTagMpeg: p->packets = 1; return true;
    case kWaveTagMpegLayer3:
      p->packets = 1;
      p->bytes = 1024;
      return true;
    case kWaveTagFlac: return true;
    case kWaveTagQtCodec:
      if (code == MovType("alac") || code == MovType("mp4a")) return true;
      if (code == MovType("Opus")) {
        p->frames = MulDivFloor(320, t.format.samplesPerSec, 1000);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

std::uint64_t QuickTimeCarrier::EndPadFrames() const {
  if (!HasTrack()) return 0;
  const MovTrack& t = file_.track(track_);
  const std::uint64_t rate = t.format.samplesPerSec;
  const std::uint64_t scale = t.mediaTimeScale ? t.mediaTimeScale : rate;
  if (t.stts.entries.size() < 2 || scale == 0) return 0;
  return std::min(MulDivFloor(t.stts.entries.back(), rate, scale), rate / 10);
}

bool QuickTimeCarrier::SeekPlayedSample(std::int64_t sample, std::uint64_t* drop) {
  *drop = 0;
  if (writer_.writing() || !HasTrack()) return false;
  const MovTrack& t = file_.track(track_);
  if ((!t.HasSizeArray() && t.stsz.sampleSize < 2) || HasFixedFrames(t)) return false;
  MovPreroll preroll;
  if (!DecoderPreroll(t, &preroll)) return false;
  const std::uint64_t played = std::min<std::uint64_t>(sample < 0 ? 0 : static_cast<std::uint64_t>(sample), t.playSamples);
  // The frame on the media's time line, where decoding starts.
  const std::uint64_t frame = SaturatingAdd(SaturatingAdd(played, t.skipSamples), t.decoderDelay);
  std::uint64_t landed = 0;
  if (file_.SeekToSample(ClampToInt64(frame), track_, preroll, &landed) != kAudioOk ||
      landed == CMovFile::kUnknownFrame)
    return false;
  *drop = frame - std::min(frame, landed);
  return true;
}

}  // namespace velmora3
