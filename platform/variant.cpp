// Variants: initialisation, clearing (which frees what the variant owns), deep
// copies and conversion among the integer, floating, boolean and string types.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <velmora3/runtime.h>

namespace {

// A converted source value: an integer (wide enough for every integer type),
// a floating value, a boolean or a text.
struct Value {
  // kind tells which field holds the value. Read leaves it alone for the integer types and relies
  // on this default, so each read needs a fresh Value.
  enum Kind { kInteger, kFloat, kBool, kText } kind = kInteger;
  __int128 integer = 0;
  double real = 0;
  bool boolean = false;
  SHORT bool_raw = 0;  // the stored 16-bit boolean, which integer conversions keep
  std::u16string text;
};

// Decides what VariantClear frees and VariantCopy duplicates. A by-reference variant owns nothing:
// VT_BYREF|VT_BSTR gives false, while VT_ARRAY with any element type and no VT_BYREF gives true.
bool IsOwnedType(VARTYPE vt) {
  return (vt & VT_BYREF) == 0 &&
         ((vt & VT_ARRAY) != 0 || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH);
}

// The element a by-reference variant points at, with its plain type. Nested
// VT_BYREF|VT_VARIANT is followed once, as hosts pass it.
HRESULT Dereference(const VARIANT* src, VARIANT* plain) {
  // With the flag masked off, VT_BYREF|VT_I4 becomes VT_I4, which picks the pointer to read and
  // becomes the result's type.
  VARTYPE base = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  VariantInit(plain);
  if (base & VT_ARRAY) {
    plain->vt = base;
    // Only the pointer is copied, here and for strings and interfaces below. plain borrows what
    // the source's owner holds, so it must not be passed to VariantClear.
    plain->parray = *src->pparray;
    return S_OK;
  }
  plain->vt = base;
  switch (base) {
    case VT_I1: plain->cVal = *src->pcVal; break;
    case VT_UI1: plain->bVal = *src->pbVal; break;
    case VT_I2: plain->iVal = *src->piVal; break;
    case VT_UI2: plain->uiVal = *src->puiVal; break;
    case VT_BOOL: plain->boolVal = *src->pboolVal; break;
    case VT_I4: plain->lVal = *src->plVal; break;
    case VT_UI4: plain->ulVal = *src->pulVal; break;
    case VT_INT: plain->intVal = *src->pintVal; break;
    case VT_UINT: plain->uintVal = *src->puintVal; break;
    case VT_ERROR: plain->scode = *src->pscode; break;
    case VT_I8: plain->llVal = *src->pllVal; break;
    case VT_UI8: plain->ullVal = *src->pullVal; break;
    case VT_R4: plain->fltVal = *src->pfltVal; break;
    case VT_R8: plain->dblVal = *src->pdblVal; break;
    case VT_DATE: plain->date = *src->pdblVal; break;
    case VT_BSTR: plain->bstrVal = *src->pbstrVal; break;
    case VT_UNKNOWN: plain->punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: plain->pdispVal = *src->ppdispVal; break;
    case VT_VARIANT: {
      const VARIANT* inner = src->pvarVal;
      if (inner->vt & VT_BYREF) {
        // Refusing a second reference to a variant limits the recursion to one level:
        // VT_BYREF|VT_VARIANT leading to VT_BYREF|VT_I4 is read, but one leading to another
        // VT_BYREF|VT_VARIANT is not.
        if ((inner->vt & ~VT_BYREF) == VT_VARIANT) return DISP_E_TYPEMISMATCH;
        return Dereference(inner, plain);
      }
      *plain = *inner;
      break;
    }
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Text to a number: optional blanks and sign, digits with an optional decimal
// point, an optional exponent, optional trailing blanks. Whole numbers that fit
// 64 bits stay exact.
HRESULT ParseNumber(const std::u16string& text, Value* out) {
  std::string ascii;
  for (char16_t c : text) {
    // A character outside ASCII cannot be part of a number, and refusing it here makes the
    // narrowing below lossless.
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    ascii.push_back(static_cast<char>(c));
  }
  std::size_t b = ascii.find_first_not_of(" \t");
  std::size_t e = ascii.find_last_not_of(" \t");
  // Empty or blank text is a type mismatch, not zero. Past this check s has at least one
  // character, so s[0] can be read.
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  std::string s = ascii.substr(b, e - b + 1);
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::size_t digits = 0;
  bool whole = true;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    whole = false;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // digits counts both sides of the point, so "5." and ".5" pass while "." and "+" do not.
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    whole = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not.
    if (exp_digits == 0) return DISP_E_TYPEMISMATCH;
  }
  // Anything left over makes the text invalid, such as "12 3" or "0x10". strtod would accept
  // hexadecimal, "inf" and "nan", so the grammar is enforced before it is called.
  if (i != s.size()) return DISP_E_TYPEMISMATCH;
  if (whole && digits <= 36) {
    // Exact: 36 digits fit the 128-bit accumulator with room to spare.
    bool negative = s[0] == '-';
    __int128 v = 0;
    // The loop skips the sign and adds the digits from left to right: "-120" gives 1, 12, 120 and
    // is negated afterwards. The range of the target type is checked later, in ToIntegerType.
    for (char c : s)
      if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    out->kind = Value::kInteger;
    out->integer = negative ? -v : v;
    return S_OK;
  }
  // strtod sets errno only on failure, so an old value must be cleared first.
  errno = 0;
  double d = std::strtod(s.c_str(), nullptr);
  // ERANGE is also reported for results too small to represent. Only infinity is refused: "1e400"
  // overflows, while "1e-400" goes on as zero or a tiny value.
  if (errno == ERANGE && std::isinf(d)) return DISP_E_OVERFLOW;
  out->kind = Value::kFloat;
  out->real = d;
  return S_OK;
}

// Folds ASCII letters only, so the result does not depend on the locale. b must be ASCII and
// null-terminated.
bool EqualsIgnoringCase(const std::u16string& a, const char* b) {
  std::size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    char d = b[i];
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != static_cast<unsigned char>(d)) return false;
  }
  return true;
}

