// Fixtures for the AudioFile3 tests that go through the host API: a small
// RIFF WAVE builder, deterministic PCM, owners of interface pointers and byte
// arrays, and the figures an AudioInfo shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

#include "support/test_support.h"

namespace velmora3::test {

inline void PutU16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void PutText(std::vector<std::uint8_t>& v, const char* s) {
  for (; *s; ++s) v.push_back(static_cast<std::uint8_t>(*s));
}

// The 18-byte WAVEFORMATEX and its extra bytes, as an audio array starts.
struct Header {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  std::uint32_t mask = 0;  // non-zero: the extensible form carrying it

  std::uint16_t BlockAlign() const { return static_cast<std::uint16_t>(channels * bits / 8); }
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> v;
    PutU16(v, mask ? 0xFFFE : tag);
    PutU16(v, channels);
    PutU32(v, rate);
    PutU32(v, rate * BlockAlign());
    PutU16(v, BlockAlign());
    PutU16(v, bits);
    if (!mask) {
      PutU16(v, 0);
      return v;
    }
    PutU16(v, 22);
    PutU16(v, bits);
    PutU32(v, mask);
    static const std::uint8_t kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    v.insert(v.end(), kPcmGuid, kPcmGuid + 16);
    return v;
  }
};

// Little-endian 16-bit samples of `bytes` (a trailing odd byte is dropped).
inline std::vector<std::int16_t> Int16Samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> v(bytes.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return v;
}

// Deterministic bytes that look like PCM (a slow ramp per channel).
inline std::vector<std::uint8_t> PcmBytes(std::size_t n, unsigned seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

// A RIFF WAVE file: "fmt " (the header bytes), optional LIST and "cue "
// chunks before the data, the data chunk (with pad byte when odd).
struct WaveFile {
  Header header;
  std::vector<std::uint8_t> data;
  bool list_and_cue = false;
  bool fmt_after_data = false;

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> fmt = header.Bytes();
    if (!header.mask) fmt.resize(16);  // the common 16-byte PCM chunk
    std::vector<std::uint8_t> body;
    PutText(body, "WAVE");
    auto chunk = [&](const char* id, const std::vector<std::uint8_t>& payload) {
      PutText(body, id);
      PutU32(body, static_cast<std::uint32_t>(payload.size()));
      body.insert(body.end(), payload.begin(), payload.end());
      if (payload.size() % 2) body.push_back(0);
    };
    if (!fmt_after_data) chunk("fmt ", fmt);
    if (list_and_cue) {
      std::vector<std::uint8_t> list;
      PutText(list, "INFOINAM");
      PutU32(list, 4);
      PutText(list, "abc");
      list.push_back(0);
      chunk("LIST", list);
      std::vector<std::uint8_t> cue;
      PutU32(cue, 0);
      chunk("cue ", cue);
    }
    chunk("data", data);
    if (fmt_after_data) chunk("fmt ", fmt);
    std::vector<std::uint8_t> file;
    PutText(file, "RIFF");
    PutU32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
  }
};

// Owns one interface pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void** void_out() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns one byte array.
class Array {
 public:
  Array() = default;
  explicit Array(const std::vector<std::uint8_t>& bytes) : a_(MakeByteArray(bytes)) {}
  ~Array() { reset(); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  SAFEARRAY* get() const { return a_; }
  SAFEARRAY** ptr() { return &a_; }
  SAFEARRAY** out() {
    reset();
    return &a_;
  }
  void reset() {
    if (a_) SafeArrayDestroy(a_);
    a_ = nullptr;
  }
  std::vector<std::uint8_t> bytes() const { return a_ ? ArrayBytes(a_) : std::vector<std::uint8_t>(); }

 private:
  SAFEARRAY* a_ = nullptr;
};

inline VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
inline VARIANT I8(LONGLONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I8;
  x.llVal = v;
  return x;
}

// A new AudioFile3 through the runtime, as a host makes it.
inline HRESULT NewAudioFile(Ref<IAudioFile3>* file) {
  return CoCreateInstance(CLSID_AudioFile3, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile3,
                          file->void_out());
}

// The description of the thread's error object ("" when none), taking it.
inline std::string LastErrorText() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  Bstr text;
  info->GetDescription(text.out());
  info->Release();
  return text.utf8();
}

