// Header-only helpers for hosts, in C and C++: the wave format record, the
// layout of an audio array, 64-bit figures out of variants, and UTF-8 <-> BSTR.
// C++ hosts also get owning holders (Ref, Bstr, AudioArray), the apartment,
// creation by class and ErrorMessage. Nothing here keeps state or allocates
// beyond what a function says it returns.
#pragma once

#include <velmora3/velmora3.h>

#ifdef __cplusplus
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#else
#include <stdlib.h>
#include <string.h>
#endif

// WAVEFORMATEX, 18 bytes with no padding: the head of every audio array. Read
// it from bytes with Velmora3ReadWaveFormat, never by casting a byte pointer.
#pragma pack(push, 2)
typedef struct WAVEFORMATEX {
  WORD wFormatTag;       // WAVE_FORMAT_...
  WORD nChannels;
  DWORD nSamplesPerSec;  // sample frames per second
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;      // bytes per block (PCM: one sample frame)
  WORD wBitsPerSample;
  WORD cbSize;           // bytes of extra data after these 18
} WAVEFORMATEX;
#pragma pack(pop)

#define VELMORA3_WAVE_FORMAT_SIZE 18
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_IMA_ADPCM 0x0011
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// One audio array seen in place: its header and the spans of extra data and
// audio data. The pointers point into the array; they stay valid while the
// array lives and is not resized. The view owns nothing.
typedef struct Velmora3AudioArray {
  WAVEFORMATEX format;
  const BYTE* extra;
  ULONG extra_size;  // == format.cbSize
  const BYTE* data;
  ULONG data_size;   // bytes of audio data after the header and extra data
} Velmora3AudioArray;

// Reads the 18 little-endian bytes at `bytes` into *format.
static inline void Velmora3ReadWaveFormat(const BYTE* bytes, WAVEFORMATEX* format) {
  format->wFormatTag = (WORD)(bytes[0] | bytes[1] << 8);
  format->nChannels = (WORD)(bytes[2] | bytes[3] << 8);
  format->nSamplesPerSec = (DWORD)bytes[4] | (DWORD)bytes[5] << 8 | (DWORD)bytes[6] << 16 |
                           (DWORD)bytes[7] << 24;
  format->nAvgBytesPerSec = (DWORD)bytes[8] | (DWORD)bytes[9] << 8 | (DWORD)bytes[10] << 16 |
                            (DWORD)bytes[11] << 24;
  format->nBlockAlign = (WORD)(bytes[12] | bytes[13] << 8);
  format->wBitsPerSample = (WORD)(bytes[14] | bytes[15] << 8);
  format->cbSize = (WORD)(bytes[16] | bytes[17] << 8);
}

// Splits an audio array (a one-dimensional byte array from ReadFile,
// ReadFileSample or ReadFileMs) into header, extra data and audio data.
// Returns 1, or 0 with *view zeroed when `array` is NULL, not a byte array, or
// shorter than its header says: the empty array that a read of a closed file
// returns gives 0.
static inline int Velmora3ParseAudioArray(const SAFEARRAY* array, Velmora3AudioArray* view) {
  memset(view, 0, sizeof(*view));
  if (!array || array->cDims != 1 || array->cbElements != 1 || !array->pvData) return 0;
  const ULONG size = array->rgsabound[0].cElements;
  if (size < VELMORA3_WAVE_FORMAT_SIZE) return 0;
  const BYTE* bytes = (const BYTE*)array->pvData;
  WAVEFORMATEX format;
  Velmora3ReadWaveFormat(bytes, &format);
  if (format.cbSize > size - VELMORA3_WAVE_FORMAT_SIZE) return 0;
  view->format = format;
  view->extra = bytes + VELMORA3_WAVE_FORMAT_SIZE;
  view->extra_size = format.cbSize;
  view->data = view->extra + format.cbSize;
  view->data_size = size - VELMORA3_WAVE_FORMAT_SIZE - format.cbSize;
  return 1;
}

