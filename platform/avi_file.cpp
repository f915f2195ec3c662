#include "platform/avi_file.h"

#include <algorithm>
#include <cstring>

#include "platform/riff_io.h"
#include "support/byte_reader.h"
#include "support/checked.h"

namespace velmora3::platform {
namespace {

constexpr std::uint32_t kAvi = FourCc("AVI ");
constexpr std::uint32_t kAvix = FourCc("AVIX");
constexpr std::uint32_t kHdrl = FourCc("hdrl");
constexpr std::uint32_t kStrl = FourCc("strl");
constexpr std::uint32_t kStrh = FourCc("strh");
constexpr std::uint32_t kStrf = FourCc("strf");
constexpr std::uint32_t kIndx = FourCc("indx");
constexpr std::uint32_t kMovi = FourCc("movi");
constexpr std::uint32_t kRec = FourCc("rec ");
constexpr std::uint32_t kIdx1 = FourCc("idx1");
constexpr std::uint32_t kAuds = FourCc("auds");
constexpr std::uint32_t kVids = FourCc("vids");

constexpr std::int64_t kChunkHeader = 8;  // identifier (4 bytes), payload size (4 bytes)
constexpr std::int64_t kFormType = 4;     // of "RIFF" and "LIST" chunks
// An "strh" up to dwSampleSize: fccType, fccHandler, dwFlags (4 bytes each),
// wPriority, wLanguage (2 each), then eight 4-byte fields; rcFrame follows.
constexpr std::int64_t kStreamHeaderSize = 48;
constexpr std::int64_t kMinFormatSize = 16;  // a PCMWAVEFORMAT
// OpenDML indexes: wLongsPerEntry (2 bytes), bIndexSubType (1), bIndexType
// (1), nEntriesInUse (4), dwChunkId (4), then 12 bytes (three reserved words
// of a super index; qwBaseOffset and a reserved word of a standard index).
constexpr std::int64_t kIndexHeader = 24;
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
constexpr std::int64_t kSuperEntry = 16;     // qwOffset, dwSize, dwDuration
constexpr std::int64_t kStandardEntry = 8;   // dwOffset, dwSize (bit 31: not a key frame)
constexpr std::uint32_t kEntrySizeMask = 0x7FFFFFFF;
constexpr std::int64_t kMaxSuperIndex = std::int64_t{1} << 20;  // 65536 parts of a file
constexpr std::int64_t kIdx1Entry = 16;      // ckid, dwFlags, dwChunkOffset, dwChunkLength
// Chunk identifiers name streams with two decimal digits.
constexpr int kMaxStreams = 100;
// "rec " lists hold chunks, never further lists; a little slack for odd writers.
constexpr int kMaxRecDepth = 2;
constexpr std::int64_t kWindow = 64 * 1024;

std::uint32_t U32At(const std::uint8_t* p) {
  ByteReader r(p, 4);
  return r.U32le();
}

}  // namespace

void AviFile::Close() {
  file_.Close();
  file_size_ = 0;
  header_ = AviStreamHeader{};
  format_.clear();
  super_index_.clear();
  stream_number_ = -1;
  has_video_ = false;
  movi_.clear();
  idx1_offset_ = -1;
  idx1_size_ = 0;
  chunks_.clear();
  data_size_ = 0;
  window_.clear();
  window_offset_ = window_size_ = 0;
}

bool AviFile::ReadAt(std::int64_t offset, void* buffer, std::int64_t size) {
  if (offset < 0 || size < 0 || offset > file_size_ || size > file_size_ - offset) return false;
  if (size == 0) return true;
  if (offset >= window_offset_ && offset - window_offset_ <= window_size_ - size) {
    std::memcpy(buffer, window_.data() + (offset - window_offset_), static_cast<std::size_t>(size));
    return true;
  }
  if (size >= kWindow) {
    return file_.Seek(offset) == offset && file_.Read(buffer, size) == size;
  }
  window_.resize(kWindow);
  window_size_ = 0;
  const std::int64_t want = std::min(kWindow, file_size_ - offset);
  if (file_.Seek(offset) != offset || file_.Read(window_.data(), want) != want) return false;
  window_offset_ = offset;
  window_size_ = want;
  std::memcpy(buffer, window_.data(), static_cast<std::size_t>(size));
  return true;
}

bool AviFile::Open(const std::string& path, int share) {
  Close();
  if (!file_.Open(path, kAccessRead, share, /*sequential=*/true)) return false;
  file_size_ = file_.Size();
  std::uint8_t head[12];
  if (file_size_ < 12 || !ReadAt(0, head, 12) || U32At(head) != kFourCcRiff ||
      U32At(head + 8) != kAvi) {
    Close();
    return false;
  }
  // A form that claims more than the file holds (a cut-off capture) is read
  // as far as the file goes.
  const std::int64_t riff_size = U32At(head + 4);
  const std::int64_t riff_end = std::min(kChunkHeader + riff_size, file_size_);
  WalkForm(12, riff_end, /*first_form=*/true);
  const std::size_t first_form_movi = movi_.size();
  // OpenDML files go on in "AVIX" forms after the first one.
  std::int64_t at = kChunkHeader + riff_size + (riff_size & 1);
  while (at <= file_size_ - 12) {
    if (!ReadAt(at, head, 12)) break;
    const std::int64_t size = U32At(head + 4);
    if (U32At(head) == kFourCcRiff && U32At(head + 8) == kAvix)
      WalkForm(at + 12, std::min(at + kChunkHeader + size, file_size_), /*first_form=*/false);
    at += kChunkHeader + size + (size & 1);
  }
  if (stream_number_ < 0) {
    Close();
    return false;
  }
  // The stream's chunks from the first way that gives a trusted, non-empty list.
  bool indexed = !super_index_.empty() && FromOpenDmlIndex() && !chunks_.empty();
  if (!indexed) {
    chunks_.clear();
    data_size_ = 0;
    indexed = idx1_offset_ >= 0 && FromIdx1() && !chunks_.empty();
    // "idx1" covers the first form only; later forms are walked.
    if (indexed)
      for (std::size_t i = first_form_movi; i < movi_.size(); ++i) WalkMovi(movi_[i].begin, movi_[i].end, 0);
  }
  if (!indexed) {
    chunks_.clear();
    data_size_ = 0;
    for (const Span& s : movi_) WalkMovi(s.begin, s.end, 0);
  }
  return true;
}

template <typename Visit>
void AviFile::ForEachChunk(std::int64_t begin, std::int64_t end, Visit visit) {
  std::int64_t at = begin;
  while (at <= end - kChunkHeader) {
    std::uint8_t h[12];
    if (!ReadAt(at, h, kChunkHeader)) return;
    const std::int64_t size = U32At(h + 4);
    ChunkAt c;
    c.id = U32At(h);
    c.payload = at + kChunkHeader;
    c.end = std::min(c.payload + size, end);
    c.whole = c.end == c.payload + size;
    if (c.id == kFourCcList && c.end - c.payload >= kFormType && ReadAt(c.payload, h + 8, 4))
      c.form = U32At(h + 8);
    if (!visit(c)) return;
    // Every step passes at least the header.
    at = c.payload + size + (size & 1);
  }
}

// Walks the chunks of a "RIFF" form between `begin` and `end`: the header
// list, the "movi" lists and (in the first form) "idx1".
void AviFile::WalkForm(std::int64_t begin, std::int64_t end, bool first_form) {
  ForEachChunk(begin, end, [&](const ChunkAt& c) {
    if (c.form == kHdrl && first_form && stream_number_ < 0) {
      ParseHeaderList(c.payload + kFormType, c.end);
    } else if (c.form == kMovi) {
      movi_.push_back({c.payload + kFormType, c.end});
    } else if (c.id == kIdx1 && first_form && c.whole) {
      idx1_offset_ = c.payload;
      idx1_size_ = static_cast<std::uint32_t>(c.end - c.payload);
    }
    return true;
  });
}

// Finds the first "strl" list that describes an audio stream, and whether
// any list describes a video stream.
void AviFile::ParseHeaderList(std::int64_t begin, std::int64_t end) {
  int number = 0;
  ForEachChunk(begin, end, [&](const ChunkAt& c) {
    if (c.form != kStrl) return true;
    std::uint32_t type = 0;
    if (ParseStreamList(c.payload + kFormType, c.end, stream_number_ < 0, &type)) stream_number_ = number;
    if (type == kVids) has_video_ = true;
    return ++number < kMaxStreams;
  });
}

// Reads one "strl" list: its stream type into *type (0 without a header);
// with `keep`, true (keeping its header, format and index) when it describes
// an audio stream with a usable format.
bool AviFile::ParseStreamList(std::int64_t begin, std::int64_t end, bool keep, std::uint32_t* type) {
  AviStreamHeader header;
  bool have_header = false;
  std::vector<std::uint8_t> format;
  std::vector<std::uint8_t> index;
  // Reads up to `cap` bytes of a chunk's payload into *out.
  auto take = [this](const ChunkAt& c, std::int64_t cap, std::vector<std::uint8_t>* out) {
    out->resize(static_cast<std::size_t>(std::min(c.end - c.payload, cap)));
    if (!ReadAt(c.payload, out->data(), static_cast<std::int64_t>(out->size()))) out->clear();
  };
  ForEachChunk(begin, end, [&](const ChunkAt& c) {
    const std::int64_t held = c.end - c.payload;
    if (c.id == kStrh && !have_header && held >= kStreamHeaderSize) {
      std::uint8_t b[kStreamHeaderSize];
      if (!ReadAt(c.payload, b, kStreamHeaderSize)) return false;
      ByteReader r(b, sizeof b);
      header.type = r.U32le();
      header.handler = r.U32le();
      header.flags = r.U32le();
      r.Skip(4);  // wPriority, wLanguage
      header.initial_frames = r.U32le();
      header.scale = r.U32le();
      header.rate = r.U32le();
      header.start = r.U32le();
      header.length = r.U32le();
      header.suggested_buffer_size = r.U32le();
      header.quality = r.U32le();
      header.sample_size = r.U32le();
      have_header = r.ok();
    } else if (c.id == kStrf && format.empty() && held >= kMinFormatSize) {
      take(c, kMaxFormatSize, &format);
    } else if (c.id == kIndx && index.empty() && held >= kIndexHeader) {
      take(c, kMaxSuperIndex, &index);
    }
    return true;
  });
  if (have_header) *type = header.type;
  if (!keep || !have_header || header.type != kAuds || format.empty()) return false;
  header_ = header;
  format_ = std::move(format);
  super_index_ = std::move(index);
  return true;
}

bool AviFile::IsAudioChunk(std::uint32_t id) const {
  const int tens = static_cast<int>(id & 0xFF) - '0';
  const int units = static_cast<int>((id >> 8) & 0xFF) - '0';
  return tens == stream_number_ / 10 && units == stream_number_ % 10 &&
         ((id >> 16) & 0xFF) == 'w' && (id >> 24) == 'b';
}

bool AviFile::InsideMovi(std::int64_t offset, std::int64_t size) const {
  for (const Span& s : movi_)
    if (offset >= s.begin && offset <= s.end && size <= s.end - offset) return true;
  return false;
}

bool AviFile::AddChunk(std::int64_t file_offset, std::uint32_t size) {
  if (size == 0) return true;
  std::int64_t end;
  if (!CheckedAdd(data_size_, std::int64_t{size}, &end)) return false;
  chunks_.push_back({file_offset, data_size_, size});
  data_size_ = end;
  return true;
}

// The stream's OpenDML super index: each entry names an "ix##" standard index
// of one part of the file. The parts come in file order without overlapping,
// so no index chunk is counted twice.
bool AviFile::FromOpenDmlIndex() {
  ByteReader r(super_index_);
  const std::uint16_t longs_per_entry = r.U16le();
  r.U8();  // sub-type
  const std::uint8_t type = r.U8();
  const std::uint32_t entries = r.U32le();
  const std::uint32_t chunk_id = r.U32le();
  r.Skip(12);
  if (!r || longs_per_entry != 4 || type != kIndexOfIndexes || !IsAudioChunk(chunk_id) ||
      entries > r.remaining() / static_cast<std::size_t>(kSuperEntry))
    return false;
  std::int64_t next = 0;  // where the next part's index may start
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t offset = r.U64le();
    r.U32le();  // size of the "ix##" chunk: its own header says it
    r.U32le();  // duration
    if (offset < static_cast<std::uint64_t>(next) || offset > static_cast<std::uint64_t>(file_size_) ||
        !FromStandardIndex(static_cast<std::int64_t>(offset), &next))
      return false;
  }
  return true;
}

