// The contract between the engine core (libvelmora3engine.so) and its codec
// back-end (libvelmora3codecs.so, loaded with dlopen on first use so that
// creating the engine and measuring files never pays for libavcodec).
//
// The core owns selection, figures and PCM conversion (rate, channels, sample
// size, mask, dither). A decoder turns stored bytes into PCM of its own choosing
// (described by PcmFormat()); the core converts that PCM to what was asked. An
// encoder states the PCM it wants (InputFormat()); the core converts the host's
// PCM to it before Encode.
//
//   const CodecBackend* be = LoadCodecBackend();          // engine core
//   HRESULT hr;
//   std::unique_ptr<Decoder> d(be->CreateDecoder(stored, params, &hr));
//   d->Decode(bytes, n, pcm);  ...  d->Flush(pcm);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <velmora3/types.h>

#include "support/wave_format.h"

namespace velmora3::engine {

// One status per cause on both sides of the contract: an output kind or
// selection that no encoder handles (DSP, Musepack, Windows Media, kinds the
// engine does not know), and a stored format that no decoder handles.
inline constexpr HRESULT kEngineNoEncoder = static_cast<HRESULT>(0x80040371);
inline constexpr HRESULT kEngineNoDecoder = static_cast<HRESULT>(0x80040372);

// Additional parameters and format-object properties, by name. Numbers and
// texts are kept apart; a name may appear in either.
struct Params {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;  // UTF-8

  double Number(const std::string& name, double fallback) const {
    auto it = numbers.find(name);
    return it == numbers.end() ? fallback : it->second;
  }
  bool Has(const std::string& name) const { return numbers.count(name) || texts.count(name); }
};

inline constexpr std::size_t kDecoderInputPadding = 64;

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Takes stored bytes split anywhere (not frame-aligned) and appends the PCM
  // they complete. Garbage is skipped until the stream resynchronises. The
  // engine core follows `data + size` with kDecoderInputPadding zero bytes (the
  // read-ahead libavcodec's parsers do); they are not part of the stream.
  virtual HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) = 0;
  // Delivers what is still held (end of stream).
  virtual HRESULT Flush(std::vector<std::uint8_t>& pcm) = 0;
  // Drops every buffered byte and sample; the next bytes come from elsewhere in
  // the stream (after a seek) and decoding resynchronises on them.
  virtual void Reset() = 0;
  // The PCM that Decode appends: tag 1 (8/16/24/32-bit integer) or 3 (32-bit
  // float), or extensible with a mask. Valid once Decode has appended data.
  virtual WaveFormat PcmFormat() const = 0;
};

// What the host selected, as the encoder needs it.
struct EncoderRequest {
  LONG kind = 0;          // EngineKind of outside/conversion_engine.h
  WaveFormat output;      // the output record the core described for the selection
  Params settings;        // SetFormat parameters and format-object properties by
                          // their names ("SampleRate", "Bitrate", "VBRQuality", ...)
  Params params;          // additional parameters given to SetParam
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  // The PCM (tag 1 or 3, rate, channels, bits) that Encode takes.
  virtual WaveFormat InputFormat() const = 0;
  // The record that heads every output array; may refine the core's record.
  virtual WaveFormat OutputFormat() const = 0;
  // Appends the coded bytes that `pcm` (any length, whole sample frames)
  // completes.
  virtual HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) = 0;
  // Encodes what is held and appends the stream's tail.
  virtual HRESULT Flush(std::vector<std::uint8_t>& out) = 0;
  // Sample frames encoded so far (input frames at the encoder's rate).
  virtual std::int64_t Samples() const = 0;
  // Frames a decoder of the stream hands out ahead of the first input frame
  // (the encoder's priming), at the output rate; a container that can say
  // so (a movie's edit list) tells players to leave them out.
  virtual std::int64_t Delay() const { return 0; }
  // Writes what only the finished stream knows into the closed file at `path`
  // (the MPEG layer-3 VBR information frame). S_FALSE when there is nothing.
  virtual HRESULT FinishFile(const std::string& path) { (void)path; return S_FALSE; }
};

struct CodecBackend {
  int version;  // kCodecBackendVersion
  // nullptr with *status set when no decoder handles `stored`.
  Decoder* (*CreateDecoder)(const WaveFormat& stored, const Params& params, HRESULT* status);
  // nullptr with *status set when nothing here encodes the request.
  Encoder* (*CreateEncoder)(const EncoderRequest& request, HRESULT* status);
};

inline constexpr int kCodecBackendVersion = 2;
inline constexpr const char* kCodecBackendSymbol = "Velmora3CodecBackend";
inline constexpr const char* kCodecBackendModule = "libvelmora3codecs.so";

}  // namespace velmora3::engine

// Exported by libvelmora3codecs.so.
extern "C" const velmora3::engine::CodecBackend* Velmora3CodecBackend();
