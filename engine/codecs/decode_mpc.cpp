// Musepack SV7 and SV8 from the stream header, through libmpcdec's demuxer.
// The demuxer pulls its bytes and takes a short read for the end of the
// stream, so it is only asked to work while the held bytes reach well beyond
// what one call reads (its buffer and a frame), or at the end of the stream.
// After a seek an SV8 stream resumes at the next audio packet of the new
// bytes, behind the stream's own header packets kept from its start; an SV7
// stream (frames without sync words) resumes only where the new bytes start
// a stream header, and gives nothing before.
#include <algorithm>
#include <cstring>

#include <mpc/mpcdec.h>

#include "engine/codecs/decode.h"
#include "engine/codecs/decode_pcm.h"

namespace velmora3::engine {
namespace {

constexpr std::size_t kLookAhead = 1u << 18;  // beyond the demuxer's 64 KiB buffer and a frame
constexpr std::size_t kKeepBehind = 1u << 16;

class MpcDecoder final : public PullDecoder {
 public:
  MpcDecoder() {
    reader_.read = &ReadCb;
    reader_.seek = &SeekCb;
    reader_.tell = &TellCb;
    reader_.get_size = &SizeCb;
    reader_.canseek = &CanSeekCb;
    reader_.data = this;
  }
  ~MpcDecoder() override { Drop(); }

  void Reset() override {
    Drop();
    resync_ = !header_.empty();
  }

 private:
  void Restart() override {
    Drop();
    resync_ = false;
  }
  void Drop() {
    if (demux_) mpc_demux_exit(demux_);
    demux_ = nullptr;
    in_.clear();
    base_ = 0;
    pos_ = 0;
    done_ = false;
    bits_ = 0;
    zero_frames_ = 0;
  }

  // Held bytes from the demuxer's read offset on (none when it has moved
  // past them).
  std::size_t Ahead() const {
    const std::size_t held = base_ + in_.size();
    return pos_ < held ? held - pos_ : 0;
  }

  // Moves the held bytes to the first stream header ("MP+" for SV7, "MPCK"
  // for SV8); false while none is held.
  // An SV8 packet at `p` (`n` bytes held): two capital letters and a size
  // (7 bits a byte, high bit for more) that counts the whole packet; 0 when
  // the bytes are no packet head or not all of it is held.
  static std::size_t PacketSize(const std::uint8_t* p, std::size_t n) {
    if (n < 3 || p[0] < 'A' || p[0] > 'Z' || p[1] < 'A' || p[1] > 'Z') return 0;
    std::size_t size = 0, i = 2;
    for (; i < n && i < 10; ++i) {
      size = (size << 7) | (p[i] & 0x7F);
      if (!(p[i] & 0x80)) break;
    }
    if (i >= n || i >= 10 || size <= i) return 0;
    return size;
  }

  // The SV8 header packets from "MPCK" up to the first audio packet, kept so
  // that a stream can be resumed after a seek.
  void KeepHeader() {
    header_.clear();
    if (in_.size() < 4 || std::memcmp(in_.data(), "MPCK", 4) != 0) return;
    std::size_t at = 4;
    while (std::size_t size = PacketSize(in_.data() + at, in_.size() - at)) {
      if (in_[at] == 'A' && in_[at + 1] == 'P') {
        header_.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
        return;
      }
      if (size > in_.size() - at) return;
      at += size;
    }
  }

  // After a seek: the held bytes from the first audio packet that another
  // packet follows, behind the kept header; false while none is held.
  bool Resync(bool end) {
    for (std::size_t i = 0; i + 3 <= in_.size(); ++i) {
      if (in_[i] != 'A' || in_[i + 1] != 'P') continue;
      const std::size_t size = PacketSize(&in_[i], in_.size() - i);
      if (!size) continue;
      if (i + size + 3 > in_.size()) {
        if (end) continue;
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
        return false;  // wait for the packet that follows
      }
      if (!PacketSize(&in_[i + size], in_.size() - i - size)) continue;
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
      in_.insert(in_.begin(), header_.begin(), header_.end());
      resync_ = false;
      return true;
    }
    if (in_.size() > 2) in_.erase(in_.begin(), in_.end() - 2);
    if (end) in_.clear();
    return false;
  }