// Loads a variant that is not by-reference into a Value. Types without a conversion here give
// DISP_E_TYPEMISMATCH, and types not listed give DISP_E_BADVARTYPE unless they are arrays.
HRESULT Read(const VARIANT& v, Value* out) {
  switch (v.vt) {
    case VT_EMPTY: out->kind = Value::kInteger; out->integer = 0; return S_OK;
    // Plain char is unsigned on some platforms; the cast makes the byte 0xFF read as -1 on all of
    // them.
    case VT_I1: out->integer = static_cast<signed char>(v.cVal); return S_OK;
    case VT_UI1: out->integer = v.bVal; return S_OK;
    case VT_I2: out->integer = v.iVal; return S_OK;
    case VT_UI2: out->integer = v.uiVal; return S_OK;
    case VT_I4: out->integer = v.lVal; return S_OK;
    case VT_UI4: out->integer = v.ulVal; return S_OK;
    case VT_INT: out->integer = v.intVal; return S_OK;
    case VT_UINT: out->integer = v.uintVal; return S_OK;
    case VT_I8: out->integer = v.llVal; return S_OK;
    case VT_UI8: out->integer = v.ullVal; return S_OK;
    case VT_R4: out->kind = Value::kFloat; out->real = v.fltVal; return S_OK;
    case VT_R8: out->kind = Value::kFloat; out->real = v.dblVal; return S_OK;
    case VT_BOOL:
      out->kind = Value::kBool;
      // Any nonzero value is true, yet the raw number is kept: a stored 1 reads as true but
      // converts to the integer 1, not -1.
      out->boolean = v.boolVal != VARIANT_FALSE;
      out->bool_raw = v.boolVal;
      return S_OK;
    case VT_BSTR:
      out->kind = Value::kText;
      // The stored length is used instead of a terminator, so embedded null characters survive. A
      // null BSTR reads as empty text.
      if (v.bstrVal) out->text.assign(v.bstrVal, SysStringLen(v.bstrVal));
      return S_OK;
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR:
    case VT_CY:
    case VT_DATE:
    case VT_DECIMAL:
      return DISP_E_TYPEMISMATCH;
    default:
      return (v.vt & VT_ARRAY) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  }
}

// Rounds to the nearest whole number, halves to the even neighbour, as
// automation conversions do.
HRESULT RoundToInteger(double d, __int128* out) {
  // The bound lies just above the largest unsigned 64-bit value, about 1.845e19, so each 64-bit
  // result gets through and the cast to 128 bits stays in range. NaN and infinities are refused
  // here too.
  if (!std::isfinite(d) || std::fabs(d) > 1.9e19) return DISP_E_OVERFLOW;
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0.
  double r = std::nearbyint(d);  // default rounding mode: to nearest, ties to even
  *out = static_cast<__int128>(r);
  return S_OK;
}

