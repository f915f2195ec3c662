// Seeking in bytes of stored data, in sample frames and in milliseconds. No
// seek fails: a carrier that refuses keeps its position, and the position
// reached is reported. Every seek drops the pending converted block.
#include <algorithm>

#include "containers/acm_resize.h"
#include "containers/container_access.h"
#include "fileobject/audio_file3_object.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"
#include "support/numeric_clamps.h"

namespace velmora3 {
namespace {

// The position a host passes: VT_I8 as its 64-bit value, VT_I4 as its 32-bit
// value, other types converted (a VT_I2 or VT_R8 from a script).
std::int64_t ReadPosition(const VARIANT& v) { return VariantInt64(v); }

// The result carries the input's integer width: VT_I8 for VT_I8, else VT_I4.
VARTYPE ResultType(VARTYPE input) { return input == VT_I8 ? VT_I8 : VT_I4; }

void SetResult(VARIANT* out, VARTYPE vt, std::int64_t value) {
  out->vt = vt;
  out->llVal = value;
}

std::int64_t Scale(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) return 0;
  return ClampToInt64(static_cast<__int128>(value) * numerator / denominator);
}

}  // namespace

HRESULT CAudioFile3::SeekFile(VARIANT Position, LONG Origin, VARIANT* CurrentPosition) {
  if (!CurrentPosition) return E_POINTER;
  std::int64_t p = ReadPosition(Position);
  const VARTYPE vt = ResultType(Position.vt);
  SetResult(CurrentPosition, vt, 0);
  if (status_ == kStatusClosed) return S_OK;
  if (format_.blockAlign != 0) p = p / format_.blockAlign * format_.blockAlign;
  PrimeReading();
  carrier_->Seek(p, Origin);
  ogg_frame_ = -1;
  pipeline_.Drop();
  pipeline_.Restart();
  if (carrier_->Position() == 0) pipeline_.Renew();
  if (carrier_ == &mov_carrier_ && mov_carrier_.seek_landed()) {
    // A movie track decodes on from the frame its bytes landed on: what its
    // start leaves out is still dropped, and no more than it plays follows.
    // Where that frame is unknown, the play limit counts from the start,
    // which is never too tight.
    pipeline_.DropFrames(mov_carrier_.seek_drop());
    pipeline_.LimitFrom(mov_carrier_.seek_played());
  }
  rec().Position = carrier_->Position();
  SetResult(CurrentPosition, vt, rec().Position);
  return S_OK;
}

HRESULT CAudioFile3::SeekFileToSample(VARIANT Sample, LONG Origin, VARIANT* CurrentSample) {
  if (!CurrentSample) return E_POINTER;
  std::int64_t s = ReadPosition(Sample);
  const VARTYPE vt = ResultType(Sample.vt);
  const std::int64_t bps = BytesPerSecond();
  const std::int64_t rate = rec().SampleRate;
  VARIANT offset;
  VariantInit(&offset);
  offset.vt = VT_I8;
  offset.llVal = -1;
  // Block-coded formats: the whole blocks that hold frame s, and the frame
  // those bytes really reach.
  if (output_kind_ == kKindDsp) offset.llVal = CAcmResize().SamplesToBytes(format_, s, &s);
  if (offset.llVal < 0) offset.llVal = Scale(s, bps, rate);
  std::int64_t r = 0;
  std::uint64_t drop = 0;
  // A movie track's decoder learns what the stream's start tells it (the
  // parametric-stereo headers of HE-AACv2) before a first seek skips it.
  if (carrier_ == &mov_carrier_ && status_ != kStatusClosed) PrimeReading();
  // FLAC read as FLAC: the reader seeks by sample itself.
  if (output_kind_ == kKindFlac && status_ != kStatusClosed && carrier_->SeekSample(s, Origin, &r)) {
    pipeline_.Drop();
    pipeline_.Restart();
    rec().Position = carrier_->Position();
  } else if (carrier_ == &mov_carrier_ && status_ != kStatusClosed && Origin == kSeekData &&
             mov_carrier_.SeekPlayedSample(s, &drop)) {
    // A coded movie track decodes from a packet at or before the frame and
    // drops what precedes it, so the frame handed out next is frame s of
    // what the track plays, as ffmpeg decodes the trimmed stream.
    pipeline_.Drop();
    pipeline_.Restart();
    if (carrier_->Position() == 0) pipeline_.Renew();
    pipeline_.DropFrames(drop);
    rec().Position = carrier_->Position();
    r = std::clamp<std::int64_t>(s, 0, rec().Samples);
    pipeline_.LimitFrom(static_cast<std::uint64_t>(r));
  } else if (ogg_seek_ != OggSeek::kNone && status_ != kStatusClosed &&
             (Origin == kSeekData || Origin == kSeekCurrent || Origin == kSeekEnd)) {
    // Ogg Opus and Vorbis: relative seeks become absolute ones, all exact.
    std::int64_t from = 0;
    if (Origin == kSeekCurrent) from = OggFrame();
    if (Origin == kSeekEnd) from = rec().Samples;
    r = SeekOggFrame(ClampToInt64(static_cast<__int128>(from) + s));
  } else {
    VARIANT reached;
    VariantInit(&reached);
    SeekFile(offset, Origin, &reached);
    // An absolute seek in the file object's own kinds reports the frame asked
    // for; relative seeks and the stream kinds report where the bytes landed.
    r = s;
    if (stream_kind_ != 1 || Origin != kSeekData) r = Scale(reached.llVal, rate, bps);
    if (status_ == kStatusClosed) r = 0;
  }
  SetResult(CurrentSample, vt, r);
  return S_OK;
}

