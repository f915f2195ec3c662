/*
 * Turns PCM blocks into an ASF file in stages that meet at fifo_. Write completes split sample
 * frames, has Convert set up the resampler for the block's format, and queues planar float samples
 * at the output rate. EncodeFrames cuts the queue into encoder-sized frames, and Drain moves the
 * resulting packets to the muxer. Open must succeed first, and Finish must follow the last Write
 * to empty the stages in order and write the trailer.
 */
#include "wma/wma_writer.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace velmora3::wma {
namespace {

// The sample format of a PCM block: integers 8 (unsigned), 16, 24 as 32, 32;
// floats 32 and 64. AV_SAMPLE_FMT_NONE for anything else.
AVSampleFormat InputFormat(const WaveFormat& f, int* bytes) {
  std::uint16_t tag = f.tag;
  // The extensible form keeps its real tag in the first two bytes of the sub-format GUID, after 2
  // bytes of valid bits and 4 of channel mask; with the 16 GUID bytes that makes 22.
  if (tag == kWaveTagExtensible && f.extra.size() >= 22) tag = static_cast<std::uint16_t>(f.extra[6] | (f.extra[7] << 8));
  *bytes = f.bitsPerSample / 8;
  if (tag == kWaveTagFloat) return f.bitsPerSample == 32 ? AV_SAMPLE_FMT_FLT : f.bitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_NONE;
  if (tag != kWaveTagPcm) return AV_SAMPLE_FMT_NONE;
  switch (f.bitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    // *bytes stays 3 here, the size in the caller's block, while the returned format takes 4 bytes
    // per sample.
    case 24: return AV_SAMPLE_FMT_S32;  // widened before conversion
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

bool SameInput(const WaveFormat& a, const WaveFormat& b) {
  return a.tag == b.tag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
         a.bitsPerSample == b.bitsPerSample && a.extra == b.extra;
}

}  // namespace

bool Wma2Accepts(int rate, int channels, int kbps) {
  return channels >= 1 && channels <= 2 && rate >= 8000 && rate <= 48000 && kbps >= 24 && kbps <= 1536;
}

std::u16string Wma2Text(int rate, int channels, int kbps) {
  const std::string text = "Windows Media Audio 2, " + std::to_string(rate) + " Hz, " + std::to_string(kbps) +
                           " kbps, " + (channels == 1 ? "Mono" : "Stereo");
  return std::u16string(text.begin(), text.end());
}

CWmaWriter::CWmaWriter() = default;
CWmaWriter::~CWmaWriter() { Free(); }

// Frees users before what they use: stream_ belongs to format_, format_ points at io_, and io_
// works on sink_. figures_ is kept, so the totals can still be read after Finish.
void CWmaWriter::Free() {
  swr_free(&swr_);
  if (fifo_) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  if (format_) avformat_free_context(format_);
  format_ = nullptr;
  stream_ = nullptr;
  FreeIoContext(&io_);
  sink_.reset();
  input_ = WaveFormat{};
  carry_.clear();
}

bool CWmaWriter::Open(std::unique_ptr<ByteSource> sink, int rate, int channels, int kbps) {
  Free();
  figures_ = WmaFigures{};
  pts_ = 0;
  input_frames_ = samples_before_input_ = 0;
  if (!sink || !Wma2Accepts(rate, channels, kbps)) return false;
  sink_ = std::move(sink);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  const AVOutputFormat* asf = av_guess_format("asf", nullptr, nullptr);
  if (!encoder || !asf || avformat_alloc_output_context2(&format_, asf, nullptr, nullptr) < 0)
    return Free(), false;
  io_ = MakeIoContext(sink_.get(), true);
  stream_ = avformat_new_stream(format_, nullptr);
  codec_ = avcodec_alloc_context3(encoder);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!io_ || !stream_ || !codec_ || !frame_ || !packet_) return Free(), false;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  codec_->sample_rate = rate;
  av_channel_layout_default(&codec_->ch_layout, channels);
  codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec_->bit_rate = std::int64_t{kbps} * 1000;
  codec_->time_base = AVRational{1, rate};
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(codec_, encoder, nullptr) < 0 ||
      avcodec_parameters_from_context(stream_->codecpar, codec_) < 0)
    return Free(), false;
  // Only a request: avformat_write_header may set another time base, so Drain rescales each
  // packet's times.
  stream_->time_base = codec_->time_base;
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, std::max(codec_->frame_size, 1) * 2);
  if (!fifo_ || avformat_write_header(format_, nullptr) < 0) return Free(), false;

  figures_.sampleRate = rate;
  figures_.channels = channels;
  figures_.sampleSize = 16;
  figures_.formatTag = kTagWma2;
  figures_.blockAlign = codec_->block_align;
  figures_.bitrate = kbps;
  figures_.channelsMask = DefaultChannelMask(channels);
  figures_.formatText = Wma2Text(rate, channels, kbps);
  return true;
}