  bool FindHeader(bool end) {
    for (std::size_t i = 0; i + 4 <= in_.size(); ++i) {
      if (std::memcmp(&in_[i], "MPCK", 4) == 0 || (std::memcmp(&in_[i], "MP+", 3) == 0 && (in_[i + 3] & 0x0F) == 7)) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    // Keep a possible header start split over the next block.
    if (in_.size() > 3) in_.erase(in_.begin(), in_.end() - 3);
    if (end) in_.clear();
    return false;
  }

  HRESULT Run(std::vector<std::uint8_t>& pcm, bool end) override {
    end_ = end;
    if (done_) {
      in_.clear();
      return S_OK;
    }
    while (!demux_) {
      if (resync_ && !Resync(end)) return S_OK;
      if (!FindHeader(end)) return S_OK;
      if (header_.empty()) KeepHeader();
      if (!end && in_.size() < kLookAhead) return S_OK;
      base_ = 0;
      pos_ = 0;
      demux_ = mpc_demux_init(&reader_);
      if (!demux_) {
        in_.erase(in_.begin());  // not a stream after all: look further
        continue;
      }
      mpc_streaminfo si;
      mpc_demux_get_info(demux_, &si);
      if (si.channels < 1 || si.channels > 8 || si.sample_freq == 0) {
        Drop();
        return kDecoderBadFormat;
      }
      if (!queue_.shape().Valid()) {
        PcmShape s;
        s.rate = static_cast<int>(si.sample_freq);
        s.channels = static_cast<int>(si.channels);
        s.kind = SampleKind::kF32;
        queue_.SetShape(s);
      }
      channels_ = static_cast<int>(si.channels);
    }
    buffer_.resize(MPC_DECODER_BUFFER_LENGTH);
    while (end || Ahead() >= kLookAhead) {
      mpc_frame_info frame;
      frame.buffer = buffer_.data();
      if (mpc_demux_decode(demux_, &frame) != MPC_STATUS_OK || frame.bits == -1) {
        done_ = true;  // the end of the stream, or bytes that are no stream
        break;
      }
      // A header that promises more frames than the bytes hold would have
      // the decoder go on over nothing: frames cannot use more bits than the
      // demuxer has read.
      bits_ += static_cast<std::uint64_t>(frame.bits > 0 ? frame.bits : 0);
      zero_frames_ = frame.bits > 0 ? 0 : zero_frames_ + 1;
      if (bits_ > (static_cast<std::uint64_t>(pos_) + 65536) * 8 || zero_frames_ > 64) {
        done_ = true;
        break;
      }
      if (channels_ == queue_.shape().channels && frame.samples > 0)
        queue_.Append(reinterpret_cast<const std::uint8_t*>(buffer_.data()), frame.samples, pcm);
    }
    // Forget what the demuxer has read, but for a little it may seek back over.
    if (pos_ > base_ + kKeepBehind) {
      const std::size_t drop = std::min(pos_ - base_ - kKeepBehind, in_.size());
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(drop));
      base_ += drop;
    }
    return S_OK;
  }

  static MpcDecoder* Self(mpc_reader* r) { return static_cast<MpcDecoder*>(r->data); }
  static mpc_int32_t ReadCb(mpc_reader* r, void* ptr, mpc_int32_t size) {
    MpcDecoder* d = Self(r);
    if (size <= 0) return 0;
    std::size_t n = d->Ahead();
    if (n > static_cast<std::size_t>(size)) n = static_cast<std::size_t>(size);
    if (n) std::memcpy(ptr, d->in_.data() + (d->pos_ - d->base_), n);
    d->pos_ += n;
    return static_cast<mpc_int32_t>(n);
  }
  static mpc_bool_t SeekCb(mpc_reader* r, mpc_int32_t offset) {
    MpcDecoder* d = Self(r);
    if (offset < 0) return MPC_FALSE;
    const std::size_t o = static_cast<std::size_t>(offset);
    // The demuxer looks for the seek table where the header points (the
    // stream's end) even without seeking: reads there find nothing held.
    if (o < d->base_) return MPC_FALSE;
    d->pos_ = o;
    return MPC_TRUE;
  }
  static mpc_int32_t TellCb(mpc_reader* r) { return static_cast<mpc_int32_t>(Self(r)->pos_); }
  static mpc_int32_t SizeCb(mpc_reader* r) {
    MpcDecoder* d = Self(r);
    // Unknown until the end: what is held, or as far as a stream can reach.
    return d->end_ ? static_cast<mpc_int32_t>(d->base_ + d->in_.size()) : INT32_MAX;
  }
  static mpc_bool_t CanSeekCb(mpc_reader*) { return MPC_FALSE; }

  mpc_reader reader_{};
  mpc_demux* demux_ = nullptr;
  std::size_t base_ = 0;  // stream offset of in_[0]
  std::size_t pos_ = 0;   // the demuxer's read offset
  bool end_ = false;
  bool done_ = false;
  int channels_ = 0;
  std::vector<std::uint8_t> header_;  // SV8 header packets of the stream
  bool resync_ = false;               // a seek: resume at an audio packet
  std::uint64_t bits_ = 0;            // bits the decoded frames used
  int zero_frames_ = 0;                // frames in a row that used none
  std::vector<MPC_SAMPLE_FORMAT> buffer_;
};

}  // namespace

std::unique_ptr<Decoder> MakeMpcDecoder(const WaveFormat&, HRESULT* status) {
  static_assert(sizeof(MPC_SAMPLE_FORMAT) == sizeof(float), "libmpcdec decodes to float");
  *status = S_OK;
  return std::make_unique<MpcDecoder>();
}

}  // namespace velmora3::engine
