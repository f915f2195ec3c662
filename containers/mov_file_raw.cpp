/*
 * Reads, writes and walks size-prefixed atoms over one platform file. A read walk takes headers
 * through a read-ahead window, while payloads go straight to the platform file; both advance
 * position_, the logical offset. In kOpenRead mode the platform file may stand elsewhere, which
 * synced_ records, and Read seeks before it uses the file. In the writing modes every Seek moves
 * the platform file at once, so Write needs no such check. An atom is written as a placeholder
 * header, then its payload, then a patch of the size.
 */
#include "containers/mov_file_raw.h"

#include <algorithm>
#include <cstring>

#include "support/byte_reader.h"

namespace velmora3 {

namespace {

// 0x10 lets other openers write but not read; every other value lets them
// read and write.
int RawShare(int share_mode) {
  return share_mode == 0x10 ? platform::kShareDenyRead : platform::kShareDenyNone;
}

// Reverses complete elements only; a shorter tail keeps its file order. With size 10 and width 4,
// bytes 0-3 and 4-7 are reversed and the last two stay as they are.
void Reverse(std::uint8_t* p, std::int64_t size, unsigned width) {
  if (width < 2) return;
  for (std::int64_t i = 0; i + width <= size; i += width) std::reverse(p + i, p + i + width);
}

// The largest header atom we interpret: "tkhd" version 1 is 92 bytes.
constexpr std::uint64_t kRecordBytes = 96;

}  // namespace

// Shifts of 24, 16, 8 and 0 bring each byte to the bottom and the cast drops the rest: 0x6D6F6F76
// gives "moov".
std::string MovTypeText(std::uint32_t type) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(type >> (24 - 8 * i));
  return s;
}

// The result of Close is lost here, so a caller that must know about a closing error calls Close
// itself.
CMovFileRaw::~CMovFileRaw() { Close(); }

bool CMovFileRaw::Open(const std::string& path, int access_mode, int share_mode) {
  // Comes before the mode check, so even a refused Open leaves the previous file closed.
  Close();
  if (access_mode < kOpenRead || access_mode > kOpenCreate) return false;
  if (!file_.Open(path, access_mode, RawShare(share_mode), access_mode == kOpenRead)) return false;
  std::int64_t size = file_.Size();
  if (size < 0) {
    file_.Close();
    return false;
  }
  // Taken once: writes do not update it, and the header walk uses it as its outer limit.
  file_size_ = static_cast<std::uint64_t>(size);
  position_ = 0;
  access_mode_ = access_mode;
  write_failed_ = false;
  return true;
}

bool CMovFileRaw::Close() {
  // write_failed_ is not reset below, so it can still be asked after closing; the next successful
  // Open clears it.
  const bool ok = file_.Close();
  file_size_ = 0;
  position_ = 0;
  access_mode_ = 0;
  window_size_ = 0;
  windows_read_ = 0;
  window_start_ = 0;
  synced_ = true;
  return ok;
}

bool CMovFileRaw::ReadAtomHeader(MovAtomHeader* atom, const MovAtomHeader* parent) {
  if (!CanRead()) return false;
  const std::uint64_t limit = parent ? std::min(parent->end(), file_size_) : file_size_;
  // The first test keeps the unsigned subtraction from wrapping when the position is already past
  // the limit.
  if (position_ >= limit || limit - position_ < kMovAtomHeaderSize) return false;
  MovAtomHeader a;
  a.start = position_;
  std::uint8_t head[16];
  if (!ReadHeaderBytes(head, 8)) return false;
  ByteReader r(head, 8);
  std::uint64_t size = r.U32be();
  a.type = r.U32be();
  std::uint64_t header = kMovAtomHeaderSize;
  if (size == 1) {
    // The longer header must itself fit in the parent before its second half is read.
    if (limit - a.start < kMovLargeAtomHeaderSize || !ReadHeaderBytes(head + 8, 8)) return false;
    ByteReader large(head + 8, 8);
    size = large.U64be();
    a.largeSize = size;
    header = kMovLargeAtomHeaderSize;
  } else if (size == 0) {
    size = limit - a.start;  // to the end of the file (of the parent)
  }
  // An atom smaller than its header has no findable end: its level stops here.
  if (size < header) return false;
  // Never past the parent or the file: a truncated atom ends where they end.
  if (size > limit - a.start) size = limit - a.start;
  // The size is now between header and limit - a.start, so the payload size cannot wrap. With the
  // limit at 1000, an atom at 900 that claims 500 bytes gets size 100, dataStart 908 and
  // payloadSize 92. largeSize keeps the uncut value.
  a.size = size;
  a.payloadSize = size - header;
  a.dataStart = a.start + header;
  *atom = a;
  return true;
}