// Brings the value to a 128-bit integer first and then checks it once against the range of T, so
// 256 for an 8-bit type gives DISP_E_OVERFLOW instead of wrapping. Booleans skip that check: true
// becomes 255 in an unsigned byte, while the text "-1" overflows there.
template <typename T>
HRESULT ToIntegerType(const Value& v, T* out) {
  __int128 n = 0;
  switch (v.kind) {
    case Value::kInteger: n = v.integer; break;
    case Value::kBool:
      // The stored value, cast: true (-1) is all bits set in every width.
      *out = static_cast<T>(v.bool_raw);
      return S_OK;
    case Value::kFloat: {
      HRESULT hr = RoundToInteger(v.real, &n);
      if (FAILED(hr)) return hr;
      break;
    }
    case Value::kText: {
      Value parsed;
      HRESULT hr = ParseNumber(v.text, &parsed);
      if (FAILED(hr)) return hr;
      // ParseNumber yields only an integer or a floating value, so this recursion goes one level
      // deep. The text "2.5" takes the floating path and becomes 2.
      return ToIntegerType(parsed, out);
    }
  }
  if (n < static_cast<__int128>(std::numeric_limits<T>::min()) ||
      n > static_cast<__int128>(std::numeric_limits<T>::max()))
    return DISP_E_OVERFLOW;
  *out = static_cast<T>(n);
  return S_OK;
}