// One "ix##" chunk, its header at `offset`; *end receives its end.
bool AviFile::FromStandardIndex(std::int64_t offset, std::int64_t* end) {
  std::uint8_t h[kChunkHeader + kIndexHeader];
  if (!ReadAt(offset, h, sizeof h)) return false;
  ByteReader r(h, sizeof h);
  r.U32le();  // "ix##"
  const std::int64_t payload = r.U32le();
  const std::uint16_t longs_per_entry = r.U16le();
  r.U8();  // sub-type
  const std::uint8_t type = r.U8();
  const std::uint32_t entries = r.U32le();
  const std::uint32_t chunk_id = r.U32le();
  const std::uint64_t base = r.U64le();
  if (longs_per_entry != 2 || type != kIndexOfChunks || !IsAudioChunk(chunk_id) ||
      payload < kIndexHeader || payload > file_size_ - offset - kChunkHeader ||
      entries > (payload - kIndexHeader) / kStandardEntry ||
      base > static_cast<std::uint64_t>(file_size_))
    return false;
  *end = offset + kChunkHeader + payload;
  std::int64_t at = offset + static_cast<std::int64_t>(sizeof h);
  for (std::uint32_t i = 0; i < entries; ++i, at += kStandardEntry) {
    std::uint8_t e[kStandardEntry];
    if (!ReadAt(at, e, kStandardEntry)) return false;
    // Entries point at the payload of their chunk.
    const std::int64_t data = static_cast<std::int64_t>(base) + U32At(e);
    const std::uint32_t length = U32At(e + 4) & kEntrySizeMask;
    if (!InsideMovi(data, length) || !AddChunk(data, length)) return false;
  }
  return true;
}

