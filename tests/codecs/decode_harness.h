// What the decoder tests share: stored bytes out of a peer's file, decoding
// them in blocks of odd sizes, the peer's own decode as the oracle, and the
// comparison of the two.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/codecs/codecs.h"
#include "support/byte_reader.h"
#include "support/wave_format.h"
#include "support/test_support.h"

namespace velmora3::engine::test {

using ::velmora3::test::ReadAll;
using ::velmora3::test::RunCommand;
using ::velmora3::test::TempDir;

struct Stored {
  WaveFormat format;
  std::vector<std::uint8_t> data;
  bool ok = false;
};

// The "fmt " and "data" chunks of a RIFF WAVE file.
inline Stored StoredOfWave(const std::string& path) {
  Stored s;
  std::vector<std::uint8_t> b = ReadAll(path);
  ByteReader r(b);
  if (r.FourCc() != "RIFF") return s;
  r.Skip(4);
  if (r.FourCc() != "WAVE") return s;
  bool fmt = false;
  while (r.remaining() >= 8) {
    std::string id = r.FourCc();
    std::uint32_t len = r.U32le();
    if (len == 0xFFFFFFFFu || len > r.remaining()) len = static_cast<std::uint32_t>(r.remaining());
    const std::uint8_t* p = r.Take(len);
    if (!p) break;
    if (id == "fmt ") fmt = WaveFormat::ParseChunk(p, len, s.format);
    if (id == "data") s.data.assign(p, p + len);
    if (len & 1) r.Skip(1);
  }
  s.ok = fmt && !s.data.empty();
  return s;
}

// A whole file as the stored bytes of `format`.
inline Stored StoredOfFile(const std::string& path, WaveFormat format) {
  Stored s;
  s.format = std::move(format);
  s.data = ReadAll(path);
  s.ok = !s.data.empty();
  return s;
}

inline WaveFormat Record(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels,
                         std::uint16_t bits = 16, std::uint16_t align = 1,
                         std::vector<std::uint8_t> extra = {}) {
  WaveFormat f;
  f.tag = tag;
  f.samplesPerSec = rate;
  f.channels = channels;
  f.bitsPerSample = bits;
  f.blockAlign = align;
  f.extra = std::move(extra);
  return f;
}

struct Decoded {
  WaveFormat format;
  std::vector<std::uint8_t> pcm;
  HRESULT status = E_FAIL;
};

inline std::unique_ptr<Decoder> Create(const WaveFormat& f, HRESULT* hr) {
  return std::unique_ptr<Decoder>(CreateDecoderFor(f, Params{}, hr));
}

// Feeds `data` in blocks whose sizes cycle through `blocks`, then flushes.
inline Decoded DecodeAll(Decoder& d, const std::uint8_t* data, std::size_t size,
                         const std::vector<std::size_t>& blocks = {333}) {
  Decoded out;
  out.status = S_OK;
  std::size_t pos = 0, k = 0;
  while (pos < size) {
    std::size_t n = std::min(blocks[k++ % blocks.size()], size - pos);
    HRESULT hr = d.Decode(data + pos, n, out.pcm);
    if (FAILED(hr)) {
      out.status = hr;
      return out;
    }
    pos += n;
  }
  out.status = d.Flush(out.pcm);
  out.format = d.PcmFormat();
  return out;
}

inline Decoded DecodeStored(const Stored& s, const std::vector<std::size_t>& blocks = {333}) {
  HRESULT hr = S_OK;
  auto d = Create(s.format, &hr);
  if (!d) {
    Decoded out;
    out.status = hr;
    return out;
  }
  return DecodeAll(*d, s.data.data(), s.data.size(), blocks);
}

// A decoder fed the first `before` bytes, then Reset (a seek) and fed the
// bytes from `from` to the end, then flushed: what comes after the Reset.
inline Decoded DecodeAfterReset(const Stored& s, std::size_t before, std::size_t from) {
  HRESULT hr = S_OK;
  auto d = Create(s.format, &hr);
  Decoded out;
  out.status = hr;
  if (!d) return out;
  std::vector<std::uint8_t> discarded;
  out.status = d->Decode(s.data.data(), before, discarded);
  if (FAILED(out.status)) return out;
  d->Reset();
  return DecodeAll(*d, s.data.data() + from, s.data.size() - from, {777});
}

// The samples of interleaved PCM as values in [-1, 1).
inline std::vector<double> Samples(const WaveFormat& f, const std::vector<std::uint8_t>& pcm) {
  std::vector<double> v;
  const int bits = f.bitsPerSample;
  const std::size_t sb = static_cast<std::size_t>(bits / 8);
  if (!sb) return v;
  v.reserve(pcm.size() / sb);
  for (std::size_t i = 0; i + sb <= pcm.size(); i += sb) {
    const std::uint8_t* p = &pcm[i];
    if (f.IsFloat()) {
      float x;
      std::memcpy(&x, p, 4);
      v.push_back(x);
    } else if (bits == 8) {
      v.push_back((p[0] - 128) / 128.0);
    } else if (bits == 16) {
      v.push_back(static_cast<std::int16_t>(p[0] | (p[1] << 8)) / 32768.0);
    } else if (bits == 24) {
      std::int32_t x = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24));
      v.push_back(x / 2147483648.0);
    } else {
      std::int32_t x;
      std::memcpy(&x, p, 4);
      v.push_back(x / 2147483648.0);
    }
  }
  return v;
}