// Every stored byte from the current position on, through ReadFile in blocks
// of `block` bytes, without the audio arrays' headers.
inline std::vector<std::uint8_t> ReadAllStored(IAudioFile3* file, LONG block = 65536) {
  std::vector<std::uint8_t> all;
  for (;;) {
    Array a;
    EXPECT_EQ(file->ReadFile(block, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() < 18) break;
    std::size_t header = 18u + static_cast<std::uint16_t>(b[16] | (b[17] << 8));
    if (b.size() <= header) break;
    all.insert(all.end(), b.begin() + static_cast<long>(header), b.end());
  }
  return all;
}

// What an AudioInfo shows, for comparisons.
struct Figures {
  LONG rate = 0, bitrate = 0, channels = 0, sample_size = 0, tag = 0, block_align = 0, mask = 0;
  LONGLONG duration = 0, samples = 0, size = 0, position = 0;
  double compress = 0;
  std::string text;
};

// Frames of PCM that ReadFileSample hands out from the current position on.
inline LONGLONG DecodedFrames(IAudioFile3* file) {
  LONGLONG frames = 0;
  for (int i = 0; i < 2000; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(4096, a.out()), S_OK);
    std::vector<std::uint8_t> b = a.bytes();
    if (b.size() <= 18) break;
    std::size_t header = 18u + (b[16] | (b[17] << 8));
    std::size_t frame = static_cast<std::size_t>(b[12] | (b[13] << 8));
    if (b.size() <= header || frame == 0) break;
    frames += static_cast<LONGLONG>((b.size() - header) / frame);
  }
  return frames;
}

// The 16-bit PCM ReadFileSample hands out from the position on, in reads of
// `block` frames, until it ends or `limit` samples (all channels) came.
inline std::vector<std::int16_t> ReadPcm16(IAudioFile3* file, LONG block = 48000, std::size_t limit = SIZE_MAX) {
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 1000 && pcm.size() < limit; ++i) {
    Array a;
    EXPECT_EQ(file->ReadFileSample(block, a.out()), S_OK);
    const std::vector<std::uint8_t> b = a.bytes();
    const std::size_t header = b.size() >= 18 ? 18u + (b[16] | (b[17] << 8)) : b.size();
    if (b.size() <= header) break;
    for (std::size_t k = header; k + 1 < b.size(); k += 2) pcm.push_back(static_cast<std::int16_t>(b[k] | (b[k + 1] << 8)));
  }
  if (pcm.size() > limit) pcm.resize(limit);
  return pcm;
}

inline Figures FiguresOf(IAudioInfo* info) {
  Figures f;
  if (!info) return f;
  info->get_SampleRate(&f.rate);
  info->get_Bitrate(&f.bitrate);
  info->get_Channels(&f.channels);
  info->get_SampleSize(&f.sample_size);
  info->get_FormatTag(&f.tag);
  info->get_BlockAlign(&f.block_align);
  info->get_ChannelsMask(&f.mask);
  info->get_CompressRate(&f.compress);
  VARIANT v;
  VariantInit(&v);
  info->get_Duration(&v);
  f.duration = v.llVal;
  info->get_Samples(&v);
  f.samples = v.llVal;
  info->get_Size(&v);
  f.size = v.llVal;
  info->get_Position(&v);
  f.position = v.llVal;
  Bstr text;
  info->get_FormatString(text.out());
  f.text = text.utf8();
  return f;
}

inline Figures FiguresOf(IAudioFile3* file) {
  Ref<IAudioInfo> info;
  if (FAILED(file->get_AudioInfo(info.out()))) return Figures{};
  return FiguresOf(info.get());
}

// Bytes of the first chunk `id` inside a RIFF file (empty when absent).
inline std::vector<std::uint8_t> RiffChunk(const std::vector<std::uint8_t>& file, const char* id) {
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                         (static_cast<std::uint32_t>(file[at + 7]) << 24);
    std::size_t end = std::min<std::size_t>(file.size(), at + 8 + std::size_t{size});
    if (std::memcmp(&file[at], id, 4) == 0)
      return std::vector<std::uint8_t>(file.begin() + static_cast<long>(at + 8), file.begin() + static_cast<long>(end));
    at = at + 8 + std::size_t{size} + (size & 1);
  }
  return {};
}

}  // namespace velmora3::test
