// The header-only helpers of include/velmora3/helpers.h and the C declarations
// of velmora3_c.h, held against the C++ interfaces and the dispatch descriptions.
#include <velmora3/helpers.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "platform/dispatch_desc.h"

namespace {

using velmora3::AudioArray;
using velmora3::AudioArrayView;
using velmora3::Bstr;

// SysStringLen counts UTF-16 units, so the length is checked against the u"" literal and not
// against the longer UTF-8 source. Going back through utf8() must give the very bytes that went
// in.
TEST(Helpers, Utf8AndBstrRoundTrip) {
  const std::string name = "Ünïcødé — ソング.wav";
  Bstr text(name);
  const std::u16string want = u"Ünïcødé — ソング.wav";
  ASSERT_EQ(SysStringLen(text), want.size());
  EXPECT_EQ(std::u16string(text.get(), SysStringLen(text)), want);
  EXPECT_EQ(text.utf8(), name);
  // Outside the basic plane one character takes two UTF-16 units, so four UTF-8 bytes become a
  // length of 2. Treating each unit as a character of its own on the way back would break the
  // pair.
  Bstr astral("\xF0\x9F\x8E\xB5");  // U+1F3B5, a surrogate pair
  ASSERT_EQ(SysStringLen(astral), 2u);
  EXPECT_EQ(astral.utf8(), "\xF0\x9F\x8E\xB5");
}

TEST(Helpers, InvalidUtf8BecomesReplacementCharacters) {
  // The number of U+FFFD is part of the expectation: a cut sequence gives one, but C0 AF gives two
  // and ED A0 80 three, because no byte there can validly follow the one before it. The literal
  // "\xFF" "b" is split so that the b is not read as another hex digit.
  const struct {
    const char* bytes;
    std::u16string want;
  } cases[] = {
      {"a\xC3", u"a\uFFFD"},                  // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xFF" "b", u"\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bstr text(c.bytes);
    EXPECT_EQ(std::u16string(text.get(), SysStringLen(text)), c.want);
  }
  // The other direction: a high surrogate with no partner becomes EF BF BD, which is U+FFFD in
  // UTF-8, and its neighbours survive. The array has no terminator, so the length is passed.
  const OLECHAR lone[] = {u'x', 0xD800, u'y'};
  EXPECT_EQ(Bstr::ToUtf8(lone, 3), "x\xEF\xBF\xBDy");
}

// Builds the one-dimensional byte array with lower bound 0 that stands for an audio block. The
// caller owns the result; the tests hand it to an AudioArray through out().
SAFEARRAY* Bytes(const std::vector<BYTE>& bytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(a->pvData, bytes.data(), bytes.size());
  return a;
}

TEST(Helpers, AudioArrayHeaderAndSpans) {
  // Little-endian WAVEFORMATEX, then extra bytes, then samples: tag 1, 2 channels, 44 AC 00 00 =
  // 44100, 10 B1 02 00 = 176400 bytes a second, block align 4, 16 bits, and an extra size of 2. AA
  // BB are those extra bytes, which leaves 8 of the 28 bytes as data.
  std::vector<BYTE> bytes = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 2, 0,
                             0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8};
  AudioArray array;
  *array.out() = Bytes(bytes);
  AudioArrayView v;
  ASSERT_TRUE(array.view(&v));
  EXPECT_EQ(v.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(v.format.nSamplesPerSec, 44100u);
  EXPECT_EQ(v.format.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(v.format.nBlockAlign, 4);
  EXPECT_EQ(v.extra_size, 2u);
  EXPECT_EQ(v.extra[1], 0xBB);
  EXPECT_EQ(v.data_size, 8u);
  EXPECT_EQ(v.data[0], 1);
  // The DWORD members would normally round the struct up to 20 bytes; it has to be packed to 18
  // for the extra bytes to begin right behind it, as they do in the array above.
  static_assert(sizeof(WAVEFORMATEX) == 18);

  // No whole header: empty, short, or extra data running past the end.
  for (auto broken : {std::vector<BYTE>{}, std::vector<BYTE>(17),
                      std::vector<BYTE>(bytes.begin(), bytes.begin() + 19)}) {
    // The sizes name the cases: 0 has nothing, 17 is one byte short of the header, and 19 has the
    // whole header but just one of the two extra bytes it announces.
    SCOPED_TRACE(broken.size());
    *array.out() = Bytes(broken);
    EXPECT_FALSE(array.view(&v));
    EXPECT_EQ(array.data_size(), 0u);
  }
  EXPECT_EQ(Velmora3ParseAudioArray(nullptr, &v), 0);
}

TEST(Helpers, VariantToInt64ReadsEveryIntegerType) {
  // Too large for 32 bits, so a conversion that passes through a LONG anywhere gives a wrong
  // number in the 64-bit and by-reference rows.
  LONGLONG big = 5'000'000'000LL;
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I8;
  inner.llVal = big;
  struct Case {
    VARTYPE vt;
    // The lambdas capture nothing and so convert to a plain function pointer; that is why the
    // by-reference targets, big and inner, come in as arguments. The rows also fix two
    // conversions: VT_UI4 0xFFFFFFFF is 4294967295 and not -1, and 2.9 is cut to 2.
    void (*fill)(VARIANT&, LONGLONG*, VARIANT*);
    LONGLONG want;
    bool ok;
  } cases[] = {
      {VT_I4, [](VARIANT& v, LONGLONG*, VARIANT*) { v.lVal = -7; }, -7, true},
      {VT_I8, [](VARIANT& v, LONGLONG*, VARIANT*) { v.llVal = 5'000'000'000LL; }, 5'000'000'000LL, true},
      {VT_UI4, [](VARIANT& v, LONGLONG*, VARIANT*) { v.ulVal = 0xFFFFFFFFu; }, 0xFFFFFFFFLL, true},
      {VT_I2, [](VARIANT& v, LONGLONG*, VARIANT*) { v.iVal = -2; }, -2, true},
      {VT_R8, [](VARIANT& v, LONGLONG*, VARIANT*) { v.dblVal = 2.9; }, 2, true},
      {VT_I8 | VT_BYREF, [](VARIANT& v, LONGLONG* p, VARIANT*) { v.pllVal = p; }, 5'000'000'000LL, true},
      {VT_VARIANT | VT_BYREF, [](VARIANT& v, LONGLONG*, VARIANT* in) { v.pvarVal = in; }, 5'000'000'000LL, true},
      {VT_EMPTY, [](VARIANT&, LONGLONG*, VARIANT*) {}, 0, false},
      {VT_BSTR, [](VARIANT& v, LONGLONG*, VARIANT*) { v.bstrVal = nullptr; }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    c.fill(v, &big, &inner);
    // Starts at a value no row expects, so the failing rows prove that the output is set to 0 and
    // not just left alone.
    LONGLONG got = 99;
    EXPECT_EQ(Velmora3VariantToInt64(&v, &got) != 0, c.ok);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Helpers, StatusMessagesAndErrorMessage) {
  EXPECT_STREQ(Velmora3StatusMessage(V3_E_FILE_FORMAT), "File format error.");
  EXPECT_EQ(Velmora3StatusMessage(S_OK), nullptr);
  // Clears the thread's error object, so that a description left by an earlier call cannot take
  // the place of the texts expected below.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(velmora3::ErrorMessage(V3_E_AUDIO_FORMAT_UNSUPPORTED), "Audio format unsupported.");
  EXPECT_EQ(velmora3::ErrorMessage(static_cast<HRESULT>(0x80001234u)), "status 0x80001234");
}

// ---------------------------------------------------------------- the headers

std::string ReadSource(const std::string& path) {
  // This file lies in tests/host of the source tree.
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / path);
  // A file that cannot be opened yields an empty string and no error here; the callers notice
  // through their own checks, such as the minimum count of interfaces.
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Interface name -> its own members (C++) or every vtable slot (C), in order.
std::map<std::string, std::vector<std::string>> Members(const std::string& text,
                                                        const std::regex& head) {
  std::map<std::string, std::vector<std::string>> out;
  // Matches both spellings of a slot, "virtual HRESULT Name(" and "HRESULT (*Name)(", and captures
  // Name. The return type must be a single word, so a declaration written any other way is
  // silently not listed.
  const std::regex slot(R"((?:virtual \w+ |\w+ \(\*)(\w+)\)?\()");
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
    // The block runs from the end of the matched head to the first closing brace in column one;
    // indented braces do not end it.
    const std::size_t body = it->position() + it->length();
    const std::string block = text.substr(body, text.find("\n}", body) - body);
    // Indexing creates the entry even when no slot matches, so an interface without members of its
    // own is still in the map and at() finds it later.
    auto& list = out[(*it)[1]];
    for (std::sregex_iterator m(block.begin(), block.end(), slot); m != end; ++m)
      list.push_back((*m)[1]);
  }
  return out;
}

TEST(Headers, CVtablesFollowTheCppInterfaces) {
  const auto cpp = Members(ReadSource("include/velmora3/interfaces.h"),
                           std::regex(R"(\nstruct (\w+)(?: : (\w+))? \{)"));
  const auto c = Members(ReadSource("include/velmora3/velmora3_c.h"),
                         std::regex(R"(\ntypedef struct (\w+)Vtbl \{)"));
  // Bases, for flattening the C++ side.
  const std::string text = ReadSource("include/velmora3/interfaces.h");
  // The C++ side lists just what each struct adds, while a C vtable spells out the inherited slots
  // too, so the bases are needed to compare them.
  std::map<std::string, std::string> base;
  const std::regex head(R"(\nstruct (\w+) : (\w+) \{)");
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it)
    base[(*it)[1]] = (*it)[2];
  // Without this, a head pattern that no longer fits the header would match nothing and the loop
  // would pass without comparing anything.
  ASSERT_GE(cpp.size(), 15u);
  for (const auto& [name, own] : cpp) {
    SCOPED_TRACE(name);
    std::vector<std::string> flat;
    // Climbs from the interface to its root, then is read backwards, because inherited slots come
    // first in a vtable. With C : B : A the chain is C, B, A and flat holds the members of A, then
    // B, then C.
    std::vector<std::string> chain{name};
    while (base.count(chain.back())) chain.push_back(base[chain.back()]);
    for (auto i = chain.rbegin(); i != chain.rend(); ++i)
      flat.insert(flat.end(), cpp.at(*i).begin(), cpp.at(*i).end());
    ASSERT_TRUE(c.count(name)) << "no C vtable";
    EXPECT_EQ(c.at(name), flat);
  }
}

// The C++ vtable order against the dispatch descriptions: get_X / put_X / X.
TEST(Headers, CppInterfacesFollowTheDispatchDescriptions) {
  const auto cpp = Members(ReadSource("include/velmora3/interfaces.h"),
                           std::regex(R"(\nstruct (\w+)(?: : (\w+))? \{)"));
  unsigned count = 0;
  const auto* const* descs = velmora3::platform::AllInterfaceDescs(&count);
  // A fixed count, so adding or dropping a described interface has to be acknowledged here.
  ASSERT_EQ(count, 9u);
  for (unsigned i = 0; i < count; ++i) {
    const auto& d = *descs[i];
    const std::string name = Bstr::ToUtf8(d.name, std::char_traits<char16_t>::length(d.name));
    SCOPED_TRACE(name);
    std::vector<std::string> want;
    for (unsigned k = 0; k < d.member_count; ++k) {
      const auto& m = d.members[k];
      const std::string member = Bstr::ToUtf8(m.name, std::char_traits<char16_t>::length(m.name));
      // A readable and writable property has two entries of the same name, told apart by kind: X
      // becomes get_X and put_X. The comparison below is ordered, so descriptions must stand in
      // vtable order.
      want.push_back(m.kind == DISPATCH_PROPERTYGET   ? "get_" + member
                     : m.kind == DISPATCH_PROPERTYPUT ? "put_" + member
                                                      : member);
    }
    ASSERT_TRUE(cpp.count(name));
    EXPECT_EQ(cpp.at(name), want);
  }
}

std::string Narrow(const OLECHAR* text) {
  return Bstr::ToUtf8(text, std::char_traits<char16_t>::length(text));
}

// A parameter as the reference writes it: "out LONG Name = 3", or the bare type
// for a property's value.
std::string ParamText(const velmora3::platform::ParamDesc& p, bool property) {
  std::string type;
  switch (p.vt) {
    case VT_I2: type = "SHORT"; break;
    case VT_I4: type = "LONG"; break;
    case VT_R4: type = "float"; break;
    case VT_R8: type = "double"; break;
    case VT_BOOL: type = "VARIANT_BOOL"; break;
    case VT_BSTR: type = "BSTR"; break;
    case VT_VARIANT: type = "VARIANT"; break;
    case VT_ARRAY | VT_UI1: type = "byte array"; break;
    case VT_UNKNOWN: type = "IUnknown"; break;
    // Other types are taken as interface pointers and named through their iid. An iid without a
    // description gives "?", which shows up as a mismatch in the parameter column.
    default: {
      const auto* d = velmora3::platform::FindInterfaceDesc(p.iid);
      type = d ? Narrow(d->name) : "?";
    }
  }
  if (property) return type;
  using velmora3::platform::DefaultValue;
  std::string text = (p.out() ? "out " : "") + type + " " + Narrow(p.name);
  // Stays empty for a parameter without a default, so the text is returned unchanged. String
  // defaults return early and never pass through this fixed buffer.
  char def[32] = "";
  switch (p.def.kind) {
    case DefaultValue::kLong: std::snprintf(def, sizeof def, " = %d", p.def.l); break;
    case DefaultValue::kFloat: std::snprintf(def, sizeof def, " = %.1f", p.def.f); break;
    case DefaultValue::kString: return text + " = \"" + Narrow(p.def.s) + "\"";
    case DefaultValue::kNone: break;
  }
  return text + def;
}

// docs/api.md lists every member of every dual interface once, with its kinds,
// dispatch id and parameters (names, types, defaults): nothing missing, nothing
// misnamed, nothing extra. Its contract column and each interface's summary
// are what type information gives as help strings (GetDocumentation2), while
// GetDocumentation keeps the short "method Name" text.
TEST(Headers, ApiReferenceListsEveryDescribedMember) {
  const std::string doc = ReadSource("docs/api.md");
  struct Row {
    std::string params, contract;
  };
  // "IName" -> {"Member kind 0xID" -> row}, and "IName" -> summary.
  std::map<std::string, std::map<std::string, Row>> listed;
  std::map<std::string, std::string> summaries;
  const std::regex section(R"(\n### `(\w+)`\n\n([^\n]+)\n)");
  // The pattern starts at a newline but does not consume the one after the row; otherwise each
  // match would swallow the start of the next row and every second one would be missed. Title and
  // separator rows have no name in backticks and do not match.
  const std::regex row(
      R"(\n\| `(\w+)` \| ([a-z, ]+) \| (0x[0-9A-F]+) \| ([^|\n]*) \| ([^|\n]*) \|)");
  std::vector<std::pair<std::size_t, std::string>> starts;
  for (std::sregex_iterator it(doc.begin(), doc.end(), section), end; it != end; ++it) {
    starts.emplace_back(it->position(), (*it)[1]);
    std::string summary = (*it)[2];
    // Help strings are plain text, so the backticks of the summary are dropped before the
    // comparison.
    summary.erase(std::remove(summary.begin(), summary.end(), '`'), summary.end());
    summaries[(*it)[1]] = summary;
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t from = starts[i].first;
    // A section ends where the next begins; the last one ends at the next second-level heading,
    // which "\n## " finds without stopping at "###".
    const std::size_t to = i + 1 < starts.size() ? starts[i + 1].first : doc.find("\n## ", from);
    const std::string part = doc.substr(from, to - from);
    for (std::sregex_iterator m(part.begin(), part.end(), row), end; m != end; ++m) {
      std::string kinds = (*m)[2];
      std::stringstream split(kinds);
      // One row may cover several kinds: "get, put" becomes two keys that share the id, parameters
      // and contract, matching the two separate members in the description.
      for (std::string kind; std::getline(split, kind, ',');) {
        kind.erase(0, kind.find_first_not_of(' '));
        const std::string key = std::string((*m)[1]) + " " + kind + " " + std::string((*m)[3]);
        EXPECT_TRUE(listed[starts[i].second].emplace(key, Row{(*m)[4], (*m)[5]}).second)
            << key << " twice";
      }
    }
  }
  unsigned count = 0;
  const auto* const* descs = velmora3::platform::AllInterfaceDescs(&count);
  for (unsigned i = 0; i < count; ++i) {
    const auto& d = *descs[i];
    const std::string name = Narrow(d.name);
    SCOPED_TRACE(name);
    velmora3::Ref<ITypeInfo> info;
    ASSERT_EQ(velmora3::platform::DispGetTypeInfo(&d, info.out()), S_OK);
    Bstr help;
    // DISPID_UNKNOWN asks for the text of the interface itself rather than of a member.
    EXPECT_EQ(info->GetDocumentation2(DISPID_UNKNOWN, 0, help.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(help.utf8(), summaries[name]);
    std::set<std::string> want, got;
    for (const auto& [key, row] : listed[name]) got.insert(key);
    for (unsigned k = 0; k < d.member_count; ++k) {
      const auto& m = d.members[k];
      char id[16];
      // Upper-case hex without padding, as the row pattern demands. A negative id is printed as
      // its unsigned 32-bit form, so -4 would be 0xFFFFFFFC.
      std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(m.id));
      const bool property = m.kind != DISPATCH_METHOD;
      const std::string key = Narrow(m.name) + " " +
                              (m.kind == DISPATCH_PROPERTYGET   ? "get"
                               : m.kind == DISPATCH_PROPERTYPUT ? "put"
                                                                : "method") +
                              " " + id;
      want.insert(key);
      const auto found = listed[name].find(key);
      // Nothing to compare for an undocumented member; the comparison of the two sets after the
      // loop reports it.
      if (found == listed[name].end()) continue;
      SCOPED_TRACE(key);
      std::string params;
      for (unsigned p = 0; p < m.param_count; ++p)
        params += (p ? ", " : "") + ParamText(m.params[p], property);
      EXPECT_EQ(found->second.params, params);
      Bstr contract;
      EXPECT_EQ(info->GetDocumentation2(m.id, 0, contract.out(), nullptr, nullptr), S_OK);
      EXPECT_EQ(contract.utf8(), found->second.contract);
      // Two empty texts would pass the equality above, so emptiness is tested on its own.
      EXPECT_FALSE(found->second.contract.empty());
    }
    EXPECT_EQ(got, want);
  }
  // Looking up listed[name] above added an entry for each described interface, so the size can
  // differ from count only through a section whose name has no description.
  EXPECT_EQ(listed.size(), count) << "a section for an interface that has no description";
}

// The reference quotes the C++ decoding example whole; the example is what the
// tests build and run against ffmpeg (examples_test.cpp).
TEST(Headers, ApiReferenceQuotesTheDecodeExampleWhole) {
  const std::string doc = ReadSource("docs/api.md");
  const std::string example = ReadSource("examples/cpp/decode_to_wav.cpp");
  const std::size_t intro = doc.find("The whole of [examples/cpp/decode_to_wav.cpp]");
  ASSERT_NE(intro, std::string::npos);
  // 7 is the length of the fence line, three backticks, "cpp" and the newline, so the quote starts
  // at the first character of code.
  const std::size_t from = doc.find("```cpp\n", intro) + 7;
  const std::size_t to = doc.find("```", from);
  ASSERT_NE(to, std::string::npos);
  ASSERT_NE(example.find("#include"), std::string::npos);
  // The example is compared from its first #include on, so a comment above that is not part of the
  // quote. Whitespace counts, down to the final newline.
  EXPECT_EQ(doc.substr(from, to - from), example.substr(example.find("#include")));
}

// What the Python package reads: each parameter's name, type, flags, default.
TEST(TypeInfo, ParametersCarryNamesFlagsAndDefaults) {
  // Declared first so that it is destroyed last, after the file and type info references that
  // depend on it.
  velmora3::Apartment apartment;
  auto file = velmora3::Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3);
  ASSERT_TRUE(file);
  velmora3::Ref<ITypeInfo> info;
  ASSERT_EQ(file->GetTypeInfo(0, 0, info.out()), S_OK);
  UINT count = 0;
  info->GetFuncCount(&count);
  // Gives the index of the first function with that name, or count when there is none, which the
  // ASSERT_LT below turns into a failure.
  auto index_of = [&](const std::string& want) {
    for (UINT i = 0; i < count; ++i) {
      Bstr name;
      info->GetFuncInfo(i, name.out(), nullptr, nullptr);
      if (name.utf8() == want) return i;
    }
    return count;
  };
  const struct {
    const char* member;
    UINT param;
    const char* name;
    VARTYPE vt;
    USHORT flags;
    LONGLONG def;
  } cases[] = {
      {"SetFormatPCM", 0, "SampleRate", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, 8000},
      {"SeekFile", 1, "Origin", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, 3},
      {"SeekFile", 2, "CurrentPosition", VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, 0},
      {"ReadFile", 1, "Array", VT_ARRAY | VT_UI1, PARAMFLAG_FOUT, 0},
      {"OpenFile", 0, "FileName", VT_BSTR, PARAMFLAG_FIN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.name);
    const UINT index = index_of(c.member);
    ASSERT_LT(index, count);
    Bstr name;
    VARTYPE vt = 0;
    USHORT flags = 0;
    VARIANT def;
    ASSERT_EQ(info->GetParamInfo(index, c.param, name.out(), &vt, &flags, &def), S_OK);
    EXPECT_EQ(name.utf8(), c.name);
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(flags, c.flags);
    // Rows without a default expect 0 here; whether a default exists is told by
    // PARAMFLAG_FHASDEFAULT in the flags, not by this value.
    EXPECT_EQ(velmora3::VariantToInt64(def), c.def);
    VariantClear(&def);
  }
  // Index 1 is past OpenFile's FileName, and count is past the last function. Both must be refused
  // with all outputs null, so the range is reported without anywhere to write.
  EXPECT_EQ(info->GetParamInfo(index_of("OpenFile"), 1, nullptr, nullptr, nullptr, nullptr),
            TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info->GetParamInfo(count, 0, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