// The "idx1" index: offsets from the "movi" identifier of the first form (or,
// as some writers store them, from the start of the file); which one is told
// by the chunk header found there for the first entry of the stream.
bool AviFile::FromIdx1() {
  if (movi_.empty()) return false;
  const std::int64_t count = idx1_size_ / kIdx1Entry;
  std::int64_t base = -1;
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint8_t e[kIdx1Entry];
    if (!ReadAt(idx1_offset_ + i * kIdx1Entry, e, kIdx1Entry)) return false;
    const std::uint32_t id = U32At(e);
    if (!IsAudioChunk(id)) continue;
    const std::int64_t offset = U32At(e + 8);
    const std::int64_t length = U32At(e + 12);
    if (base < 0) {
      for (std::int64_t candidate : {movi_.front().begin - kFormType, std::int64_t{0}}) {
        std::uint8_t h[4];
        if (ReadAt(candidate + offset, h, 4) && U32At(h) == id) {
          base = candidate;
          break;
        }
      }
      if (base < 0) return false;
    }
    const std::int64_t data = base + offset + kChunkHeader;
    if (!InsideMovi(data - kChunkHeader, kChunkHeader + length) ||
        !AddChunk(data, static_cast<std::uint32_t>(length)))
      return false;
  }
  return true;
}

