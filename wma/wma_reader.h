// CWmaReader: the first audio stream of an ASF file (.wma, .wmv, .asf),
// demuxed by libavformat and decoded by libavcodec into interleaved PCM:
// 16-bit, or 24-bit for streams that carry more than 16 bits per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "wma/byte_source.h"
#include "wma/wma_figures.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;

namespace velmora3::wma {

class CWmaReader {
 public:
  CWmaReader();
  ~CWmaReader();
  CWmaReader(const CWmaReader&) = delete;
  CWmaReader& operator=(const CWmaReader&) = delete;

  // Takes `source`. False when it holds no ASF file with an audio stream that a
  // decoder here handles.
  bool Open(std::unique_ptr<ByteSource> source);
  void Close();
  bool is_open() const { return format_ != nullptr; }

  const WmaFigures& figures() const { return figures_; }
  int frame_bytes() const { return figures_.channels * figures_.sampleSize / 8; }

  // Up to `size` bytes of PCM (whole sample frames) appended to *out; fewer at
  // the end of the stream. False on a decoding failure with nothing read.
  bool Read(std::int64_t size, std::vector<std::uint8_t>* out);
  // Moves to sample frame `sample` (clamped to 0): exact, counted from the
  // first decoded sample, as a decoder that reads from the start counts them.
  bool SeekToSample(std::int64_t sample);
  // Sample frames passed by reading.
  std::int64_t sample_position() const { return position_; }

 private:
  // Opens demuxer and decoder on source_ from its first byte (Start), or
  // frees them (Stop); the source and the figures stay.
  bool Start();
  void Stop();
  bool Rewind();
  // Decodes the next frame into pending_; false at the end or on an error.
  bool DecodeMore();
  void Append(const AVFrame* frame);

  std::unique_ptr<ByteSource> source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool draining_ = false, ended_ = false;
  std::vector<std::uint8_t> pending_;  // decoded PCM not yet handed out
  std::size_t pending_start_ = 0;
  std::int64_t position_ = 0;          // sample frames handed out or skipped
  WmaFigures figures_;
};

}  // namespace velmora3::wma
