// CWmaWriter: PCM in, WMA 2 in an ASF file out, through libavcodec's wmav2
// encoder and libavformat's ASF muxer. Blocks may arrive in any size and in
// any PCM format; they are converted (rate, channels, sample format) to what
// the encoder takes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/wave_format.h"
#include "wma/byte_source.h"
#include "wma/wma_figures.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwrContext;
struct AVAudioFifo;

namespace velmora3::wma {

inline constexpr std::uint16_t kTagWma2 = 0x161;

// What the encoder accepts: 1 or 2 channels, 8000 to 48000 Hz, 24 to 1536 kbit/s.
bool Wma2Accepts(int rate, int channels, int kbps);
// "Windows Media Audio 2, 44100 Hz, 128 kbps, Stereo" and the like.
std::u16string Wma2Text(int rate, int channels, int kbps);

class CWmaWriter {
 public:
  CWmaWriter();
  ~CWmaWriter();
  CWmaWriter(const CWmaWriter&) = delete;
  CWmaWriter& operator=(const CWmaWriter&) = delete;

  // Takes `sink` (a source opened for writing) and writes the header. False
  // when the encoder refuses the settings.
  bool Open(std::unique_ptr<ByteSource> sink, int rate, int channels, int kbps);
  // PCM of `format` (tag 1, 3 or the extensible form of either).
  bool Write(const WaveFormat& format, const std::uint8_t* data, std::size_t size);
  // Flushes the encoder and completes the file; false when that fails. The
  // writer is closed afterwards either way.
  bool Finish();
  bool is_open() const { return format_ != nullptr; }

  const WmaFigures& figures() const { return figures_; }

 private:
  bool Convert(const WaveFormat& format);
  bool EncodeFrames(bool final);
  bool Drain(const AVFrame* frame);
  void Free();

  std::unique_ptr<ByteSource> sink_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  WaveFormat input_;  // the format swr_ was set up for
  std::vector<std::uint8_t> carry_;  // bytes of a sample frame a block split
  std::int64_t pts_ = 0;
  // Sample frames counted at the output rate: those before the current input
  // format, and the input frames taken in that format.
  std::int64_t samples_before_input_ = 0, input_frames_ = 0;
  WmaFigures figures_;
};

}  // namespace velmora3::wma
