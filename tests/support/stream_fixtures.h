// Builders of the stored stream kinds that no peer here writes: Musepack
// stream version 7 headers, AMR storage files and QCELP files in a RIFF
// "QLCM" form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora3::test {

namespace stream_fixtures_detail {
inline void U16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void U32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Byte by byte: g++ 12 misreads range inserts into a growing vector.
inline void Text(std::vector<std::uint8_t>& v, const std::string& s) {
  for (char c : s) v.push_back(static_cast<std::uint8_t>(c));
}
inline void Append(std::vector<std::uint8_t>& v, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v.push_back(p[i]);
}
}  // namespace stream_fixtures_detail

// A stream version 7 header (32 bytes): "MP+" and the version, the frame
// count, the word of stereo flags, maximum band, profile, link, rate code (0
// 44100, 1 48000, 2 37800, 3 32000) and maximum level, gains and peaks, the
// gapless word and the encoder byte.
inline std::vector<std::uint8_t> MusepackSv7Header(std::uint32_t frames, unsigned rate_code,
                                                   unsigned profile = 10, std::uint8_t version = 0x07) {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> h;
  Text(h, "MP+");
  h.push_back(version);
  U32(h, frames);
  U32(h, (1u << 30) | (27u << 24) | (profile << 20) | (rate_code << 16) | 0x1234);
  U32(h, 0);  // title gain, peak
  U32(h, 0);  // album gain, peak
  U32(h, 0x80000000u | (576u << 20));  // gapless flag, last-frame length
  U32(h, 0x73000000u);                 // encoder version
  h.resize(h.size() + 8, 0);
  return h;
}

// The AMR magic ("#!AMR\n" or "#!AMR-WB\n"), then `frames` frames of `size`
// bytes whose first byte is `toc`.
inline std::vector<std::uint8_t> AmrStorageFile(const std::string& magic, std::uint8_t toc, std::size_t size,
                                                std::size_t frames) {
  std::vector<std::uint8_t> b(magic.begin(), magic.end());
  for (std::size_t i = 0; i < frames; ++i) {
    b.push_back(toc);
    b.resize(b.size() + size - 1, 0);
  }
  return b;
}

// The 150-byte QCELP codec block of a 13k file: 160 samples per packet of at
// most `packet` bytes, 14000 bits per second at 8000 Hz, 16-bit samples.
inline std::vector<std::uint8_t> QcelpCodecBlock(std::uint16_t packet = 35) {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> b;
  b.push_back(1);
  b.push_back(0);
  const std::uint8_t guid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                 0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
  Append(b, guid, 16);
  U16(b, 2);
  std::string name = "Qcelp 13K";
  name.resize(80, '\0');
  Text(b, name);
  U16(b, 14000);   // average bits per second
  U16(b, packet);  // packet size
  U16(b, 160);     // block size
  U16(b, 8000);    // sampling rate
  U16(b, 16);      // sample size
  b.resize(150, 0);
  return b;
}

struct AdtsFields {
  unsigned profile = 1;        // LC
  unsigned rate_index = 4;     // 44100 Hz
  unsigned configuration = 2;  // stereo
  unsigned length = 200;       // aac_frame_length, header included
};

// An ADTS frame without CRC: its 7-byte header and a zero payload up to
// `length` bytes (the header is written whatever the length field says).
inline void AppendAdtsFrame(std::vector<std::uint8_t>& out, const AdtsFields& s) {
  out.push_back(0xFF);
  out.push_back(0xF1);  // MPEG-4, layer 0, no CRC
  out.push_back(static_cast<std::uint8_t>((s.profile << 6) | (s.rate_index << 2) | (s.configuration >> 2)));
  out.push_back(static_cast<std::uint8_t>(((s.configuration & 3) << 6) | ((s.length >> 11) & 3)));
  out.push_back(static_cast<std::uint8_t>(s.length >> 3));
  out.push_back(static_cast<std::uint8_t>(((s.length & 7) << 5) | 0x1F));
  out.push_back(0xFC);
  if (s.length > 7) out.resize(out.size() + s.length - 7, 0);
}

inline std::vector<std::uint8_t> AdtsStream(const AdtsFields& s, int frames) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < frames; ++i) AppendAdtsFrame(b, s);
  return b;
}

// `frames` MPEG-1 layer III frames of 417 bytes: 128 kbit/s, 44100 Hz, joint
// stereo, no padding.
inline std::vector<std::uint8_t> MpegCbrStream(int frames) {
  std::vector<std::uint8_t> b;
  for (int i = 0; i < frames; ++i) {
    const std::uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    stream_fixtures_detail::Append(b, header, 4);
    b.resize(b.size() + 413, 0);
  }
  return b;
}

struct RiffChunkFields {
  std::string id;
  std::vector<std::uint8_t> payload;
  std::uint32_t declared = 0;  // 0: the payload's size
};

// A RIFF file of form type `form` holding the chunks in order (odd payloads
// padded).
inline std::vector<std::uint8_t> RiffForm(const std::vector<RiffChunkFields>& chunks, const std::string& form = "QLCM") {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> b;
  Text(b, "RIFF");
  U32(b, 0);
  Text(b, form);
  for (const RiffChunkFields& c : chunks) {
    Text(b, c.id);
    U32(b, c.declared ? c.declared : static_cast<std::uint32_t>(c.payload.size()));
    Append(b, c.payload.data(), c.payload.size());
    if (c.payload.size() & 1) b.push_back(0);
  }
  std::uint32_t size = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

}  // namespace velmora3::test
