// Builds AVI files in memory for the AVI reader tests: a header list with one
// "strl" per stream, the data chunks in a "movi" list (optionally in "rec "
// lists, optionally split into a second "AVIX" form), and the index kind
// asked for.
//   AviLayout s;
//   s.streams = {VideoStream(), AudioStream(PcmFormat(44100, 2, 16), 4)};
//   s.chunks = {{0, Pattern(100)}, {1, Pattern(4096)}};
//   std::vector<std::uint8_t> file = BuildAvi(s);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/stream_fixtures.h"

namespace velmora3::test {

// The defaults describe an audio stream at 25 units per second; set `scale` and `rate` where a
// test depends on timing.
struct AviStreamSpec {
  std::string type = "auds";
  std::vector<std::uint8_t> format;  // "strf" payload
  std::uint32_t sample_size = 0;
  std::uint32_t length = 0;          // "strh" length
  std::uint32_t strh_size = 56;
  std::uint32_t scale = 1;           // "strh" rate / scale: samples or frames per second
  std::uint32_t rate = 25;
};

// The two kIdx1 kinds write the same "idx1" chunk but count offsets from the "movi" identifier or
// from the start of the file. kOpenDml writes an "indx" chunk in the stream's header and an "ix"
// chunk in each "movi" list instead.
enum class AviIndex { kNone, kIdx1, kIdx1Absolute, kOpenDml };

struct AviLayout {
  std::vector<AviStreamSpec> streams;
  // File order is the order given here. Each stream number must be an index into `streams`, since
  // AviChunkIdFor looks up the type without a bounds check.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> chunks;  // stream number, payload
  AviIndex index = AviIndex::kIdx1;
  bool rec_lists = false;   // each chunk in a "rec " list of its own
  // A value at or past the number of chunks splits nothing and gives a single form.
  std::size_t split = 0;    // > 0: chunks from this one on go into an "AVIX" form
};

// The size field leaves out the 8-byte header and the pad byte that keeps chunks at even offsets:
// a payload of 99 bytes is stored as size 99 and takes 108 bytes.
inline std::vector<std::uint8_t> AviChunk(const std::string& id, const std::vector<std::uint8_t>& payload) {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> v;
  Text(v, id);
  U32(v, static_cast<std::uint32_t>(payload.size()));
  Append(v, payload.data(), payload.size());
  if (payload.size() & 1) v.push_back(0);
  return v;
}

// The size counts the four-byte type as well as the parts: 100 bytes of parts give size 104 and
// 112 bytes in all. No pad is added, so the parts must already have even sizes, as AviChunk makes
// them. With `id` "RIFF" it wraps a whole form.
inline std::vector<std::uint8_t> AviList(const std::string& type, const std::vector<std::vector<std::uint8_t>>& parts,
                                         const std::string& id = "LIST") {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> payload;
  Text(payload, type);
  for (const auto& p : parts) Append(payload, p.data(), p.size());
  std::vector<std::uint8_t> v;
  Text(v, id);
  U32(v, static_cast<std::uint32_t>(payload.size()));
  Append(v, payload.data(), payload.size());
  return v;
}

// Without `with_cb` the result is the 16-byte form and `extra` is ignored; with it, a two-byte
// length of `extra` follows even when that is empty, giving at least 18 bytes.
inline std::vector<std::uint8_t> WaveFormatBytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                                 std::uint32_t avg, std::uint16_t align, std::uint16_t bits,
                                                 const std::vector<std::uint8_t>& extra = {}, bool with_cb = true) {
  using namespace stream_fixtures_detail;
  std::vector<std::uint8_t> v;
  U16(v, tag);
  U16(v, channels);
  U32(v, rate);
  U32(v, avg);
  U16(v, align);
  U16(v, bits);
  if (with_cb) {
    U16(v, static_cast<std::uint16_t>(extra.size()));
    Append(v, extra.data(), extra.size());
  }
  return v;
}

// Takes the rate before the channels, unlike WaveFormatBytes. For 44100, 2, 16 the block is 2 * 16
// / 8 = 4 bytes and the average 176400 bytes per second.
inline std::vector<std::uint8_t> PcmFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  return WaveFormatBytes(1, channels, rate, rate * align, align, bits, {}, /*with_cb=*/false);
}