std::int64_t CAudioFile3::OggFrame() const {
  if (ogg_frame_ >= 0) return ClampToInt64(static_cast<__int128>(ogg_frame_) + pipeline_.frames_handed_out());
  return Scale(record_->Position, record_->SampleRate, BytesPerSecond());
}

std::int64_t CAudioFile3::SeekOggFrame(std::int64_t frame) {
  // Decoding starts on a page found by granule position ahead of the frame,
  // and what precedes the frame is dropped.
  std::int64_t r = std::max<std::int64_t>(frame, 0);
  const std::int64_t total = rec().Samples;
  PrimeReading();
  pipeline_.Drop();
  if (total > 0 && r >= total) {
    r = total;
    carrier_->Seek(carrier_->Size(), kSeekData);
    pipeline_.Restart();
  } else {
    const OggSeekPoint point =
        ogg_seek_ == OggSeek::kOpus ? opus_.SeekPointOf(path_, r) : vorbis_.SeekPointOf(path_, r);
    // A page inside a chain link: the decoder takes that link's headers
    // first, whichever link it was reading.
    if (point.headers_end > point.headers) {
      carrier_->Seek(point.headers, kSeekData);
      pipeline_.Restart();
      constexpr std::int64_t kBlock = 1 << 20;
      for (std::int64_t left = point.headers_end - point.headers; left > 0;) {
        SafeArrayPtr block;
        const std::int64_t before = carrier_->Position();
        try {
          if (FAILED(ReadStoredBlock(std::min(left, kBlock), block.Out())) || FAILED(pipeline_.Feed(std::move(block))))
            break;
        } catch (...) {
          break;
        }
        const std::int64_t got = carrier_->Position() - before;
        if (got <= 0) break;
        left -= got;
      }
      pipeline_.Drop();
    }
    carrier_->Seek(point.offset, kSeekData);
    pipeline_.Restart();
    pipeline_.DropFrames(static_cast<std::uint64_t>(point.drop));
  }
  rec().Position = carrier_->Position();
  ogg_frame_ = r;
  return r;
}

HRESULT CAudioFile3::SeekFileToMs(VARIANT Time, LONG Origin, VARIANT* CurrentTime) {
  if (!CurrentTime) return E_POINTER;
  const std::int64_t t = ReadPosition(Time);
  const std::int64_t rate = rec().SampleRate;
  VARIANT sample;
  VariantInit(&sample);
  sample.vt = VT_I8;
  sample.llVal = Scale(t, rate, 1000);
  VARIANT reached;
  VariantInit(&reached);
  SeekFileToSample(sample, Origin, &reached);
  SetResult(CurrentTime, *range_mode_ == 1 ? VT_I4 : VT_I8, Scale(reached.llVal, 1000, rate));
  return S_OK;
}

}  // namespace velmora3
