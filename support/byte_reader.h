// Bounds-checked reading of little- and big-endian values from a byte buffer.
// A read past the end yields 0 and puts the reader in the failed state, which
// stays until Reset(); test it once after a group of reads:
//   ByteReader r(buf, len); uint16_t tag = r.U16le(); if (!r) return false;
// The reader never owns the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmora3 {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}
  explicit ByteReader(const std::vector<std::uint8_t>& v) : ByteReader(v.data(), v.size()) {}

  explicit operator bool() const { return ok_; }
  bool ok() const { return ok_; }
  std::size_t size() const { return size_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }
  const std::uint8_t* data() const { return data_; }
  const std::uint8_t* current() const { return data_ + pos_; }

  // Moves to an absolute offset; past the end fails and leaves the position.
  bool Seek(std::size_t pos) {
    if (pos > size_) return Fail();
    pos_ = pos;
    return true;
  }
  bool Skip(std::size_t n) {
    if (n > remaining()) return Fail();
    pos_ += n;
    return true;
  }
  // Copies n bytes out; fails (copying nothing) when fewer remain.
  bool Read(void* out, std::size_t n) {
    if (n > remaining()) return Fail();
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // Returns a pointer to the next n bytes and skips them, or nullptr.
  const std::uint8_t* Take(std::size_t n) {
    if (n > remaining()) {
      Fail();
      return nullptr;
    }
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  std::string String(std::size_t n) {
    const std::uint8_t* p = Take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }
  // Four bytes as a four-character code text.
  std::string FourCc() { return String(4); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16le() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U24le() { return static_cast<std::uint32_t>(Le(3)); }
  std::uint32_t U32le() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64le() { return Le(8); }
  std::uint16_t U16be() { return static_cast<std::uint16_t>(Be(2)); }
  std::uint32_t U24be() { return static_cast<std::uint32_t>(Be(3)); }
  std::uint32_t U32be() { return static_cast<std::uint32_t>(Be(4)); }
  std::uint64_t U64be() { return Be(8); }
  std::int16_t S16le() { return static_cast<std::int16_t>(U16le()); }
  std::int32_t S32le() { return static_cast<std::int32_t>(U32le()); }
  std::int16_t S16be() { return static_cast<std::int16_t>(U16be()); }
  std::int32_t S32be() { return static_cast<std::int32_t>(U32be()); }

  // Peeks without moving; 0 when out of range (does not fail the reader).
  std::uint8_t PeekU8(std::size_t offset = 0) const {
    return offset < remaining() ? data_[pos_ + offset] : 0;
  }

  void Reset() { ok_ = true; }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  std::uint64_t Le(std::size_t n) {
    if (n > remaining()) {
      Fail();
      pos_ = size_;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }
  std::uint64_t Be(std::size_t n) {
    if (n > remaining()) {
      Fail();
      pos_ = size_;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Reads bit fields most significant bit first (MPEG, AAC, AC-3 headers).
// Reading past the end yields zero bits and fails the reader.
class BitReader {
 public:
  BitReader(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), bits_(data ? size * 8 : 0) {}

  explicit operator bool() const { return ok_; }
  std::size_t bit_position() const { return pos_; }
  std::size_t bits_left() const { return bits_ - pos_; }

  // n from 0 to 32.
  std::uint32_t Bits(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      v <<= 1;
      if (pos_ >= bits_) {
        ok_ = false;
        continue;
      }
      v |= (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
      ++pos_;
    }
    return v;
  }
  bool Bit() { return Bits(1) != 0; }
  void SkipBits(std::size_t n) {
    if (n > bits_left()) {
      ok_ = false;
      pos_ = bits_;
    } else {
      pos_ += n;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t bits_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace velmora3
