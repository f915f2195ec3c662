// Fixture builders for the engine tests: audio arrays, generated PCM, WAVE
// files read back, and a fake codec back-end whose codecs are easy to predict.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codec_backend.h"
#include "engine/conversion_engine.h"
#include "support/byte_reader.h"
#include "support/test_support.h"
#include "support/wave_format.h"

namespace velmora3::engine::test {

inline std::vector<std::uint8_t> AudioArray(const WaveFormat& f, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> v = f.Serialize();
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

struct Converted {
  HRESULT hr = E_FAIL;
  WaveFormat header;
  std::vector<std::uint8_t> data;
};

// Runs one Convert call on `bytes` (an empty vector flushes).
inline Converted ConvertOnce(IConversionEngine* e, const std::vector<std::uint8_t>& bytes) {
  Converted c;
  SAFEARRAY* in = velmora3::test::MakeByteArray(bytes);
  SAFEARRAY* out = nullptr;
  c.hr = e->Convert(&in, &out);
  SafeArrayDestroy(in);
  if (out) {
    std::vector<std::uint8_t> all = velmora3::test::ArrayBytes(out);
    SafeArrayDestroy(out);
    std::size_t used = 0;
    if (WaveFormat::Parse(all.data(), all.size(), c.header, &used))
      c.data.assign(all.begin() + static_cast<std::ptrdiff_t>(used), all.end());
  }
  return c;
}

// Feeds `data` in blocks of `block` bytes, then flushes; all output joined.
inline Converted RunAll(IConversionEngine* e, const WaveFormat& f, const std::vector<std::uint8_t>& data,
                        std::size_t block) {
  Converted all;
  all.hr = S_OK;
  for (std::size_t at = 0; at < data.size(); at += block) {
    std::vector<std::uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + block)));
    Converted c = ConvertOnce(e, AudioArray(f, part));
    if (FAILED(c.hr)) return c;
    all.header = c.header;
    all.data.insert(all.data.end(), c.data.begin(), c.data.end());
  }
  Converted c = ConvertOnce(e, {});
  if (FAILED(c.hr)) return c;
  all.data.insert(all.data.end(), c.data.begin(), c.data.end());
  return all;
}