// The integer in a variant as 64 bits: any integer or boolean type, by value
// or by reference, and the floating types truncated toward zero. Duration,
// Samples, Size, Position and the seek results arrive as VT_I4 or VT_I8 by
// VariantTypeRangeMode; this reads both. Returns 1, or 0 leaving *out 0 when
// the variant holds no number (VT_EMPTY, strings, objects, arrays).
static inline int Velmora3VariantToInt64(const VARIANT* v, LONGLONG* out) {
  *out = 0;
  if (!v) return 0;
  const int by_ref = (v->vt & VT_BYREF) != 0;
  const VARTYPE vt = (VARTYPE)(v->vt & ~VT_BYREF);
  if (by_ref && !v->byref) return 0;
  if (by_ref && vt == VT_VARIANT) return Velmora3VariantToInt64(v->pvarVal, out);
  switch (vt) {
    case VT_I1: *out = by_ref ? *v->pcVal : v->cVal; return 1;
    case VT_UI1: *out = by_ref ? *v->pbVal : v->bVal; return 1;
    case VT_I2: case VT_BOOL: *out = by_ref ? *v->piVal : v->iVal; return 1;
    case VT_UI2: *out = by_ref ? *v->puiVal : v->uiVal; return 1;
    case VT_I4: case VT_INT: *out = by_ref ? *v->plVal : v->lVal; return 1;
    case VT_UI4: case VT_UINT: *out = by_ref ? *v->pulVal : v->ulVal; return 1;
    case VT_I8: *out = by_ref ? *v->pllVal : v->llVal; return 1;
    case VT_UI8: *out = (LONGLONG)(by_ref ? *v->pullVal : v->ullVal); return 1;
    case VT_R4: *out = (LONGLONG)(by_ref ? *v->pfltVal : v->fltVal); return 1;
    case VT_R8: *out = (LONGLONG)(by_ref ? *v->pdblVal : v->dblVal); return 1;
    default: return 0;
  }
}

// The next code point of UTF-8 at s[*i] (n bytes in all), advancing *i by at
// least one byte. Overlong forms, surrogates, values above U+10FFFF and cut
// sequences give U+FFFD and advance by one byte.
static inline unsigned long Velmora3NextCodePoint(const unsigned char* s, size_t n, size_t* i) {
  const unsigned char c = s[*i];
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
  size_t k;
  if (len == 0 || len > n - *i) {
    *i += 1;
    return 0xFFFD;
  }
  for (k = 1; k < len; ++k) {
    if ((s[*i + k] & 0xC0) != 0x80) {
      *i += 1;
      return 0xFFFD;
    }
    cp = cp << 6 | (s[*i + k] & 0x3Fu);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *i += 1;
    return 0xFFFD;
  }
  *i += len;
  return cp;
}

// A new BSTR holding `n` bytes of UTF-8 (invalid sequences become U+FFFD), or
// NULL when out of memory. The caller frees it with SysFreeString.
static inline BSTR Velmora3Utf8ToBstrN(const char* utf8, size_t n) {
  const unsigned char* s = (const unsigned char*)utf8;
  size_t units = 0, i = 0, k = 0;
  BSTR out;
  while (i < n) units += Velmora3NextCodePoint(s, n, &i) > 0xFFFF ? 2 : 1;
  if (units > 0x7FFFFFFFu / sizeof(OLECHAR)) return 0;
  out = SysAllocStringLen(0, (UINT)units);
  if (!out) return 0;
  for (i = 0; i < n;) {
    unsigned long cp = Velmora3NextCodePoint(s, n, &i);
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out[k++] = (OLECHAR)(0xD800 + (cp >> 10));
      out[k++] = (OLECHAR)(0xDC00 + (cp & 0x3FF));
    } else {
      out[k++] = (OLECHAR)cp;
    }
  }
  return out;
}

// As Velmora3Utf8ToBstrN for a NUL-terminated string; NULL gives NULL.
static inline BSTR Velmora3Utf8ToBstr(const char* utf8) {
  return utf8 ? Velmora3Utf8ToBstrN(utf8, strlen(utf8)) : 0;
}

