// Appends little- and big-endian values to a growing byte vector, and patches
// values at earlier offsets (sizes known only at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora3 {

// Writes through one pointer, which leads either to the writer's own vector or to one the caller
// passes in and must keep alive. Bytes go after whatever that vector already holds, so size() and
// patch offsets count from its start, not from the writer's first byte. For a size known late,
// note size(), append a placeholder and patch it at the noted offset.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::vector<std::uint8_t>* out) : out_(out) {}

  std::vector<std::uint8_t>& bytes() { return *out_; }
  std::size_t size() const { return out_->size(); }

  void U8(std::uint8_t v) { out_->push_back(v); }
  void U16le(std::uint16_t v) { Le(v, 2); }
  void U24le(std::uint32_t v) { Le(v, 3); }
  void U32le(std::uint32_t v) { Le(v, 4); }
  void U64le(std::uint64_t v) { Le(v, 8); }
  void U16be(std::uint16_t v) { Be(v, 2); }
  void U24be(std::uint32_t v) { Be(v, 3); }
  void U32be(std::uint32_t v) { Be(v, 4); }
  void U64be(std::uint64_t v) { Be(v, 8); }
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    // The source must not lie inside the target vector: insert forbids a range from its own
    // container.
    out_->insert(out_->end(), b, b + n);
  }
  void Text(std::string_view s) { Bytes(s.data(), s.size()); }
  void Zeros(std::size_t n) { out_->insert(out_->end(), n, 0); }

  // Overwrites bytes already written; offsets past the end are ignored.
  void PatchU32le(std::size_t at, std::uint32_t v) { Patch(at, v, 4, false); }
  void PatchU32be(std::size_t at, std::uint32_t v) { Patch(at, v, 4, true); }
  void PatchU16le(std::size_t at, std::uint16_t v) { Patch(at, v, 2, false); }
  void PatchU16be(std::size_t at, std::uint16_t v) { Patch(at, v, 2, true); }

 private:
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Be(std::uint64_t v, int n) {
    // Highest byte first: 0x1234 with n = 2 appends 0x12, then 0x34.
    for (int i = n - 1; i >= 0; --i) out_->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Patch(std::size_t at, std::uint64_t v, int n, bool big) {
    // A patch is never partial: with 10 bytes held, four fit at offset 6, but at 7 nothing
    // changes.
    if (at + n > out_->size()) return;
    for (int i = 0; i < n; ++i) {
      int shift = big ? 8 * (n - 1 - i) : 8 * i;
      (*out_)[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
  }

  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* out_ = &own_;
};

}  // namespace velmora3
