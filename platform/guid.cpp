// Identities as text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and ProgIDs to
// class identities through the registry's "<ProgID>\CLSID" key, with the
// project's own ProgIDs built in so that an unregistered build still answers.
#include <string>

#include <velmora3/runtime.h>
#include <velmora3/identities.h>

#include "platform/registry.h"

namespace {

// Points at the identity constant instead of holding a copy, so an entry stays valid only as long
// as that constant does.
struct BuiltIn {
  const char* progid;
  const CLSID* clsid;
};
// Searched only after the registry lookup fails. The name with ".1" and the one without give the
// same class.
const BuiltIn kBuiltIn[] = {
    {"Velmora3.AudioFile3", &CLSID_AudioFile3},
    {"Velmora3.AudioFile3.1", &CLSID_AudioFile3},
    {"Velmora3.AudioInfo", &CLSID_AudioInfo},
    {"Velmora3.AudioInfo.1", &CLSID_AudioInfo},
    {"Velmora3.AudioFileInformation3", &CLSID_AudioFileInformation3},
    {"Velmora3.AudioFileInformation3.1", &CLSID_AudioFileInformation3},
};

// Folds only A to Z, so the result does not depend on the locale. The final test needs both
// strings to end together: "Velmora3.AudioInfo" does not match "Velmora3.AudioInfo.1".
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

int Hex(OLECHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[*at].
bool ReadHex(LPCOLESTR text, std::size_t* at, int digits, std::uint32_t* out) {
  // Eight digits fill the 32 bits, so a larger count would push the first digits out.
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = Hex(text[*at]);
    if (d < 0) return false;  // also stops at the terminator
    // The first digit ends up highest: "1F" gives 1, then 1 * 16 + 15 = 31.
    v = v << 4 | static_cast<std::uint32_t>(d);
    ++*at;
  }
  *out = v;
  return true;
}

// Writes *out only when the whole text matches. Each mismatch returns at once, the terminator
// included, so no read goes past the end of a short text.
bool ParseBraced(LPCOLESTR text, GUID* out) {
  std::size_t at = 0;
  std::uint32_t v = 0;
  GUID g{};
  if (text[at++] != '{') return false;
  if (!ReadHex(text, &at, 8, &v)) return false;
  g.Data1 = v;
  if (text[at++] != '-' || !ReadHex(text, &at, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (text[at++] != '-' || !ReadHex(text, &at, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  if (text[at++] != '-') return false;
  for (int i = 0; i < 8; ++i) {
    // The fourth group is two bytes and the fifth is six, so the dash comes before byte 2.
    if (i == 2 && text[at++] != '-') return false;
    if (!ReadHex(text, &at, 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  if (text[at++] != '}' || text[at] != 0) return false;
  *out = g;
  return true;
}

// A ProgID as a registry key name: printable ASCII without separators.
bool ProgIdName(LPCOLESTR progid, std::string* out) {
  out->clear();
  for (std::size_t i = 0; progid[i]; ++i) {
    OLECHAR c = progid[i];
    // A backslash would make the name a path to a deeper key. Names of up to 255 characters pass.
    if (c <= 0x20 || c >= 0x7F || c == '\\' || i >= 255) return false;
    out->push_back(static_cast<char>(c));
  }
  return !out->empty();
}

}  // namespace

extern "C" {

// Returns 39, the terminator counted, or 0 with nothing written when the buffer is missing or too
// small.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int max) {
  constexpr int kChars = 39;  // 38 characters and the terminator
  if (!out || max < kChars) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  int at = 0;
  // Highest digit first with leading zeros kept: 0x1F in four digits gives "001F".
  auto put_hex = [&](std::uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out[at++] = static_cast<OLECHAR>(kDigits[(v >> (4 * i)) & 0xF]);
  };
  out[at++] = '{';
  put_hex(guid.Data1, 8);
  out[at++] = '-';
  put_hex(guid.Data2, 4);
  out[at++] = '-';
  put_hex(guid.Data3, 4);
  out[at++] = '-';
  put_hex(guid.Data4[0], 2);
  put_hex(guid.Data4[1], 2);
  out[at++] = '-';
  for (int i = 2; i < 8; ++i) put_hex(guid.Data4[i], 2);
  out[at++] = '}';
  out[at++] = 0;
  return at;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  if (text[0] == '{') {
    // A failed parse leaves *clsid untouched, so it is cleared separately below.
    if (ParseBraced(text, clsid)) return S_OK;
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(text, clsid);  // hosts hand ProgIDs here too
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::string name;
  if (!ProgIdName(progid, &name)) return CO_E_CLASSSTRING;
  std::string text;
  // A registered value decides the result: if it is malformed, the call fails without trying the
  // built-in table.
  if (SUCCEEDED(velmora3::platform::RegGetValue(name + "\\CLSID", "", &text))) {
    std::u16string wide(text.begin(), text.end());
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) return CO_E_CLASSSTRING;
    // On failure *clsid keeps the CLSID_NULL set at the start.
    return ParseBraced(wide.c_str(), clsid) ? S_OK : CO_E_CLASSSTRING;
  }
  for (const BuiltIn& b : kBuiltIn) {
    if (EqualsIgnoringCase(name, b.progid)) {
      *clsid = *b.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

}  // extern "C"
