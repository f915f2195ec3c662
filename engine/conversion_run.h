// One running conversion: the stages a block passes (decoder for stored
// formats, PCM conversion, encoder of the selected output) and the figures of
// what it produced. Made by the engine; host thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec_backend.h"
#include "engine/codec_loader.h"
#include "engine/engine_params.h"
#include "engine/engine_status.h"
#include "engine/format_selection.h"
#include "engine/pcm_converter.h"
#include "support/wave_format.h"

namespace velmora3::engine {

// Status of Convert before StartConversion, or after an encoded stream was
// finished by its flush.
inline constexpr HRESULT kEngineNotStarted = E_UNEXPECTED;

// The output stream figures at one moment.
struct OutputFigures {
  std::uint32_t mask = 0;
  std::uint32_t rate = 0;
  LONG kbps = 0;
  std::int64_t durationMs = 0;
  std::int64_t samples = 0;
  LONG channels = 0;
  LONG sampleSize = 0;
  LONG tag = 0;
  LONG blockAlign = 0;
  double compressRate = 1.0;
  std::u16string text;
};

class ConversionRun {
 public:
  // Neither is owned; both outlive the run. `params` is read when the run
  // starts and whenever a decoder is made.
  ConversionRun(BackendSlot* backend, const EngineParams* params) : backend_(backend), params_(params) {}

  // Ends the conversion; whatever the stages held is dropped.
  void Reset();
  // Ends the conversion that ran and starts converting into `run` (`kind` 1
  // encodes the kind of its record).
  EngineStatus Start(LONG kind, Selection run);
  bool started() const { return started_; }

  // Converts the bytes of one audio array (header, then data); an empty one
  // ends the stream and hands out everything held. On success produced()
  // holds the output data and target() the record that heads it.
  EngineStatus Convert(const std::uint8_t* bytes, std::size_t size);
  const std::vector<std::uint8_t>& produced() const { return produced_; }
  const WaveFormat& target() const { return target_; }

  // The figures of the run, or of `selected` when none is running.
  OutputFigures Figures(const Selection& selected) const;

  // Lets the encoder complete the closed file at `path` with what only the
  // end of the stream knows; S_FALSE when no encoder runs.
  HRESULT FinishFile(const std::string& path);
  // The running encoder's priming in output frames (Encoder::Delay); 0
  // without an encoder.
  std::int64_t EncoderDelay() const { return encoder_ ? encoder_->Delay() : 0; }

 private:
  EngineStatus Feed(const WaveFormat& header, const std::uint8_t* data, std::size_t size);
  EngineStatus ToTarget(const WaveFormat& pcm, const std::uint8_t* data, std::size_t size);
  EngineStatus Flush();
  // Hand out what the converter or the decoder still holds.
  EngineStatus DrainConverter();
  EngineStatus DrainDecoder();
  EngineStatus Emit(std::vector<std::uint8_t>& stage);

  BackendSlot* backend_;
  const EngineParams* params_;

  bool started_ = false;
  bool finished_ = false;  // an encoded stream got its tail
  Selection run_;          // the selection the conversion started with
  WaveFormat target_;      // the record heading every output array
  PcmOptions options_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Decoder> decoder_;
  WaveFormat decoder_input_;  // the stored format the decoder was made for
  PcmConverter converter_;
  std::vector<std::uint8_t> pcm_, stage_, padded_, produced_;  // reused between blocks
  std::int64_t pcm_frames_ = 0;       // PCM frames produced (PCM output)
  std::uint64_t produced_bytes_ = 0;  // data bytes handed out
};

}  // namespace velmora3::engine