// Interleaved 16-bit samples of a sine (the same on every channel).
inline std::vector<std::uint8_t> Sine16(int rate, int channels, int frames, double hz = 440,
                                        double amplitude = 16000) {
  std::vector<std::uint8_t> v;
  v.reserve(static_cast<std::size_t>(frames) * channels * 2);
  for (int i = 0; i < frames; ++i) {
    auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    for (int c = 0; c < channels; ++c) {
      v.push_back(static_cast<std::uint8_t>(s));
      v.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return v;
}

// Samples of interleaved PCM as doubles in [-1, 1).
inline std::vector<double> Samples(const WaveFormat& f, const std::vector<std::uint8_t>& data) {
  std::vector<double> out;
  ByteReader r(data);
  int bits = f.bitsPerSample;
  while (r.remaining() >= static_cast<std::size_t>(bits / 8)) {
    if (f.IsFloat() && bits == 32) {
      std::uint32_t u = r.U32le();
      float x;
      std::memcpy(&x, &u, 4);
      out.push_back(x);
    } else if (bits == 8) {
      out.push_back((r.U8() - 128) / 128.0);
    } else if (bits == 16) {
      out.push_back(r.S16le() / 32768.0);
    } else if (bits == 24) {
      std::uint32_t u = r.U24le();
      out.push_back(static_cast<std::int32_t>(u << 8) / 2147483648.0);
    } else {
      out.push_back(static_cast<std::int32_t>(r.U32le()) / 2147483648.0);
    }
  }
  return out;
}

// Largest difference between two sample sequences over their common length.
inline double MaxDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// The format and data chunks of a WAVE file.
inline bool ReadWave(const std::string& path, WaveFormat* format, std::vector<std::uint8_t>* data) {
  std::vector<std::uint8_t> file = velmora3::test::ReadAll(path);
  ByteReader r(file);
  if (r.FourCc() != "RIFF") return false;
  r.Skip(4);
  if (r.FourCc() != "WAVE") return false;
  bool haveFormat = false;
  while (r.remaining() >= 8) {
    std::string id = r.FourCc();
    std::uint32_t size = r.U32le();
    std::size_t n = std::min<std::size_t>(size, r.remaining());
    const std::uint8_t* p = r.Take(n);
    if (!p) return false;
    if (id == "fmt ") haveFormat = WaveFormat::ParseChunk(p, n, *format);
    if (id == "data") {
      data->assign(p, p + n);
      return haveFormat;
    }
    if (size & 1) r.Skip(1);
  }
  return false;
}

// ---------------------------------------------------------------- fake back-end
//
// Decoder for the made-up tag 0x7777: every stored byte is one unsigned 8-bit
// mono sample at the record's rate. Encoder: takes 16-bit mono at 8000 Hz and
// writes the high byte of each sample; its record has tag 0x7778.
inline constexpr std::uint16_t kFakeStoredTag = 0x7777;
inline constexpr std::uint16_t kFakeCodedTag = 0x7778;

struct FakeLog {
  int decodersMade = 0;
  int resets = 0;
  int encodersMade = 0;
  int flushes = 0;
  std::string finishedPath;
  EncoderRequest lastRequest;
};
inline FakeLog& Log() {
  static FakeLog log;
  return log;
}

class FakeDecoder : public Decoder {
 public:
  explicit FakeDecoder(std::uint32_t rate) : rate_(rate) {}
  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    // The promised zero padding after the stored bytes.
    for (std::size_t i = 0; i < kDecoderInputPadding; ++i) EXPECT_EQ(data[size + i], 0) << i;
    pcm.insert(pcm.end(), data, data + size);
    return S_OK;
  }
  HRESULT Flush(std::vector<std::uint8_t>&) override { return S_OK; }
  void Reset() override { ++Log().resets; }
  WaveFormat PcmFormat() const override { return WaveFormat::Pcm(rate_, 1, 8); }

 private:
  std::uint32_t rate_;
};

class FakeEncoder : public Encoder {
 public:
  WaveFormat InputFormat() const override { return WaveFormat::Pcm(8000, 1, 16); }
  WaveFormat OutputFormat() const override {
    WaveFormat f;
    f.tag = kFakeCodedTag;
    f.channels = 1;
    f.samplesPerSec = 8000;
    f.avgBytesPerSec = 8000;
    f.blockAlign = 1;
    f.bitsPerSample = samples_ > 0 ? 8 : 0;  // refined once it has coded something
    return f;
  }
  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    for (std::size_t i = 0; i + 1 < size; i += 2) out.push_back(pcm[i + 1]);
    samples_ += static_cast<std::int64_t>(size / 2);
    return S_OK;
  }
  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    ++Log().flushes;
    out.push_back(0xEE);  // a tail marker
    return S_OK;
  }
  std::int64_t Samples() const override { return samples_; }
  std::int64_t Delay() const override { return 40; }  // a codec with priming
  HRESULT FinishFile(const std::string& path) override {
    Log().finishedPath = path;
    return S_OK;
  }

 private:
  std::int64_t samples_ = 0;
};

inline Decoder* FakeCreateDecoder(const WaveFormat& stored, const Params&, HRESULT* status) {
  if (stored.tag != kFakeStoredTag) {
    *status = static_cast<HRESULT>(0x80040399);
    return nullptr;
  }
  ++Log().decodersMade;
  *status = S_OK;
  return new FakeDecoder(stored.samplesPerSec);
}

inline Encoder* FakeCreateEncoder(const EncoderRequest& request, HRESULT* status) {
  Log().lastRequest = request;
  if (request.kind != kKindG729) {
    *status = static_cast<HRESULT>(0x80040398);
    return nullptr;
  }
  ++Log().encodersMade;
  *status = S_OK;
  return new FakeEncoder;
}

inline const CodecBackend kFakeBackend{kCodecBackendVersion, &FakeCreateDecoder, &FakeCreateEncoder};

// An engine made in-process with the fake back-end (or none when `backend`
// is null: loading then fails with kEngineBackendMissing).
inline ConversionEngine* NewEngine(const CodecBackend* backend = &kFakeBackend, int* loads = nullptr) {
  IConversionEngine* e = nullptr;
  if (FAILED(CreateConversionEngine(nullptr, IID_IConversionEngine, reinterpret_cast<void**>(&e), nullptr)))
    return nullptr;
  auto* engine = static_cast<ConversionEngine*>(static_cast<VtableOnly<IConversionEngine>*>(e));
  engine->set_backend_loader([backend, loads](HRESULT* status) -> const CodecBackend* {
    if (loads) ++*loads;
    *status = backend ? S_OK : kEngineBackendMissing;
    return backend;
  });
  return engine;
}

// Releases an engine at the end of the scope.
struct EngineRef {
  ConversionEngine* p;
  explicit EngineRef(ConversionEngine* e) : p(e) {}
  ~EngineRef() {
    if (p) p->Release();
  }
  ConversionEngine* operator->() const { return p; }
  operator IConversionEngine*() const { return p; }
};

}  // namespace velmora3::engine::test
