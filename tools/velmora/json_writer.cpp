#include "json_writer.h"

#include <charconv>
#include <cmath>

// The digits of doubles come from the Grisu2 conversion nlohmann's serializer
// uses, which is not always the shortest (std::to_chars gives other digits
// for about one double in a thousand): every document stays as earlier
// versions of the command printed it.
#include <nlohmann/json.hpp>

namespace velmora::cli {
namespace {

// What may follow a byte that starts a UTF-8 sequence: the number of further
// bytes and the range of the first of them (the others are 0x80..0xBF).
// Ranges exclude overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  int more;  // -1: the byte cannot start a sequence
  unsigned char low, high;
};

Lead LeadOf(unsigned char c) {
  if (c < 0xC2) return {-1, 0, 0};  // continuation bytes and overlong two-byte leads
  if (c < 0xE0) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c < 0xF0) return {2, 0x80, 0xBF};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c < 0xF4) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendAscii(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\b': out->append("\\b"); return;
    case '\t': out->append("\\t"); return;
    case '\n': out->append("\\n"); return;
    case '\f': out->append("\\f"); return;
    case '\r': out->append("\\r"); return;
    default: break;
  }
  if (c < 0x20) {
    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out->append(escaped, sizeof escaped);
  } else {
    out->push_back(static_cast<char>(c));
  }
}

}  // namespace

// A malformed sequence ends at the first byte that cannot continue it; that
// byte is then read again as the start of the next one, so each maximal
// malformed part becomes one U+FFFD.
void JsonWriter::AppendEscaped(std::string_view text, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII but the quote and the backslash goes out as it stands.
    std::size_t plain = i;
    while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"' && s[plain] != '\\') ++plain;
    out->append(text.data() + i, plain - i);
    i = plain;
    if (i == n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      AppendAscii(c, out);
      ++i;
      continue;
    }
    const Lead lead = LeadOf(c);
    if (lead.more < 0) {
      out->append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < lead.more; ++k, ++j) {
      const unsigned char low = k == 0 ? lead.low : 0x80, high = k == 0 ? lead.high : 0xBF;
      if (j >= n || s[j] < low || s[j] > high) {
        whole = false;
        break;
      }
    }
    if (whole) out->append(text.data() + i, j - i);
    else out->append(kReplacement);
    i = j;  // past the sequence, or at the byte that broke it
  }
}

void JsonWriter::AppendDouble(double value, std::string* out) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char digits[64];
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, static_cast<std::size_t>(end - digits));
}

void JsonWriter::Indent() { NewLine(false); }

// A comma when asked, the line break and the indent, in one append where the
// depth allows.
void JsonWriter::NewLine(bool comma) {
  static constexpr char kBreak[] = ",\n                                                                ";
  const std::size_t indent = static_cast<std::size_t>(depth_) * 2;
  if (indent + 2 < sizeof kBreak) {
    out_->append(kBreak + (comma ? 0 : 1), indent + (comma ? 2 : 1));
    return;
  }
  if (comma) out_->push_back(',');
  out_->push_back('\n');
  out_->append(indent, ' ');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  NewLine(!empty_);
  empty_ = false;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_->push_back(bracket);
  ++depth_;
  empty_ = true;
}

void JsonWriter::Close(char bracket) {
  --depth_;
  if (!empty_) Indent();
  out_->push_back(bracket);
  empty_ = false;
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_->push_back('"');
  AppendEscaped(key, out_);
  out_->append("\": ");
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_->push_back('"');
  AppendEscaped(text, out_);
  out_->push_back('"');
}

void JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  char digits[24];
  out_->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::Unsigned(std::uint64_t value) {
  BeforeValue();
  char digits[24];
  out_->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::Double(double value) {
  BeforeValue();
  AppendDouble(value, out_);
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

}  // namespace velmora::cli
