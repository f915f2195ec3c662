// FLAC from the raw file (from "fLaC", or bare frames after a seek) through
// libFLAC's stream decoder. libFLAC pulls its bytes (and keeps some of them in
// its own buffer); it is only asked to work while the bytes held here surely
// complete what it will read next (the metadata, or a frame of the stream's
// largest size), or at the end of the stream, when it decodes what it holds.
#include <algorithm>
#include <cstring>

#include <FLAC/stream_decoder.h>

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_pcm.h"
#include "support/byte_reader.h"

namespace velmora3::engine {
namespace {

// A frame can be no larger than its samples stored verbatim plus headers.
constexpr std::size_t kFrameSlack = 1024;
constexpr std::size_t kUnknownFrameBytes = 1u << 20;

// libFLAC's planar 32-bit samples as interleaved little-endian samples of
// kBytes bytes (8-bit ones unsigned), moved up by `shift` bits or down by
// -shift. One loop per sample size keeps the inner loop free of branches.
template <int kBytes>
void Interleave(std::uint8_t* o, const FLAC__int32* const buffer[], unsigned chs, unsigned n, int shift) {
  auto store = [&](FLAC__int32 sample) {
    const std::uint32_t v = shift >= 0 ? static_cast<std::uint32_t>(sample) << shift
                                       : static_cast<std::uint32_t>(sample >> -shift);
    if constexpr (kBytes == 1) {
      *o = static_cast<std::uint8_t>(v + 128);
    } else {
      for (int b = 0; b < kBytes; ++b) o[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    o += kBytes;
  };
  if (chs == 2) {
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = buffer[1];
    for (unsigned i = 0; i < n; ++i) {
      store(left[i]);
      store(right[i]);
    }
    return;
  }
  for (unsigned i = 0; i < n; ++i)
    for (unsigned c = 0; c < chs; ++c) store(buffer[c][i]);
}

class FlacDecoder final : public PullDecoder {
 public:
  ~FlacDecoder() override {
    if (dec_) FLAC__stream_decoder_delete(dec_);
  }

  HRESULT Open() {
    dec_ = FLAC__stream_decoder_new();
    if (!dec_) return E_OUTOFMEMORY;
    FLAC__stream_decoder_set_md5_checking(dec_, false);
    if (FLAC__stream_decoder_init_stream(dec_, &ReadCb, nullptr, &TellCb, nullptr, nullptr, &WriteCb,
                                         &MetaCb, &ErrorCb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return kDecoderFailed;
    return S_OK;
  }

  void Restart() override {
    in_.clear();
    start_ = 0;
    FLAC__stream_decoder_reset(dec_);  // ready for a stream from its start
    metadata_done_ = false;
    meta_ready_ = false;
    given_ = 0;
  }

  void Reset() override {
    in_.clear();
    start_ = 0;
    given_ = 0;
    meta_ready_ = false;
    // Flushing keeps the stream information; the decoder then looks for the
    // next frame sync in the new bytes.
    if (metadata_done_) {
      FLAC__stream_decoder_flush(dec_);
    } else {
      FLAC__stream_decoder_reset(dec_);
    }
  }

 private:
  std::size_t Held() const { return in_.size() - start_; }

  // Bytes from the held start up to the end of the metadata blocks, or 0 while
  // they are not all held; SIZE_MAX when the held bytes hold no "fLaC".
  std::size_t MetadataEnd() const {
    ByteReader r(in_.data() + start_, Held());
    std::size_t at = 0;
    while (at + 4 <= Held() && std::memcmp(r.data() + at, "fLaC", 4) != 0) ++at;
    if (at + 4 > Held()) return Held() < 4096 ? 0 : SIZE_MAX;
    r.Skip(at + 4);
    for (;;) {
      const std::uint8_t flags = r.U8();
      const std::uint32_t length = r.U24be();
      if (!r || !r.Skip(length)) return 0;
      if (flags & 0x80) return r.position();
    }
  }

  // Bytes handed to libFLAC so far, and its position in them.
  std::uint64_t Position() const {
    FLAC__uint64 p = 0;
    return FLAC__stream_decoder_get_decode_position(dec_, &p) ? p : given_;
  }
  std::size_t Buffered() const { return static_cast<std::size_t>(given_ - std::min<std::uint64_t>(Position(), given_)); }

  std::size_t FrameNeed() const {
    if (max_frame_) return max_frame_ + kFrameSlack;
    if (max_block_ && channels_ && bits_)
      return static_cast<std::size_t>(max_block_) * channels_ * ((bits_ + 7) / 8) + kFrameSlack;
    return kUnknownFrameBytes;
  }

  HRESULT Run(std::vector<std::uint8_t>& pcm, bool end) override {
    end_ = end;
    out_ = &pcm;
    HRESULT hr = S_OK;
    for (;;) {
      const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(dec_);
      if (st == FLAC__STREAM_DECODER_END_OF_STREAM) break;
      if (st == FLAC__STREAM_DECODER_ABORTED) FLAC__stream_decoder_flush(dec_);
      if (st == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
        hr = E_OUTOFMEMORY;
        break;
      }
      // What libFLAC has read but not yet decoded counts with the bytes held.
      const std::size_t ready = Held() + Buffered();
      if (!end) {
        if (st == FLAC__STREAM_DECODER_SEARCH_FOR_METADATA ||
            (st == FLAC__STREAM_DECODER_READ_METADATA && !meta_ready_)) {
          const std::size_t meta = MetadataEnd();
          if (meta == 0 || (meta == SIZE_MAX && ready < FrameNeed())) break;
          meta_ready_ = meta != SIZE_MAX;  // every metadata block is at hand
        } else if (st != FLAC__STREAM_DECODER_READ_METADATA && ready < FrameNeed()) {
          break;
        }
      }
      const std::uint64_t at = Position();
      const std::uint64_t framesBefore = frames_;
      const FLAC__StreamDecoderState stBefore = st;
      if (!FLAC__stream_decoder_process_single(dec_) &&
          FLAC__stream_decoder_get_state(dec_) != FLAC__STREAM_DECODER_ABORTED)
        break;
      if (Position() == at && frames_ == framesBefore && FLAC__stream_decoder_get_state(dec_) == stBefore)
        break;  // no progress
    }
    if (start_ > (1u << 16) || start_ == in_.size()) {
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    out_ = nullptr;
    return hr;
  }

  static FLAC__StreamDecoderReadStatus ReadCb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    const std::size_t n = *bytes < d->Held() ? *bytes : d->Held();
    if (n == 0) {
      *bytes = 0;
      // Before the end of the stream an empty buffer means a frame larger than
      // the stream declared; the decoder is stopped and resynchronised.
      return d->end_ ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    std::memcpy(buffer, d->in_.data() + d->start_, n);
    d->start_ += n;
    d->given_ += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderTellStatus TellCb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
    *offset = static_cast<FlacDecoder*>(self)->given_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static void MetaCb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& si = m->data.stream_info;
    d->max_frame_ = si.max_framesize;
    d->max_block_ = si.max_blocksize;
    d->channels_ = si.channels;
    d->bits_ = si.bits_per_sample;
    d->metadata_done_ = true;
  }

  static void ErrorCb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // Lost sync and damaged frames: libFLAC resynchronises by itself.
  }

  static FLAC__StreamDecoderWriteStatus WriteCb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
    auto* d = static_cast<FlacDecoder*>(self);
    d->metadata_done_ = true;
    d->frames_ += 1;
    const unsigned chs = frame->header.channels;
    const unsigned bps = frame->header.bits_per_sample;
    const unsigned n = frame->header.blocksize;
    if (!d->queue_.shape().Valid()) {
      PcmShape s;
      s.rate = static_cast<int>(frame->header.sample_rate);
      s.channels = static_cast<int>(chs);
      s.kind = bps <= 8 ? SampleKind::kU8 : bps <= 16 ? SampleKind::kS16 : bps <= 24 ? SampleKind::kS24 : SampleKind::kS32;
      // FLAC's channel order for 3 to 8 channels is the WAVE order.
      static constexpr std::uint32_t kMask[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
      s.mask = chs >= 1 && chs <= 8 ? kMask[chs - 1] : 0;
      d->queue_.SetShape(s);
    }
    const PcmShape& s = d->queue_.shape();
    if (static_cast<int>(chs) != s.channels || !d->out_) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const int sb = s.SampleBytes();
    const int shift = sb * 8 - static_cast<int>(bps);  // samples are left-justified in their container
    d->scratch_.resize(static_cast<std::size_t>(n) * chs * static_cast<unsigned>(sb));
    std::uint8_t* o = d->scratch_.data();
    switch (sb) {
      case 1: Interleave<1>(o, buffer, chs, n, shift); break;
      case 2: Interleave<2>(o, buffer, chs, n, shift); break;
      case 3: Interleave<3>(o, buffer, chs, n, shift); break;
      default: Interleave<4>(o, buffer, chs, n, shift);
    }
    d->queue_.Append(d->scratch_.data(), n, *d->out_);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  FLAC__StreamDecoder* dec_ = nullptr;
  std::size_t start_ = 0;
  bool end_ = false;
  bool metadata_done_ = false;
  bool meta_ready_ = false;
  std::uint64_t given_ = 0;  // bytes handed to libFLAC since it was last reset
  std::uint32_t max_frame_ = 0;
  std::uint32_t max_block_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t bits_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<Decoder> MakeFlacDecoder(const WaveFormat&, HRESULT* status) {
  auto d = std::make_unique<FlacDecoder>();
  *status = d->Open();
  if (FAILED(*status)) return nullptr;
  return d;
}

}  // namespace velmora3::engine