inline AviStreamSpec AudioStream(std::vector<std::uint8_t> format, std::uint32_t sample_size, std::uint32_t length = 0) {
  AviStreamSpec s;
  s.format = std::move(format);
  s.sample_size = sample_size;
  s.length = length;
  return s;
}

inline AviStreamSpec VideoStream() {
  AviStreamSpec s;
  s.type = "vids";
  s.format = std::vector<std::uint8_t>(40, 0);
  return s;
}

// Two decimal digits, so streams 0 to 99: 12 with "wb" gives "12wb". An empty suffix gives just
// the digits, as the "ix" chunk names need.
inline std::string AviChunkId(int stream, const std::string& suffix) {
  return std::string{static_cast<char>('0' + stream / 10), static_cast<char>('0' + stream % 10)} + suffix;
}

inline std::string AviChunkIdFor(const AviLayout& s, int stream) {
  return AviChunkId(stream, s.streams[static_cast<std::size_t>(stream)].type == "auds" ? "wb" : "dc");
}

namespace avi_detail {

// `parts` holds the file offset and size of each form's "ix" chunk and is used only for kOpenDml.
// Its values change no sizes, only its length does, and BuildAvi's two passes depend on that.
inline std::vector<std::uint8_t> Header(const AviLayout& s, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& parts) {
  using namespace stream_fixtures_detail;
  std::vector<std::vector<std::uint8_t>> hdrl{AviChunk("avih", std::vector<std::uint8_t>(56, 0))};
  for (std::size_t i = 0; i < s.streams.size(); ++i) {
    const AviStreamSpec& st = s.streams[i];
    std::vector<std::uint8_t> strh;
    Text(strh, st.type);
    Text(strh, st.type == "auds" ? std::string(4, '\0') : "MJPG");
    U32(strh, 0);  // flags
    U32(strh, 0);  // priority, language
    U32(strh, 0);  // initial frames
    U32(strh, st.scale);
    U32(strh, st.rate);
    U32(strh, 0);  // start
    U32(strh, st.length);
    U32(strh, 4096);
    U32(strh, 0xFFFFFFFF);
    U32(strh, st.sample_size);
    // The fields above fill 48 bytes; the default of 56 adds zeros, and a size below 48 cuts
    // fields off the end.
    strh.resize(st.strh_size, 0);
    std::vector<std::vector<std::uint8_t>> strl{AviChunk("strh", strh), AviChunk("strf", st.format)};
    if (s.index == AviIndex::kOpenDml && st.type == "auds") {
      std::vector<std::uint8_t> indx;
      // Each entry is four 32-bit words: the offset in two halves, low first, then the size and a
      // zero.
      U16(indx, 4);
      indx.push_back(0);
      indx.push_back(0);  // an index of indexes
      U32(indx, static_cast<std::uint32_t>(parts.size()));
      Text(indx, AviChunkId(static_cast<int>(i), "wb"));
      for (int k = 0; k < 3; ++k) U32(indx, 0);
      for (const auto& [offset, size] : parts) {
        U32(indx, static_cast<std::uint32_t>(offset));
        U32(indx, static_cast<std::uint32_t>(offset >> 32));
        U32(indx, size);
        U32(indx, 0);
      }
      strl.push_back(AviChunk("indx", indx));
    }
    hdrl.push_back(AviList("strl", strl));
  }
  return AviList("hdrl", hdrl);
}

}  // namespace avi_detail