HRESULT ToDouble(const Value& v, double* out) {
  switch (v.kind) {
    case Value::kInteger: *out = static_cast<double>(v.integer); return S_OK;
    // Uses the stored number, so true becomes -1.0, in line with the integer conversions.
    case Value::kBool: *out = v.bool_raw; return S_OK;
    case Value::kFloat: *out = v.real; return S_OK;
    case Value::kText: {
      Value parsed;
      HRESULT hr = ParseNumber(v.text, &parsed);
      if (FAILED(hr)) return hr;
      return ToDouble(parsed, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToBool(const Value& v, bool* out) {
  switch (v.kind) {
    case Value::kInteger: *out = v.integer != 0; return S_OK;
    case Value::kBool: *out = v.boolean; return S_OK;
    // NaN compares unequal to zero and so counts as true.
    case Value::kFloat: *out = v.real != 0; return S_OK;
    case Value::kText: {
      std::u16string t = v.text;
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
      std::size_t b = 0;
      while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
      t.erase(0, b);
      // The words are tried before numbers, with blanks trimmed from a copy. Other text has to
      // parse as a number: "0" is false, "2" is true, and empty text is a type mismatch.
      if (EqualsIgnoringCase(t, "true") || EqualsIgnoringCase(t, "#true#")) return *out = true, S_OK;
      if (EqualsIgnoringCase(t, "false") || EqualsIgnoringCase(t, "#false#")) return *out = false, S_OK;
      Value parsed;
      HRESULT hr = ParseNumber(v.text, &parsed);
      if (FAILED(hr)) return hr;
      return ToBool(parsed, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Each char becomes one UTF-16 unit, which is correct for ASCII, the only text the formatters here
// pass in.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string FormatInteger(__int128 n) {
  bool negative = n < 0;
  // Negating in unsigned arithmetic is defined even for the lowest 128-bit value, whose magnitude
  // has no signed counterpart.
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                                 : static_cast<unsigned __int128>(n);
  std::string digits;
  // Digits come out lowest first and are inserted at the front: 120 builds "0", "20", "120". The
  // body runs at least once, so zero gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  if (negative) digits.insert(digits.begin(), '-');
  return Widen(digits);
}

// Shortest text of the value at the type's precision: 15 significant digits
// for doubles, 7 for floats.
std::u16string FormatReal(double d, int digits) {
  char buf[64];
  // %G drops trailing zeros and turns to an exponent for large or very small values: with 15
  // digits 0.1 gives "0.1" and 1e15 gives "1E+15".
  std::snprintf(buf, sizeof buf, "%.*G", digits, d);
  return Widen(buf);
}

// Booleans become words only when asked (VARIANT_ALPHABOOL); otherwise their
// stored number, -1 or 0.
HRESULT ToText(const Value& v, VARTYPE from, USHORT flags, std::u16string* out) {
  switch (v.kind) {
    case Value::kInteger: *out = FormatInteger(v.integer); return S_OK;
    case Value::kBool:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) *out = v.boolean ? u"True" : u"False";
      else *out = FormatInteger(v.bool_raw);
      return S_OK;
    // A float has been widened to double by now, so its source type sets the precision: 0.1f shows
    // as 0.1 with 7 digits but as 0.100000001490116 with 15.
    case Value::kFloat: *out = FormatReal(v.real, from == VT_R4 ? 7 : 15); return S_OK;
    case Value::kText: *out = v.text; return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Writes the converted value into *out (an empty variant) as type vt.
HRESULT Convert(const Value& v, VARTYPE from, USHORT flags, VARTYPE vt, VARIANT* out) {
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I1: { signed char x; hr = ToIntegerType(v, &x); out->cVal = static_cast<CHAR>(x); break; }
    case VT_UI1: hr = ToIntegerType(v, &out->bVal); break;
    case VT_I2: hr = ToIntegerType(v, &out->iVal); break;
    case VT_UI2: hr = ToIntegerType(v, &out->uiVal); break;
    case VT_I4: hr = ToIntegerType(v, &out->lVal); break;
    case VT_UI4: hr = ToIntegerType(v, &out->ulVal); break;
    case VT_INT: hr = ToIntegerType(v, &out->intVal); break;
    case VT_UINT: hr = ToIntegerType(v, &out->uintVal); break;
    case VT_I8: hr = ToIntegerType(v, &out->llVal); break;
    case VT_UI8: hr = ToIntegerType(v, &out->ullVal); break;
    case VT_R8: hr = ToDouble(v, &out->dblVal); break;
    case VT_R4: {
      double d = 0;
      hr = ToDouble(v, &d);
      // Only finite values beyond the float range overflow; infinities and NaN pass through to the
      // float.
      if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        hr = DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_BOOL: {
      bool b = false;
      hr = ToBool(v, &b);
      out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    }
    case VT_BSTR: {
      std::u16string text;
      hr = ToText(v, from, flags, &text);
      if (FAILED(hr)) break;
      // Keeps the cast to UINT and the byte length, two bytes per character, within range.
      if (text.size() > std::numeric_limits<UINT>::max() / 4) return E_OUTOFMEMORY;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out->bstrVal) return E_OUTOFMEMORY;
      break;
    }
    // Targets that IsKnownTarget accepts but nothing here produces, such as VT_DATE or VT_CY, end
    // as a type mismatch.
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  // The type is set last, so after a failure *out still reads as VT_EMPTY whatever its value field
  // holds.
  out->vt = vt;
  return S_OK;
}

// Separates a type that exists but may not be convertible from a number that is no type at all.
// VariantChangeType reports the first as DISP_E_TYPEMISMATCH and the second as DISP_E_BADVARTYPE.
bool IsKnownTarget(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2:
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_I8: case VT_UI8:
    case VT_R4: case VT_R8: case VT_BOOL: case VT_BSTR: case VT_CY: case VT_DATE:
    case VT_ERROR: case VT_DISPATCH: case VT_UNKNOWN: case VT_DECIMAL: case VT_VARIANT:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

// Overwrites without freeing, so it is meant for fresh storage or for a variant whose content has
// been released or handed on.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  // The value fields share one union, so this also nulls the pointer fields.
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (IsOwnedType(v->vt)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;  // a locked array stays with its variant
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->punkVal) {
      // punkVal and pdispVal share storage and both interfaces derive from IUnknown, so one call
      // serves both types.
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

// Builds the complete copy first and clears dest only afterwards, so a failed allocation or array
// copy leaves dest as it was. A by-reference source is copied as a reference to the same storage.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT copy = *src;
  if (IsOwnedType(src->vt)) {
    if (src->vt & VT_ARRAY) {
      copy.parray = nullptr;
      HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        // Copying by byte length keeps strings with an odd number of bytes or embedded nulls
        // intact.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for instance because it holds a locked array. The new copy, or
    // the reference added above, is released so that it does not leak.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// Converts into a separate result and replaces dest only when that has succeeded. The same type is
// copied, and other pairs go through Read and Convert.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsKnownTarget(vt)) return (vt & (VT_ARRAY | VT_BYREF)) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  // plain only borrows the source's string, array or interface, so none of the return paths clears
  // it.
  VARIANT plain;
  VariantInit(&plain);
  if (src->vt & VT_BYREF) {
    HRESULT hr = Dereference(src, &plain);
    if (FAILED(hr)) return hr;
  } else {
    plain = *src;
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = S_OK;
  // This path also serves types that Read refuses: VT_NULL to VT_NULL or VT_DATE to VT_DATE
  // succeeds. A by-reference string asked for as VT_BSTR becomes a string of its own.
  if (plain.vt == vt) {
    hr = VariantCopy(&result, &plain);  // the same type: a copy
  } else if (vt == VT_EMPTY) {
    hr = S_OK;
  } else if (plain.vt == VT_EMPTY && vt == VT_BSTR) {
    // Without this case the general path would read an empty variant as 0 and produce the text
    // "0".
    result.vt = VT_BSTR;  // nothing reads as the empty string
    result.bstrVal = SysAllocStringLen(nullptr, 0);
    if (!result.bstrVal) hr = E_OUTOFMEMORY;
  } else {
    Value value;
    hr = Read(plain, &value);
    if (SUCCEEDED(hr)) hr = Convert(value, plain.vt, flags, vt, &result);
  }
  if (FAILED(hr)) return hr;
  // dest may be src itself: the source is released only now.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

}  // extern "C"