// ffmpeg's decode of `path` in the sample format of `like` (`input` goes in
// front of -i, for headerless files).
inline std::vector<std::uint8_t> FfmpegPcm(const std::string& path, const WaveFormat& like,
                                           const std::string& input = "") {
  TempDir dir;
  const std::string out = dir.File("oracle.pcm");
  const char* fmt = like.IsFloat() ? "f32le"
                    : like.bitsPerSample == 8  ? "u8"
                    : like.bitsPerSample == 24 ? "s24le"
                    : like.bitsPerSample == 32 ? "s32le"
                                               : "s16le";
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + input + " -i '" + path +
                    "' -f " + fmt + " '" + out + "'";
  if (RunCommand(cmd) != 0) return {};
  return ReadAll(out);
}

// Our decode against the oracle: lengths within `slack` frames, and the
// aligned samples within `tolerance` (0: bit-exact).
inline void ExpectMatches(const Decoded& ours, const std::vector<std::uint8_t>& oracle, int channels,
                          std::size_t slackFrames, double tolerance) {
  ASSERT_TRUE(SUCCEEDED(ours.status)) << std::hex << ours.status;
  ASSERT_FALSE(oracle.empty()) << "the peer did not decode the file";
  ASSERT_EQ(ours.format.channels, channels);
  std::vector<double> a = Samples(ours.format, ours.pcm);
  std::vector<double> b = Samples(ours.format, oracle);
  const std::size_t fa = a.size() / channels, fb = b.size() / channels;
  EXPECT_LE(fa > fb ? fa - fb : fb - fa, slackFrames) << "ours " << fa << " frames, peer " << fb;
  const std::size_t n = std::min(a.size(), b.size());
  ASSERT_GT(n, 0u);
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double d = std::fabs(a[i] - b[i]);
    if (d > worst) {
      worst = d;
      at = i;
    }
  }
  EXPECT_LE(worst, tolerance) << "at sample " << at << " of " << n;
}

// For decoders that trim a start delay the oracle keeps: our samples match
// the oracle's from some frame offset in [minLag, maxLag], up to `ignoreTail`
// frames before our end.
inline void ExpectMatchesDelayed(const Decoded& ours, const std::vector<std::uint8_t>& oracle, int channels,
                                 std::size_t minLag, std::size_t maxLag, double tolerance,
                                 std::size_t ignoreTail = 0) {
  ASSERT_TRUE(SUCCEEDED(ours.status));
  std::vector<double> a = Samples(ours.format, ours.pcm), b = Samples(ours.format, oracle);
  const std::size_t count = a.size() > ignoreTail * channels ? a.size() - ignoreTail * channels : 0;
  auto worstAt = [&](std::size_t lag, std::size_t n) {
    double worst = 0;
    for (std::size_t i = 0; i < n && i < count && i + lag * channels < b.size(); ++i)
      worst = std::max(worst, std::fabs(a[i] - b[i + lag * channels]));
    return worst;
  };
  std::size_t best = minLag;
  double bestWorst = 1e9;
  for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
    const double w = worstAt(lag, 4096);
    if (w < bestWorst) {
      bestWorst = w;
      best = lag;
    }
  }
  EXPECT_GT(count, 0u);
  EXPECT_LE(worstAt(best, count), tolerance) << "at a delay of " << best << " frames";
}

// Garbage (bytes below 0x80, so no sync byte) in front of a framed stream is
// skipped: the stream decodes exactly as without it.
inline void ExpectGarbageSkipped(const Stored& clean, unsigned seed = 7) {
  Stored dirty = clean;
  std::vector<std::uint8_t> junk(1500);
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13 & 0x7F);
  dirty.data.insert(dirty.data.begin(), junk.begin(), junk.end());
  Decoded a = DecodeStored(clean, {333});
  Decoded b = DecodeStored(dirty, {333});
  ASSERT_TRUE(SUCCEEDED(b.status));
  EXPECT_GT(a.pcm.size(), 0u);
  EXPECT_EQ(a.pcm, b.pcm);
}

// Half the stream is decoded, then Reset and the bytes from three quarters on
// (on a block boundary): nothing from before the reset comes out, and the
// last part of what does is the stream's last part. `packetFrames`: how far
// the next point a decoder can resume at may lie (0: a few frames).
inline void ExpectResetResumes(const Stored& s, double tolerance, std::size_t packetFrames = 0) {
  Decoded whole = DecodeStored(s, {4096});
  std::size_t at = s.data.size() * 3 / 4;
  if (s.format.blockAlign > 1) at -= at % s.format.blockAlign;
  Decoded tail = DecodeAfterReset(s, s.data.size() / 2, at);
  ASSERT_TRUE(SUCCEEDED(tail.status));
  const std::size_t fb = tail.format.blockAlign;
  ASSERT_GT(fb, 0u);
  ASSERT_EQ(whole.pcm.size() % fb, 0u);
  // No more than the stream's share after the seek point and a frame of
  // decoder start-up.
  const std::size_t rest = static_cast<std::size_t>(
      static_cast<double>(whole.pcm.size()) * static_cast<double>(s.data.size() - at) / static_cast<double>(s.data.size()));
  EXPECT_LE(tail.pcm.size(), rest + std::max<std::size_t>(4608, packetFrames) * fb);
  EXPECT_GT(tail.pcm.size(), packetFrames ? rest - std::min(rest, packetFrames * fb) : rest / 2);
  std::vector<double> a = Samples(tail.format, tail.pcm), b = Samples(whole.format, whole.pcm);
  const std::size_t n = std::min(a.size(), b.size()) / 2;
  double worst = 0;
  for (std::size_t i = 1; i <= n; ++i) worst = std::max(worst, std::fabs(a[a.size() - i] - b[b.size() - i]));
  EXPECT_LE(worst, tolerance);
}

}  // namespace velmora3::engine::test