bool CWmaWriter::Convert(const WaveFormat& format) {
  if (swr_ && SameInput(format, input_)) return true;
  swr_free(&swr_);
  // Bytes left from a block in the old format cannot begin a frame of the new one.
  carry_.clear();
  int bytes = 0;
  const AVSampleFormat in = InputFormat(format, &bytes);
  if (in == AV_SAMPLE_FMT_NONE || format.channels == 0 || format.channels > 32 || format.samplesPerSec == 0 ||
      format.samplesPerSec > 1000000)
    return false;
  AVChannelLayout in_layout{};
  av_channel_layout_default(&in_layout, format.channels);
  const int r = swr_alloc_set_opts2(&swr_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, codec_->sample_rate,
                                    &in_layout, in, static_cast<int>(format.samplesPerSec), 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (r < 0 || swr_init(swr_) < 0) {
    swr_free(&swr_);
    return false;
  }
  input_ = format;
  // The count so far becomes the base, because input_frames_ starts again at the new input rate.
  samples_before_input_ = figures_.samples;
  input_frames_ = 0;
  figures_.sampleSize = format.bitsPerSample;
  return true;
}

bool CWmaWriter::Write(const WaveFormat& format, const std::uint8_t* data, std::size_t size) {
  if (!format_ || !Convert(format)) return false;
  int bytes = 0;
  const AVSampleFormat in = InputFormat(format, &bytes);
  const std::size_t frame_bytes = std::size_t{format.channels} * bytes;
  if (frame_bytes == 0) return false;
  // A block may end inside a sample frame: the rest waits for the next block.
  std::vector<std::uint8_t> joined;
  if (!carry_.empty()) {
    // Moving the bytes out lets carry_ be assigned below without reading from what it overwrites.
    // With 4-byte frames, a 10-byte block gives 2 frames and carries 2 bytes; a 6-byte block after
    // it is joined to 8 and gives 2 more.
    joined = std::move(carry_);
    joined.insert(joined.end(), data, data + size);
    data = joined.data();
    size = joined.size();
  }
  const std::size_t frames = size / frame_bytes;
  carry_.assign(data + frames * frame_bytes, data + size);
  if (frames == 0) return true;
  std::vector<std::uint8_t> widened;
  const std::uint8_t* src = data;
  if (format.bitsPerSample == 24 && in == AV_SAMPLE_FMT_S32) {
    // The three bytes go to the top of a little-endian 32-bit sample, which keeps the level
    // relative to full scale: 56 34 12 becomes 00 56 34 12, so 0x123456 turns into 0x12345600.
    widened.resize(frames * format.channels * 4);
    for (std::size_t i = 0; i < frames * format.channels; ++i) {
      widened[4 * i] = 0;
      widened[4 * i + 1] = data[3 * i];
      widened[4 * i + 2] = data[3 * i + 1];
      widened[4 * i + 3] = data[3 * i + 2];
    }
    src = widened.data();
  }
  std::size_t done = 0;
  while (done < frames) {
    const int chunk = static_cast<int>(std::min<std::size_t>(frames - done, 1 << 16));
    const int room = swr_get_out_samples(swr_, chunk);
    if (room < 0 || av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + room) < 0) return false;
    std::vector<std::vector<float>> planes(codec_->ch_layout.nb_channels, std::vector<float>(room));
    std::vector<std::uint8_t*> outs;
    for (auto& p : planes) outs.push_back(reinterpret_cast<std::uint8_t*>(p.data()));
    const std::uint8_t* ins[1] = {src + done * format.channels * (in == AV_SAMPLE_FMT_S32 ? 4 : bytes)};
    const int got = swr_convert(swr_, outs.data(), room, ins, chunk);
    if (got < 0) return false;
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(outs.data()), got) < got) return false;
    done += chunk;
  }
  input_frames_ += static_cast<std::int64_t>(frames);
  // Computed from the running total so that rounding does not add up: ten blocks of 100 frames
  // from 48000 to 44100 Hz give 918, where adding 91 per block would give 910.
  figures_.samples = samples_before_input_ + input_frames_ * codec_->sample_rate / format.samplesPerSec;
  return EncodeFrames(false);
}

