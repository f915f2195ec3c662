// A JSON document written straight into a string, laid out as `velmora`
// prints every document: two spaces of indent per level, `"key": value`, empty
// objects and arrays as `{}` and `[]`. Strings keep UTF-8 as it stands and
// escape only what JSON requires (quote, backslash, U+0000..U+001F); each
// malformed UTF-8 sequence prints as one U+FFFD. Doubles print in their
// shortest round-trip form as "0.1", "44100.0" or "1e-07"; NaN and the
// infinities print as null.
//
// The writer does not sort or deduplicate keys: callers give an object's keys
// in byte order, once each. Nesting is the caller's to balance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::cli {

class JsonWriter {
 public:
  // Appends to *out, which must outlive the writer.
  explicit JsonWriter(std::string* out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The next member's key; its value follows.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Int(std::int64_t value);
  void Unsigned(std::uint64_t value);
  void Double(double value);
  void Null();

  // `text` as a JSON string body (no quotes), appended to *out.
  static void AppendEscaped(std::string_view text, std::string* out);
  // `value` as a JSON number (or null), appended to *out.
  static void AppendDouble(double value, std::string* out);

 private:
  void Open(char bracket);
  void Close(char bracket);
  // Starts a value: a comma and a new line inside an array, nothing after a key.
  void BeforeValue();
  void Indent();
  void NewLine(bool comma);

  std::string* out_;
  int depth_ = 0;
  bool empty_ = true;       // nothing written yet inside the innermost container
  bool after_key_ = false;  // a key was written and its value has not been
};

}  // namespace velmora::cli