bool CMovFileRaw::ReadHeaderBytes(std::uint8_t* out, std::size_t n) {
  // A file that can be written bypasses the window, whose bytes a Write could make stale.
  if (access_mode_ != kOpenRead) return Read(out, static_cast<std::int64_t>(n), 1) == static_cast<std::int64_t>(n);
  // Refills unless all n bytes lie in the window; the new window starts at the position, so a
  // header straddling the old end is read whole.
  if (position_ < window_start_ || position_ - window_start_ + n > window_size_) {
    if (!window_) window_.reset(new std::uint8_t[kWindowSize]);
    const std::size_t want = windows_read_++ == 0 ? kFirstWindowSize : kWindowSize;
    std::int64_t got = -1;
    if (position_ <= static_cast<std::uint64_t>(INT64_MAX) && file_.Seek(static_cast<std::int64_t>(position_)) >= 0)
      got = file_.Read(window_.get(), static_cast<std::int64_t>(want));
    // The platform file now stands after the window, not at position_.
    synced_ = false;
    window_start_ = position_;
    window_size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    // The position has not moved yet, so a short read here leaves it at the same bytes.
    if (n > window_size_) return false;
  }
  std::memcpy(out, window_.get() + (position_ - window_start_), n);
  position_ += n;
  synced_ = false;
  return true;
}

bool CMovFileRaw::SkipAtom(const MovAtomHeader& atom) {
  if (!CanRead()) return false;
  return Seek(atom.end());
}

bool CMovFileRaw::ReadPayload(const MovAtomHeader& atom, std::uint64_t cap, std::vector<std::uint8_t>* out) {
  if (!CanRead()) return false;
  // want can be 0 for an empty atom: Read then returns 0, which matches, and the call succeeds.
  std::uint64_t want = std::min(atom.payloadSize, cap);
  out->assign(static_cast<std::size_t>(want), 0);
  bool ok = Seek(atom.dataStart) &&
            Read(out->data(), static_cast<std::int64_t>(want), 1) == static_cast<std::int64_t>(want);
  // SkipAtom stands first so that the position reaches the atom's end even after a failed read.
  return SkipAtom(atom) && ok;
}

bool CMovFileRaw::ReadAtomRecord(const MovAtomHeader& atom, MovAtomRecord* record) {
  std::vector<std::uint8_t> p;
  if (!ReadPayload(atom, kRecordBytes, &p)) return false;
  MovAtomRecord rec;
  rec.header = atom;
  ByteReader r(p);
  rec.version = r.U8();
  r.Skip(3);  // flags
  const bool v1 = rec.version == 1;
  switch (atom.type) {
    case MovType("mvhd"):
    case MovType("mdhd"):
      // Version 1 stores both times in 8 bytes instead of 4, so timeScale lies at payload byte 20
      // rather than 12, and the duration after it widens too.
      r.Skip(v1 ? 16 : 8);  // creation and modification times
      rec.timeScale = r.U32be();
      rec.duration = v1 ? r.U64be() : r.U32be();
      break;
    case MovType("tkhd"):
      r.Skip(v1 ? 16 : 8);
      rec.trackId = r.U32be();
      r.Skip(4);  // reserved
      rec.duration = v1 ? r.U64be() : r.U32be();
      break;
    case MovType("hdlr"):
      r.Skip(4);  // component type
      rec.subtype = r.U32be();
      break;
    default:
      break;
  }
  // A payload too short for its fields leaves them 0.
  if (!r) {
    rec.timeScale = 0;
    rec.duration = 0;
    rec.subtype = 0;
    rec.trackId = 0;
  }
  *record = rec;
  return true;
}