// A null frame tells the encoder that input has ended, and the loop then runs to AVERROR_EOF;
// after a normal frame it stops at EAGAIN, when the encoder wants more input.
bool CWmaWriter::Drain(const AVFrame* frame) {
  if (avcodec_send_frame(codec_, frame) < 0) return false;
  for (;;) {
    int r = avcodec_receive_packet(codec_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    packet_->stream_index = stream_->index;
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    // Read before the write, which takes over the packet's data and leaves packet_ blank.
    figures_.size += packet_->size;
    r = av_interleaved_write_frame(format_, packet_);
    if (r < 0) return false;
  }
}

// Without `final`, less than a frame stays queued for the next Write. With a frame size of 2048
// and 5000 samples queued, two frames go out and 904 samples remain; with `final`, a third frame
// carries them and 1144 samples of silence.
bool CWmaWriter::EncodeFrames(bool final) {
  const int frame_size = codec_->frame_size > 0 ? codec_->frame_size : 2048;
  while (av_audio_fifo_size(fifo_) >= frame_size || (final && av_audio_fifo_size(fifo_) > 0)) {
    const int n = std::min(frame_size, av_audio_fifo_size(fifo_));
    // Each round gets a fresh buffer, since the encoder may still hold a reference to the last
    // one. The unref also resets the fields, so they are set again.
    av_frame_unref(frame_);
    frame_->nb_samples = frame_size;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
      return false;
    // The last frame is padded with silence: the encoder takes whole frames only.
    av_samples_set_silence(frame_->extended_data, 0, frame_size, frame_->ch_layout.nb_channels, codec_->sample_fmt);
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), n) < n) return false;
    frame_->pts = pts_;
    pts_ += frame_size;
    if (!Drain(frame_)) return false;
  }
  figures_.durationMs = figures_.sampleRate ? figures_.samples * 1000 / figures_.sampleRate : 0;
  figures_.position = figures_.size;
  return true;
}

bool CWmaWriter::Finish() {
  if (!format_) return false;
  bool ok = true;
  if (swr_) {
    // What the resampler still holds.
    const int room = swr_get_out_samples(swr_, 0);
    if (room > 0) {
      std::vector<std::vector<float>> planes(codec_->ch_layout.nb_channels, std::vector<float>(room));
      std::vector<std::uint8_t*> outs;
      for (auto& p : planes) outs.push_back(reinterpret_cast<std::uint8_t*>(p.data()));
      const int got = swr_convert(swr_, outs.data(), room, nullptr, 0);
      if (got > 0) ok = av_audio_fifo_write(fifo_, reinterpret_cast<void**>(outs.data()), got) == got;
    }
  }
  // The resampler's rest must be in the FIFO by now: the padded last frame and then the null frame
  // end the encoder's input.
  ok = ok && EncodeFrames(true) && Drain(nullptr);
  // The call stands left of `ok`, so the trailer is tried even after an earlier failure. The
  // header is known to be written, since Open frees format_ when that step fails.
  ok = av_write_trailer(format_) == 0 && ok;
  if (ok) avio_flush(io_);
  ok = ok && io_->error == 0;
  if (auto* file = dynamic_cast<FileSource*>(sink_.get())) ok = file->Flush() && ok;
  Free();
  return ok;
}

}  // namespace velmora3::wma
