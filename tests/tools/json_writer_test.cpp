// The command's JSON writer, held against nlohmann's serializer (indent 2,
// UTF-8 kept, malformed bytes replaced), which printed the same documents
// before it.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::cli {
namespace {

std::string Nlohmann(const nlohmann::json& j) {
  // Without the replace handler dump throws on malformed UTF-8, and there would be no text to
  // compare.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// AppendEscaped adds no surrounding quotes, so the comparisons with a whole serialized string add
// them.
std::string Escaped(std::string_view text) {
  std::string out;
  JsonWriter::AppendEscaped(text, &out);
  return out;
}

std::string Number(double value) {
  std::string out;
  JsonWriter::AppendDouble(value, &out);
  return out;
}

// Each case is held against a literal as well as the library, so a change in the library's output
// can be told from one in the writer. The number of U+FFFD matters: E2 82 before "x" is a valid
// beginning and gives one, while E0 80 80 gives three, because 80 may not follow E0 and each byte
// is rejected alone.
TEST(JsonWriter, EscapesAsTheEarlierSerializer) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"plain", "plain"},
      {"\"quoted\" \\ /", "\\\"quoted\\\" \\\\ /"},
      {std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\b\t\n\f\r\x0b", "\\b\\t\\n\\f\\r\\u000b"},
      {"\x7f", "\x7f"},                                       // DEL is not a control character for JSON
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"\xEF\xBF\xBD", fffd},                                 // U+FFFD itself
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\x80\x80", fffd + fffd},                              // stray continuation bytes
      {"\xC0\xAF", fffd + fffd},                              // overlong: the lead cannot start a sequence
      {"\xE0\x80\x80", fffd + fffd + fffd},                   // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},                   // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},        // past U+10FFFF
      {"\xE2\x82" "x", fffd + "x"},                           // cut by another character
      {"\xE2\x82", fffd},                                     // cut by the end
      {"\xF0\x9F\x8E", fffd},
      {"\xE2\x82\"", fffd + "\\\""},                          // the breaking byte is read again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Escaped(c.in), c.out);
    EXPECT_EQ("\"" + Escaped(c.in) + "\"", Nlohmann(c.in));
  }
}

// Every string of up to three bytes over the bytes where UTF-8's rules
// change, and random longer ones.
TEST(JsonWriter, EscapesEveryShortStringAsTheEarlierSerializer) {
  // The values sit on both sides of each limit: C2 is the lowest valid lead byte and F4 the
  // highest, and the second byte must be at least A0 after E0, at most 9F after ED, at least 90
  // after F0 and at most 8F after F4.
  const unsigned char edges[] = {0x00, 0x1F, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs{""};
  for (std::size_t length = 1; length <= 3; ++length) {
    // Collected apart, since growing inputs inside the loop over it would invalidate the
    // iteration. The 25 edge bytes give 1 + 25 + 625 + 15625 = 16276 strings.
    std::vector<std::string> longer;
    for (const std::string& s : inputs)
      if (s.size() == length - 1)
        for (unsigned char b : edges) longer.push_back(s + static_cast<char>(b));
    inputs.insert(inputs.end(), longer.begin(), longer.end());
  }
  // The fixed seed repeats the same strings on every run. Their 1 to 12 bytes leave room for whole
  // four-byte sequences, which the exhaustive part is too short to hold.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string s(1 + random() % 12, '\0');
    for (char& c : s) c = static_cast<char>(edges[random() % sizeof edges]);
    inputs.push_back(s);
  }
  for (const std::string& s : inputs)
    ASSERT_EQ("\"" + Escaped(s) + "\"", Nlohmann(s)) << testing::PrintToString(s);
}

// The literals pin where the notation changes: 1e14 is written out with ".0" but 1e15 takes an
// exponent, and 0.0001 stays plain while 2.5e-5 does not. Values JSON has no number for become
// null.
TEST(JsonWriter, FormatsDoublesAsTheEarlierSerializer) {
  struct Case {
    double in;
    const char* out;
  } const cases[] = {
      {0.1, "0.1"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {44100.0, "44100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1e+15"},
      {1e14, "100000000000000.0"},
      {0.0001, "0.0001"},
      {2.5e-5, "2.5e-05"},
      {1.0 / 3, "0.3333333333333333"},
      {5.5124653739612187, "5.512465373961219"},
      {-8.4816206987030405e+18, "-8.481620698703041e+18"},  // not the shortest digits, as before
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Number(c.in), c.out);
    EXPECT_EQ(Number(c.in), Nlohmann(c.in));
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, not random values, spread the test over all exponents and both signs,
    // and reach denormals, infinities and NaNs as well. The bits are printed on failure so that
    // the exact value can be rebuilt.
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    ASSERT_EQ(Number(v), Nlohmann(v)) << bits;
  }
}

// nlohmann's default object sorts its keys, while the writer is fed them in call order, so keys
// added here must stay in alphabetical order for the texts to match.
TEST(JsonWriter, LaysOutDocumentsAsTheEarlierSerializer) {
  std::string text;
  JsonWriter w(&text);
  w.BeginArray();
  w.BeginObject();
  w.Key("a"), w.Int(-3);
  w.Key("b"), w.Unsigned(4294967295u);
  w.Key("c"), w.BeginArray(), w.EndArray();
  w.Key("d"), w.BeginObject(), w.EndObject();
  w.Key("e"), w.Null();
  w.Key("f"), w.BeginArray();
  w.BeginObject(), w.Key("x"), w.String("y"), w.EndObject();
  w.Double(0.5);
  w.EndArray();
  w.EndObject();
  w.BeginObject(), w.EndObject();
  w.EndArray();
  // The outer arrays are named explicitly because a braced list whose elements are all pairs
  // starting with a string becomes an object, as {{"x", "y"}} does here.
  const nlohmann::json expected = nlohmann::json::array(
      {{{"a", -3}, {"b", 4294967295u}, {"c", nlohmann::json::array()}, {"d", nlohmann::json::object()},
        {"e", nullptr}, {"f", nlohmann::json::array({{{"x", "y"}}, 0.5})}},
       nlohmann::json::object()});
  EXPECT_EQ(text, Nlohmann(expected));

  std::string empty;
  JsonWriter e(&empty);
  e.BeginArray(), e.EndArray();
  EXPECT_EQ(empty, "[]");

  // Deeper than the indents the writer keeps ready.
  std::string deep;
  JsonWriter d(&deep);
  nlohmann::json nested = 1;
  // Each round wraps the previous value, so the innermost array is [1, 0] and the outermost ends
  // in 39.
  for (int i = 0; i < 40; ++i) d.BeginArray(), nested = nlohmann::json::array({nested, i});
  d.Int(1);
  // The writer closes from the inside out, so the numbers must rise as i falls: i = 39 writes 0
  // into the innermost array and i = 0 writes 39 into the outermost.
  for (int i = 39; i >= 0; --i) d.Int(40 - 1 - i), d.EndArray();
  EXPECT_EQ(deep, Nlohmann(nested));
}

}  // namespace
}  // namespace velmora::cli
