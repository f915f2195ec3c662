// FLAC encoding with libFLAC's stream encoder: 8-, 16- or 24-bit integer PCM
// at compression levels 0 to 8. The output is a whole native FLAC stream:
// "fLaC", STREAMINFO, VORBIS_COMMENT (the vendor only), a SEEKTABLE of
// placeholders when asked for, PADDING (room for tags written later), then
// the frames. The encoder cannot seek in what it hands out, so what only the
// finished stream knows (total samples, frame sizes, the MD5 of the audio, the
// seek points) is written into the closed file by FinishFile.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

#include "engine/codecs/encode.h"
#include "platform/file.h"
#include "support/byte_reader.h"
#include "support/byte_writer.h"

namespace velmora3::engine {
namespace {

// Seek points reserved in the stream header; at the end they are spread
// over the stream at least kSeekSpacingSeconds apart, the rest stay
// placeholders.
constexpr unsigned kSeekPoints = 256;
constexpr std::int64_t kSeekSpacingSeconds = 10;
// Padding left for tags: a tag writer fills it in place.
constexpr unsigned kPaddingBytes = 8192;
// Metadata block types and sizes of the stream header.
constexpr std::uint8_t kBlockStreamInfo = 0;
constexpr std::uint8_t kBlockSeekTable = 3;
constexpr std::size_t kStreamInfoSize = 34;
constexpr std::size_t kSeekPointSize = 18;  // sample (8), offset (8), frame samples (2)
// Enough of the file's start to hold the header this encoder writes.
constexpr std::int64_t kHeaderWindow = 64 * 1024;

struct SeekPoint {
  std::uint64_t sample;
  std::uint64_t offset;  // from the first frame's header
  std::uint16_t frame_samples;
};

class FlacEncoder : public Encoder {
 public:
  ~FlacEncoder() override {
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    for (FLAC__StreamMetadata* m : metadata_) FLAC__metadata_object_delete(m);
  }

  HRESULT Open(const EncoderRequest& r) {
    rate_ = static_cast<int>(RequestRate(r, 44100));
    channels_ = static_cast<int>(RequestChannels(r, 2));
    bits_ = static_cast<int>(Setting(r, "SampleSize", r.output.bitsPerSample ? r.output.bitsPerSample : 16));
    const long level = Setting(r, "CompressionLevel", 5);
    const bool seek_table = Setting(r, "SeekTable", 1) != 0;
    if (rate_ <= 0 || rate_ > 655350 || channels_ < 1 || channels_ > 8 || (bits_ != 8 && bits_ != 16 && bits_ != 24) ||
        level < 0 || level > 8)
      return kEncoderBadParameters;
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_) return kEncoderFailed;
    FLAC__stream_encoder_set_channels(encoder_, static_cast<unsigned>(channels_));
    FLAC__stream_encoder_set_bits_per_sample(encoder_, static_cast<unsigned>(bits_));
    FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<unsigned>(rate_));
    FLAC__stream_encoder_set_compression_level(encoder_, static_cast<unsigned>(level));

    FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (!comments) return kEncoderFailed;
    metadata_.push_back(comments);
    if (seek_table) {
      FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
      if (!table) return kEncoderFailed;
      metadata_.push_back(table);
      if (!FLAC__metadata_object_seektable_template_append_placeholders(table, kSeekPoints)) return kEncoderFailed;
    }
    FLAC__StreamMetadata* padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (!padding) return kEncoderFailed;
    padding->length = kPaddingBytes;
    metadata_.push_back(padding);
    FLAC__stream_encoder_set_metadata(encoder_, metadata_.data(), static_cast<unsigned>(metadata_.size()));