inline std::vector<std::uint8_t> BuildAvi(const AviLayout& s) {
  using namespace stream_fixtures_detail;
  // The first audio stream is the one whose chunks are listed in the "ix" chunks.
  int audio = -1;
  for (std::size_t i = 0; i < s.streams.size() && audio < 0; ++i)
    if (s.streams[i].type == "auds") audio = static_cast<int>(i);
  // With five chunks and a split of 3, chunks 0 to 2 go into the first form and 3 and 4 into the
  // second.
  const std::size_t split = s.split > 0 && s.split < s.chunks.size() ? s.split : s.chunks.size();
  const std::size_t part_count = split < s.chunks.size() ? 2 : 1;
  // The header's size does not depend on the offsets it holds: lay out once
  // with zero offsets, then again with the real ones.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> parts(part_count, {0, 0});
  std::vector<std::uint8_t> file;
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<std::uint8_t> hdrl = avi_detail::Header(s, parts);
    std::vector<std::vector<std::uint8_t>> forms;
    std::uint64_t form_start = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> next_parts;
    for (std::size_t p = 0; p < part_count; ++p) {
      const std::size_t first = p == 0 ? 0 : split, last = p == 0 ? split : s.chunks.size();
      // File offset of this form's "movi" identifier.
      const std::uint64_t movi_id = form_start + 12 + (p == 0 ? hdrl.size() : 0) + 8;
      std::vector<std::uint8_t> movi_body;  // after "movi"
      std::vector<std::uint8_t> idx1, ix_entries;
      std::uint32_t ix_count = 0;
      for (std::size_t c = first; c < last; ++c) {
        const auto& [stream, payload] = s.chunks[c];
        const std::string id = AviChunkIdFor(s, stream);
        std::vector<std::uint8_t> chunk = AviChunk(id, payload);
        std::uint64_t at = movi_id + 4 + movi_body.size();  // chunk header
        if (s.rec_lists) {
          chunk = AviList("rec ", {chunk});
          // Skips the "rec " list's own id, size and type, so the indexes still point at the chunk
          // inside it.
          at += 12;
        }
        Text(idx1, id);
        U32(idx1, 0x10);
        // Relative offsets count from the "movi" identifier, so the first chunk without a "rec "
        // list is at 4.
        U32(idx1, static_cast<std::uint32_t>(s.index == AviIndex::kIdx1Absolute ? at : at - movi_id));
        U32(idx1, static_cast<std::uint32_t>(payload.size()));
        if (stream == audio) {
          // Points at the payload, past the chunk's 8-byte header, and counts from the base offset
          // written into the "ix" chunk below: 12 for a first chunk of this stream.
          U32(ix_entries, static_cast<std::uint32_t>(at + 8 - movi_id));
          U32(ix_entries, static_cast<std::uint32_t>(payload.size()));
          ++ix_count;
        }
        Append(movi_body, chunk.data(), chunk.size());
      }
      if (s.index == AviIndex::kOpenDml) {
        std::vector<std::uint8_t> ix;
        U16(ix, 2);
        ix.push_back(0);
        ix.push_back(1);  // an index of chunks
        U32(ix, ix_count);
        Text(ix, AviChunkId(audio, "wb"));
        U32(ix, static_cast<std::uint32_t>(movi_id));
        U32(ix, static_cast<std::uint32_t>(movi_id >> 32));
        U32(ix, 0);
        Append(ix, ix_entries.data(), ix_entries.size());
        // Must come before the "ix" chunk is appended, while the end of `movi_body` is still where
        // that chunk will start. The added 8 is its header; no pad is needed, as its payload is 24
        // bytes plus 8 per entry.
        next_parts.push_back({movi_id + 4 + movi_body.size(), static_cast<std::uint32_t>(ix.size() + 8)});
        std::vector<std::uint8_t> ix_chunk = AviChunk("ix" + AviChunkId(audio, ""), ix);
        Append(movi_body, ix_chunk.data(), ix_chunk.size());
      }
      std::vector<std::vector<std::uint8_t>> body;
      if (p == 0) body.push_back(hdrl);
      std::vector<std::uint8_t> movi;
      Text(movi, "LIST");
      U32(movi, static_cast<std::uint32_t>(movi_body.size() + 4));
      Text(movi, "movi");
      Append(movi, movi_body.data(), movi_body.size());
      body.push_back(movi);
      // Stands after the "movi" list and covers only the first form's chunks; entries gathered for
      // an "AVIX" form are not written.
      if (p == 0 && (s.index == AviIndex::kIdx1 || s.index == AviIndex::kIdx1Absolute))
        body.push_back(AviChunk("idx1", idx1));
      forms.push_back(AviList(p == 0 ? "AVI " : "AVIX", body, "RIFF"));
      form_start += forms.back().size();
    }
    // For kOpenDml this has one entry per form, as the zeros did, so the second header has the
    // same size and the offsets hold. For the other kinds it is empty, which Header never looks
    // at.
    parts = next_parts;
    file.clear();
    for (const auto& f : forms) Append(file, f.data(), f.size());
  }
  return file;
}

}  // namespace velmora3::test