// Writes the UTF-8 form of `n` UTF-16 units into `out` (room for `capacity`
// bytes, NUL included) and returns the length it needs without the NUL; lone
// surrogates become U+FFFD. With capacity 0 it only measures.
static inline size_t Velmora3Utf16ToUtf8(const OLECHAR* text, size_t n, char* out, size_t capacity) {
  size_t i, len = 0;
  for (i = 0; i < n; ++i) {
    unsigned long cp = text[i];
    unsigned char b[4];
    size_t m, j;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      b[0] = (unsigned char)cp;
      m = 1;
    } else if (cp < 0x800) {
      b[0] = (unsigned char)(0xC0 | cp >> 6);
      b[1] = (unsigned char)(0x80 | (cp & 0x3F));
      m = 2;
    } else if (cp < 0x10000) {
      b[0] = (unsigned char)(0xE0 | cp >> 12);
      b[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
      b[2] = (unsigned char)(0x80 | (cp & 0x3F));
      m = 3;
    } else {
      b[0] = (unsigned char)(0xF0 | cp >> 18);
      b[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
      b[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
      b[3] = (unsigned char)(0x80 | (cp & 0x3F));
      m = 4;
    }
    for (j = 0; j < m; ++j, ++len)
      if (len + 1 < capacity) out[len] = (char)b[j];
  }
  if (capacity) out[len < capacity ? len : capacity - 1] = 0;
  return len;
}

// A new NUL-terminated UTF-8 copy of `text` (NULL counts as empty), allocated
// with malloc: the caller frees it with free(). NULL when out of memory.
static inline char* Velmora3BstrToUtf8(BSTR text) {
  const size_t n = text ? SysStringLen(text) : 0;
  const size_t len = Velmora3Utf16ToUtf8(text, n, 0, 0);
  char* out = (char*)malloc(len + 1);
  if (out) Velmora3Utf16ToUtf8(text, n, out, len + 1);
  return out;
}

#ifdef __cplusplus
namespace velmora3 {

using AudioArrayView = Velmora3AudioArray;

// One reference to an interface, released with the holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: releases what is held first.
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A new instance of `clsid` asked for `iid`, or an empty Ref (the status in
// *status when given; GetErrorInfo may hold the message).
template <class T>
Ref<T> Create(REFCLSID clsid, REFIID iid, HRESULT* status = nullptr) {
  Ref<T> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.out_void());
  if (status) *status = hr;
  if (FAILED(hr)) object.reset();
  return object;
}

// One owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : s_(Velmora3Utf8ToBstrN(utf8.data(), utf8.size())) {}
  explicit Bstr(const char* utf8) : s_(Velmora3Utf8ToBstr(utf8)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  operator BSTR() const { return s_; }
  BSTR get() const { return s_; }
  // For an out parameter: frees what is held first.
  BSTR* out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::string utf8() const { return ToUtf8(s_); }

  static std::string ToUtf8(const OLECHAR* text) {
    return ToUtf8(text, text ? SysStringLen(const_cast<BSTR>(text)) : 0);
  }
  static std::string ToUtf8(const OLECHAR* text, size_t n) {
    std::string out(Velmora3Utf16ToUtf8(text, n, nullptr, 0), '\0');
    Velmora3Utf16ToUtf8(text, n, out.data(), out.size() + 1);
    return out;
  }

 private:
  BSTR s_ = nullptr;
};

// One owned byte array, the audio array of a read or a write.
class AudioArray {
 public:
  AudioArray() = default;
  ~AudioArray() { SafeArrayDestroy(a_); }
  AudioArray(const AudioArray&) = delete;
  AudioArray& operator=(const AudioArray&) = delete;
  // For the out parameter of a read, and the in parameter of WriteFile.
  SAFEARRAY** out() {
    SafeArrayDestroy(a_);
    a_ = nullptr;
    return &a_;
  }
  SAFEARRAY** in() { return &a_; }
  SAFEARRAY* get() const { return a_; }
  // Header and spans; false when the array holds no whole header.
  bool view(AudioArrayView* v) const { return Velmora3ParseAudioArray(a_, v) != 0; }
  // Bytes of audio data after the header (0 without a whole header).
  ULONG data_size() const {
    AudioArrayView v;
    return view(&v) ? v.data_size : 0;
  }

 private:
  SAFEARRAY* a_ = nullptr;
};

// CoInitialize for the holder's lifetime.
struct Apartment {
  Apartment() { CoInitialize(nullptr); }
  ~Apartment() { CoUninitialize(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

// The integer in a variant (Velmora3VariantToInt64); 0 when it holds none.
inline LONGLONG VariantToInt64(const VARIANT& v) {
  LONGLONG out = 0;
  Velmora3VariantToInt64(&v, &out);
  return out;
}

// The message of a failed call: the thread's error information when the call
// left one (taking it), else the library's text for the status, else the
// status in hex. Call it right after the failing call, on the same thread.
inline std::string ErrorMessage(HRESULT hr) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    Bstr text;
    info->GetDescription(text.out());
    info->Release();
    if (text.get() && SysStringLen(text.get())) return text.utf8();
  }
  if (const char* message = Velmora3StatusMessage(hr)) return message;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "status 0x";
  for (int shift = 28; shift >= 0; shift -= 4)
    out += kHex[(static_cast<std::uint32_t>(hr) >> shift) & 0xF];
  return out;
}

}  // namespace velmora3
#endif