    sink_ = &header_;
    if (FLAC__stream_encoder_init_stream(encoder_, &FlacEncoder::WriteCallback, nullptr, nullptr,
                                         &FlacEncoder::MetadataCallback, this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      return kEncoderBadParameters;
    sink_ = nullptr;

    output_ = WaveFormat{};
    output_.tag = kWaveTagFlac;
    output_.channels = static_cast<std::uint16_t>(channels_);
    output_.samplesPerSec = static_cast<std::uint32_t>(rate_);
    output_.avgBytesPerSec = static_cast<std::uint32_t>(std::int64_t{rate_} * channels_ * bits_ / 16);
    output_.blockAlign = 1;
    output_.bitsPerSample = static_cast<std::uint16_t>(bits_);
    return S_OK;
  }

  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_),
                           static_cast<std::uint16_t>(bits_));
  }
  WaveFormat OutputFormat() const override { return output_; }
  std::int64_t Samples() const override { return samples_; }

  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    if (size && !pcm) return E_POINTER;
    if (finished_) return S_OK;
    TakeHeader(out);
    pending_.insert(pending_.end(), pcm, pcm + size);
    const std::size_t frame_bytes = static_cast<std::size_t>(bits_ / 8) * static_cast<std::size_t>(channels_);
    const std::size_t frames = pending_.size() / frame_bytes;
    if (frames == 0) return S_OK;
    samples32_.resize(frames * static_cast<std::size_t>(channels_));
    // One loop per sample size: the widening runs for every sample.
    const std::uint8_t* p = pending_.data();
    const std::size_t n = samples32_.size();
    FLAC__int32* out32 = samples32_.data();
    if (bits_ == 16) {
      for (std::size_t i = 0; i < n; ++i, p += 2) out32[i] = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    } else if (bits_ == 24) {
      for (std::size_t i = 0; i < n; ++i, p += 3)
        out32[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
    } else {
      for (std::size_t i = 0; i < n; ++i, ++p) out32[i] = static_cast<std::int32_t>(p[0]) - 128;  // WAVE's 8-bit PCM is unsigned
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
    sink_ = &out;
    const bool ok = FLAC__stream_encoder_process_interleaved(encoder_, samples32_.data(), static_cast<unsigned>(frames));
    sink_ = nullptr;
    if (!ok) return kEncoderFailed;
    samples_ += static_cast<std::int64_t>(frames);
    return S_OK;
  }

  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    if (finished_) return S_OK;
    TakeHeader(out);
    pending_.clear();  // a split frame at the end is no frame
    sink_ = &out;
    const bool ok = FLAC__stream_encoder_finish(encoder_);
    sink_ = nullptr;
    finished_ = true;
    return ok ? S_OK : kEncoderFailed;
  }

  // Overwrites the STREAMINFO body and the seek points of the header this
  // encoder wrote at the start of the closed file.
  HRESULT FinishFile(const std::string& path) override {
    if (!finished_ || stream_info_.empty()) return S_FALSE;
    platform::File file;
    if (!file.Open(path, platform::kAccessReadWrite)) return kEncoderFailed;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(file.Size(), kHeaderWindow)));
    if (head.size() < 8 || file.Seek(0) != 0 ||
        file.Read(head.data(), static_cast<std::int64_t>(head.size())) != static_cast<std::int64_t>(head.size()) ||
        std::memcmp(head.data(), "fLaC", 4) != 0)
      return kEncoderFailed;
    ByteReader r(head);
    r.Skip(4);
    bool last = false;
    while (!last && r.remaining() >= 4) {
      const std::uint8_t flags = r.U8();
      const std::uint32_t length = r.U24be();
      const std::size_t body = r.position();
      if (!r.Skip(length)) break;
      last = (flags & 0x80) != 0;
      const std::uint8_t type = flags & 0x7F;
      std::vector<std::uint8_t> bytes;
      if (type == kBlockStreamInfo && length == kStreamInfoSize) bytes = stream_info_;
      else if (type == kBlockSeekTable) bytes = SeekTableBytes(length / kSeekPointSize);
      else continue;
      const auto n = static_cast<std::int64_t>(bytes.size());
      if (file.Seek(static_cast<std::int64_t>(body)) != static_cast<std::int64_t>(body) ||
          file.Write(bytes.data(), n) != n)
        return kEncoderFailed;
    }
    return S_OK;
  }

 private:
  static FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                      size_t bytes, uint32_t samples, uint32_t, void* data) {
    auto* self = static_cast<FlacEncoder*>(data);
    if (!self->sink_) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    if (samples > 0) self->NoteFrame(samples);
    self->sink_->insert(self->sink_->end(), buffer, buffer + bytes);
    self->written_ += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  // The final STREAMINFO, handed over once encoding has finished.
  static void MetadataCallback(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto* self = static_cast<FlacEncoder*>(data);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& s = metadata->data.stream_info;
    ByteWriter w;
    w.U16be(static_cast<std::uint16_t>(s.min_blocksize));
    w.U16be(static_cast<std::uint16_t>(s.max_blocksize));
    w.U24be(s.min_framesize);
    w.U24be(s.max_framesize);
    // Rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
    const std::uint64_t packed = (std::uint64_t{s.sample_rate} << 44) | (std::uint64_t{s.channels - 1} << 41) |
                                 (std::uint64_t{s.bits_per_sample - 1} << 36) |
                                 (s.total_samples & 0xFFFFFFFFFULL);
    w.U64be(packed);
    w.Bytes(s.md5sum, 16);
    self->stream_info_ = w.bytes();
  }

  // Remembers the first frame that starts at or past each spacing step.
  void NoteFrame(std::uint32_t samples) {
    if (first_frame_ < 0) first_frame_ = static_cast<std::int64_t>(written_);
    const std::uint64_t spacing = static_cast<std::uint64_t>(rate_) * kSeekSpacingSeconds;
    if (candidates_.empty() || frame_sample_ >= candidates_.back().sample + spacing)
      candidates_.push_back({frame_sample_, written_ - static_cast<std::uint64_t>(first_frame_),
                             static_cast<std::uint16_t>(std::min<std::uint32_t>(samples, 0xFFFF))});
    frame_sample_ += samples;
  }

  // `count` points: the candidates thinned to fit, evenly, then placeholders.
  std::vector<std::uint8_t> SeekTableBytes(std::size_t count) const {
    ByteWriter w;
    const std::size_t used = std::min(count, candidates_.size());
    for (std::size_t i = 0; i < used; ++i) {
      const SeekPoint& p = candidates_[used == candidates_.size() ? i : i * candidates_.size() / used];
      w.U64be(p.sample);
      w.U64be(p.offset);
      w.U16be(p.frame_samples);
    }
    for (std::size_t i = used; i < count; ++i) {
      w.U64be(0xFFFFFFFFFFFFFFFFULL);
      w.U64be(0);
      w.U16be(0);
    }
    return w.bytes();
  }

  void TakeHeader(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), header_.begin(), header_.end());
    header_.clear();
  }

  FLAC__StreamEncoder* encoder_ = nullptr;
  std::vector<FLAC__StreamMetadata*> metadata_;
  int rate_ = 0;
  int channels_ = 0;
  int bits_ = 0;
  WaveFormat output_;
  std::vector<std::uint8_t>* sink_ = nullptr;  // where the write callback appends
  std::vector<std::uint8_t> header_;           // written by init, handed out first
  std::vector<std::uint8_t> pending_;          // bytes of a frame split between calls
  std::vector<FLAC__int32> samples32_;
  std::vector<std::uint8_t> stream_info_;  // the final STREAMINFO body
  std::vector<SeekPoint> candidates_;
  std::uint64_t written_ = 0;
  std::int64_t first_frame_ = -1;
  std::uint64_t frame_sample_ = 0;
  std::int64_t samples_ = 0;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<Encoder> MakeFlacEncoder(const EncoderRequest& request, HRESULT* status) {
  return OpenEncoder<FlacEncoder>(request, status);
}

}  // namespace velmora3::engine