// Collects the stream's chunks from a "movi" list (or a "rec " list in it)
// in file order; a chunk that passes the list's end is cut there.
void AviFile::WalkMovi(std::int64_t begin, std::int64_t end, int depth) {
  ForEachChunk(begin, end, [&](const ChunkAt& c) {
    if (c.form == kRec && depth < kMaxRecDepth) WalkMovi(c.payload + kFormType, c.end, depth + 1);
    if (c.id != kFourCcList && IsAudioChunk(c.id))
      return AddChunk(c.payload, static_cast<std::uint32_t>(c.end - c.payload));
    return true;
  });
}

std::int64_t AviFile::sample_count() const {
  if (header_.sample_size == 0) return chunk_count();
  return data_size_ / header_.sample_size;
}

std::int64_t AviFile::FindSample(std::int64_t sample) const {
  return sample >= 0 && sample < sample_count() ? sample : -1;
}

std::int64_t AviFile::Read(std::int64_t offset, void* buffer, std::int64_t size) {
  if (offset < 0 || size < 0 || !is_open()) return -1;
  if (offset >= data_size_ || size == 0) return 0;
  // The chunk holding `offset`: the last one starting at or before it.
  auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                             [](std::int64_t o, const Chunk& c) { return o < c.stream_offset; });
  --it;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  for (; it != chunks_.end() && done < size; ++it) {
    const std::int64_t inner = offset + done - it->stream_offset;
    const std::int64_t take = std::min<std::int64_t>(it->size - inner, size - done);
    if (!ReadAt(it->file_offset + inner, out + done, take)) return done > 0 ? done : -1;
    done += take;
  }
  return done;
}

}  // namespace velmora3::platform
