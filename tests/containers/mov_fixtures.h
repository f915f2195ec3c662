// Builders of QuickTime-family files for the CMovFile tests: atoms from their
// payloads, and a movie with one sound track whose tables the test chooses.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "containers/mov_file.h"

namespace velmora3::test {

using MovBytes = std::vector<std::uint8_t>;

inline void PutBe(MovBytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline MovBytes U32(std::uint32_t v) {
  MovBytes b;
  PutBe(b, v, 4);
  return b;
}
inline MovBytes U16(std::uint16_t v) {
  MovBytes b;
  PutBe(b, v, 2);
  return b;
}
inline MovBytes Text(const std::string& s) { return MovBytes(s.begin(), s.end()); }
inline MovBytes Cat(std::initializer_list<MovBytes> parts) {
  MovBytes b;
  for (const MovBytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// An atom with a 32-bit size.
inline MovBytes Atom(const std::string& type, const MovBytes& payload) {
  return Cat({U32(static_cast<std::uint32_t>(payload.size() + 8)), Text(type), payload});
}
// A table atom: version/flags 0, the count, then the values.
inline MovBytes Table(const std::string& type, std::uint32_t count, const std::vector<std::uint32_t>& values) {
  MovBytes p = Cat({U32(0), U32(count)});
  for (std::uint32_t v : values) PutBe(p, v, 4);
  return Atom(type, p);
}

struct MovSoundLayout {
  std::string format = "sowt";
  std::uint16_t channels = 2;
  std::uint16_t bits = 16;
  std::uint32_t rate = 44100;
  std::uint16_t version = 0;
  std::array<std::uint32_t, 4> packet = {0, 0, 0, 0};  // version-1 fields
  MovBytes extension;
  std::uint32_t timeScale = 44100;
  std::vector<std::uint32_t> stts;  // pairs: count, duration
  std::vector<std::uint32_t> stsc;  // triples: first chunk, samples per chunk, description
  std::uint32_t sampleSize = 1;
  std::uint32_t sampleCount = 0;
  std::vector<std::uint32_t> sizes;   // per-sample sizes (sampleSize 0)
  std::vector<std::uint32_t> chunks;  // chunk offsets relative to the media data
};

inline MovBytes SoundEntry(const MovSoundLayout& s) {
  MovBytes body = Cat({MovBytes(6, 0), U16(1), U16(s.version), U16(0), U32(0), U16(s.channels), U16(s.bits), U16(0),
                       U16(0), U32(s.rate << 16)});
  if (s.version == 1)
    for (std::uint32_t v : s.packet) PutBe(body, v, 4);
  body.insert(body.end(), s.extension.begin(), s.extension.end());
  return Cat({U32(static_cast<std::uint32_t>(body.size() + 8)), Text(s.format), body});
}

// "trak" of a sound track whose chunk offsets are media_start + layout offset.
inline MovBytes SoundTrak(const MovSoundLayout& s, std::uint32_t media_start) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t c : s.chunks) offsets.push_back(media_start + c);
  MovBytes stsz = Cat({U32(0), U32(s.sampleSize), U32(s.sampleSize ? s.sampleCount : static_cast<std::uint32_t>(s.sizes.size()))});
  for (std::uint32_t v : s.sizes) PutBe(stsz, v, 4);
  MovBytes stbl = Cat({Atom("stsd", Cat({U32(0), U32(1), SoundEntry(s)})),
                       Table("stts", static_cast<std::uint32_t>(s.stts.size() / 2), s.stts),
                       Table("stsc", static_cast<std::uint32_t>(s.stsc.size() / 3), s.stsc), Atom("stsz", stsz),
                       Table("stco", static_cast<std::uint32_t>(offsets.size()), offsets)});
  MovBytes mdhd = Cat({U32(0), U32(0), U32(0), U32(s.timeScale), U32(0), U32(0)});
  MovBytes hdlr = Cat({U32(0), Text("mhlr"), Text("soun"), MovBytes(12, 0), MovBytes(1, 0)});
  return Atom("trak", Cat({Atom("tkhd", MovBytes(84, 0)),
                           Atom("mdia", Cat({Atom("mdhd", mdhd), Atom("hdlr", hdlr),
                                             Atom("minf", Cat({Atom("smhd", MovBytes(8, 0)), Atom("stbl", stbl)}))}))}));
}

inline MovBytes Mvhd() { return Atom("mvhd", Cat({U32(0), U32(0), U32(0), U32(600), U32(600), MovBytes(80, 0)})); }

// ftyp (when brand is not empty), mdat holding `media`, then moov with the
// track; extra top-level atoms go before mdat.
inline MovBytes SoundMovie(const MovSoundLayout& s, const MovBytes& media, const std::string& brand = "M4A ",
                           const MovBytes& before = {}) {
  MovBytes head = brand.empty() ? MovBytes() : Atom("ftyp", Cat({Text(brand), U32(0), Text(brand)}));
  head.insert(head.end(), before.begin(), before.end());
  const std::uint32_t media_start = static_cast<std::uint32_t>(head.size() + 8);
  return Cat({head, Atom("mdat", media), Atom("moov", Cat({Mvhd(), SoundTrak(s, media_start)}))});
}

// A layout of 16-bit stereo "sowt" PCM, `frames` frames in chunks of `per_chunk`.
inline MovSoundLayout PcmLayout(std::uint32_t frames, std::uint32_t per_chunk) {
  MovSoundLayout s;
  s.stts = {frames, 1};
  s.stsc = {1, per_chunk, 1};
  s.sampleCount = frames;
  for (std::uint32_t at = 0; at < frames; at += per_chunk) s.chunks.push_back(at * 4);
  return s;
}

inline MovBytes Pattern(std::size_t n) {
  MovBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// Every read unit of a track of an open movie, as the file object reads them;
// stop_at_delivered also ends where the file object does, once the position
// reaches the bytes the track delivers.
inline MovBytes ReadAllUnits(CMovFile& mov, int index = 0, bool stop_at_delivered = false) {
  MovBytes all, unit;
  for (int guard = 0; guard < 10000000; ++guard) {
    std::int32_t n = mov.NextReadSize(index);
    if (n <= 0) break;
    unit.resize(static_cast<std::size_t>(n));
    std::uint32_t got = mov.ReadData(index, unit.data(), static_cast<std::uint32_t>(n));
    if (got == 0) break;
    all.insert(all.end(), unit.begin(), unit.begin() + got);
    if (stop_at_delivered && mov.track(index).position >= mov.DeliveredBytes(index)) break;
  }
  return all;
}

}  // namespace velmora3::test
