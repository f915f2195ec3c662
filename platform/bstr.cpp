// Automation strings: UTF-16 text with a 32-bit byte-length prefix and a NUL
// terminator, allocated here and freed with SysFreeString.
#include <cstdlib>
#include <cstring>
#include <limits>

#include <velmora3/runtime.h>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Longest string in characters whose byte length still fits the 32-bit prefix.
constexpr UINT kMaxChars = (std::numeric_limits<std::uint32_t>::max() - 2) / sizeof(OLECHAR);

BSTR Allocate(UINT bytes) {
  // Prefix, the bytes, then a two-byte terminator; the block stays 4-aligned.
  auto* block = static_cast<std::uint8_t*>(std::malloc(kPrefix + std::size_t{bytes} + 2));
  if (!block) return nullptr;
  std::uint32_t len = bytes;
  std::memcpy(block, &len, kPrefix);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

std::size_t Length(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxChars) return nullptr;
  BSTR s = Allocate(length * sizeof(OLECHAR));
  if (!s) return nullptr;
  if (text) std::memcpy(s, text, std::size_t{length} * sizeof(OLECHAR));
  else std::memset(s, 0, std::size_t{length} * sizeof(OLECHAR));
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::size_t n = Length(text);
  if (n > kMaxChars) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
  if (length > std::numeric_limits<std::uint32_t>::max() - 2) return nullptr;
  BSTR s = Allocate(length);
  if (!s) return nullptr;
  if (bytes) std::memcpy(s, bytes, length);
  else std::memset(s, 0, length);
  return s;
}

int SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR s = SysAllocString(text);
  if (text && !s) return FALSE;
  SysFreeString(*target);
  *target = s;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<std::uint8_t*>(text) - kPrefix, kPrefix);
  return len;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

}  // extern "C"
