// CMovFileRaw is the file under CMovFile: one platform file opened for reading
// or writing, with the atom-level operations of the QuickTime family (header
// walk inside a parent, skip, the small fixed-layout header atoms, reads and
// writes with per-element byte-order reversal, and atoms written with a
// placeholder size that FinishAtom patches).
//   CMovFileRaw raw;
//   raw.Open(path, kOpenRead, 0);
//   MovAtomHeader top;
//   while (raw.ReadAtomHeader(&top, nullptr)) { ...; raw.SkipAtom(top); }
//
// Sizes and offsets are 64-bit: a 64-bit atom size is honoured whole, so
// files past 4 GiB walk correctly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/container_access.h"
#include "platform/file.h"

namespace velmora3 {

// An atom type as the number its four bytes form read big-endian:
// MovType("moov").
constexpr std::uint32_t MovType(const char (&t)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}
// The four characters of a type, in file order.
std::string MovTypeText(std::uint32_t type);

// Size 32-bit big-endian (header included), type 4 bytes, and for size 1 a
// 64-bit size.
inline constexpr std::uint64_t kMovAtomHeaderSize = 8;
inline constexpr std::uint64_t kMovLargeAtomHeaderSize = 16;

struct MovAtomHeader {
  std::uint64_t size = 0;         // whole atom, header included, after the rules of ReadAtomHeader
  std::uint32_t type = 0;         // MovType of the four type bytes
  std::uint64_t largeSize = 0;    // the 64-bit size when the atom has one, else 0
  std::uint64_t start = 0;        // file offset of the first header byte
  std::uint64_t dataStart = 0;    // file offset of the first payload byte
  std::uint64_t payloadSize = 0;  // size minus the header

  std::uint64_t end() const { return start + size; }
};

// The fields CMovFile takes from the fixed-layout header atoms ("mvhd",
// "tkhd", "mdhd", "hdlr"); fields an atom does not have stay 0.
struct MovAtomRecord {
  MovAtomHeader header;
  std::uint8_t version = 0;
  std::uint32_t timeScale = 0;   // "mvhd", "mdhd"
  std::uint64_t duration = 0;    // "mvhd", "tkhd", "mdhd"
  std::uint32_t trackId = 0;     // "tkhd"
  std::uint32_t subtype = 0;     // "hdlr" component subtype
};

class CMovFileRaw {
 public:
  CMovFileRaw() = default;
  virtual ~CMovFileRaw();  // Close()
  CMovFileRaw(const CMovFileRaw&) = delete;
  CMovFileRaw& operator=(const CMovFileRaw&) = delete;

  // access_mode kOpenRead (with a sequential hint), kOpenReadWrite or
  // kOpenCreate (create or truncate). share_mode 0x10 lets other openers
  // write only; 0, 0x20, 0x30, 0x40 let them read and write. An open file is
  // closed first; on success the position is 0.
  bool Open(const std::string& path, int access_mode, int share_mode);
  // False when the system reports an error closing the file; true when
  // nothing is open.
  bool Close();
  bool is_open() const { return file_.is_open(); }
  // True once a write since Open has put fewer bytes than it was given (a
  // full disk): the file is then incomplete whatever follows.
  bool write_failed() const { return write_failed_; }

  // Reads the header at the position. Fails when nothing is open for reading,
  // when the position has reached the end of `parent` (or of the file), when
  // fewer than 8 (16) header bytes arrive, and for an atom smaller than its
  // own header, whose end could not be found (the walk of its level stops).
  // Size 0 means "to the end of the file" (of the parent, for a child). A
  // size past the end of the parent or of the file is cut to it, so no walk
  // ever leaves its parent.
  bool ReadAtomHeader(MovAtomHeader* atom, const MovAtomHeader* parent);
  // Seeks to the end of the atom.
  bool SkipAtom(const MovAtomHeader& atom);
  // Reads a header atom's fields (versions 0 and 1) and leaves the position at
  // its end.
  bool ReadAtomRecord(const MovAtomHeader& atom, MovAtomRecord* record);
  // The payload of an atom, at most `cap` bytes of it, into *out; the position
  // is left at the atom's end. False when it could not be read whole (up to
  // the cap).
  bool ReadPayload(const MovAtomHeader& atom, std::uint64_t cap, std::vector<std::uint8_t>* out);

  // Bytes read at the position (short at the end of the file, 0 on error or
  // when closed). swap_width >= 2 reverses the bytes of every complete
  // element of that width (big-endian samples to little-endian).
  std::int64_t Read(void* buffer, std::int64_t size, unsigned swap_width);
  // Bytes written at the position, with the same reversal (done on a copy);
  // 0 when the write failed, the position then staying where it was.
  std::int64_t Write(const void* buffer, std::int64_t size, unsigned swap_width);
  bool WriteU32be(std::uint32_t value);
  bool WriteU16be(std::uint16_t value);

  bool Seek(std::uint64_t offset);
  std::uint64_t Tell() const { return position_; }

  // Writing: BeginAtom writes a header with size 0 at the position;
  // FinishAtom writes the size from the current position back into it.
  // Inner atoms are finished first.
  bool BeginAtom(MovAtomHeader* atom, std::uint32_t type);
  bool FinishAtom(MovAtomHeader* atom);

  std::uint64_t file_size() const { return file_size_; }
  std::uint64_t position() const { return position_; }
  int access_mode() const { return access_mode_; }

 private:
  // Atom headers of a file opened for reading come from a window read ahead
  // of them, so a walk over many small atoms costs one read per window. The
  // first window of an open is small: a probe that refuses a file of another
  // kind reads a header or two.
  static constexpr std::size_t kWindowSize = 16384;
  static constexpr std::size_t kFirstWindowSize = 512;

  bool ReadHeaderBytes(std::uint8_t* out, std::size_t n);
  bool CanRead() const { return file_.is_open() && (access_mode_ == kOpenRead || access_mode_ == kOpenReadWrite); }

  platform::File file_;
  std::uint64_t file_size_ = 0;
  std::uint64_t position_ = 0;
  int access_mode_ = 0;
  std::unique_ptr<std::uint8_t[]> window_;  // kWindowSize bytes, once allocated
  std::size_t window_size_ = 0;             // file bytes in it, from window_start_
  std::size_t windows_read_ = 0;            // since the open
  std::uint64_t window_start_ = 0;
  bool synced_ = true;  // the platform file's position is position_
  bool write_failed_ = false;
  std::vector<std::uint8_t> swapped_;  // reversed copy of a written block
};

}  // namespace velmora3