std::int64_t CMovFileRaw::Read(void* buffer, std::int64_t size, unsigned swap_width) {
  if (!CanRead() || size <= 0) return 0;
  // Header reads and Seek move only position_; the platform file catches up here, once, before the
  // direct read.
  if (!synced_) {
    if (file_.Seek(static_cast<std::int64_t>(position_)) < 0) return 0;
    synced_ = true;
  }
  std::int64_t got = file_.Read(buffer, size);
  if (got <= 0) return 0;
  position_ += static_cast<std::uint64_t>(got);
  Reverse(static_cast<std::uint8_t*>(buffer), got, swap_width);
  return got;
}

std::int64_t CMovFileRaw::Write(const void* buffer, std::int64_t size, unsigned swap_width) {
  if (!file_.is_open() || access_mode_ < 2 || size <= 0) return 0;
  const void* from = buffer;
  if (swap_width >= 2) {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    // The caller's buffer is const, so the reversal works on a copy, held in a member whose
    // storage later writes can reuse.
    swapped_.assign(b, b + size);
    Reverse(swapped_.data(), size, swap_width);
    from = swapped_.data();
  }
  std::int64_t put = file_.Write(from, size);
  if (put != size) {
    write_failed_ = true;
    // Part of the block may have reached the file: the next write lands at
    // the position again.
    file_.Seek(static_cast<std::int64_t>(position_));
    return 0;
  }
  position_ += static_cast<std::uint64_t>(put);
  return put;
}

bool CMovFileRaw::WriteU32be(std::uint32_t value) {
  // Shifts fix the byte order whatever the host's is, and the width of 1 below keeps Write from
  // reversing it again.
  std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return Write(b, 4, 1) == 4;
}

bool CMovFileRaw::WriteU16be(std::uint16_t value) {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return Write(b, 2, 1) == 2;
}

bool CMovFileRaw::Seek(std::uint64_t offset) {
  if (!file_.is_open() || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (access_mode_ == kOpenRead) {
    // The platform file follows at the next read.
    position_ = offset;
    synced_ = false;
    return true;
  }
  std::int64_t at = file_.Seek(static_cast<std::int64_t>(offset));
  if (at < 0) return false;
  // Takes the offset the platform reports, so both positions agree and synced_ stays true in the
  // writing modes.
  position_ = static_cast<std::uint64_t>(at);
  return true;
}

bool CMovFileRaw::BeginAtom(MovAtomHeader* atom, std::uint32_t type) {
  MovAtomHeader a;
  a.start = position_;
  a.type = type;
  // The zero size holds the place of the four bytes FinishAtom overwrites; *atom is set only when
  // both writes succeed.
  if (!WriteU32be(0) || !WriteU32be(type)) return false;
  a.dataStart = a.start + kMovAtomHeaderSize;
  *atom = a;
  return true;
}

bool CMovFileRaw::FinishAtom(MovAtomHeader* atom) {
  // The current position is taken as the atom's end, so call this right after the last payload
  // byte. An atom begun at 100 with 20 payload bytes ends at 128: 28 is written at 100 and the
  // position returns to 128.
  const std::uint64_t end = position_;
  if (end < atom->dataStart) return false;
  atom->size = end - atom->start;
  atom->payloadSize = end - atom->dataStart;
  // Atoms past 4 GiB do not fit the 32-bit size; the writer refuses data
  // that would make one.
  if (atom->size > 0xFFFFFFFFu) return false;
  bool ok = Seek(atom->start) && WriteU32be(static_cast<std::uint32_t>(atom->size));
  // Seeks back even when the patch failed, so later writes do not land on the header.
  return Seek(end) && ok;
}

}  // namespace velmora3
