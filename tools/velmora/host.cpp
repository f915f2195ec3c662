#include "host.h"

#include <cstdio>

namespace velmora::cli {

Bstr::Bstr(std::string_view utf8) {
  std::u16string wide = Utf16(utf8);
  s_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!s_) throw Failure("out of memory");
}

std::string Bstr::utf8() const {
  return s_ ? Utf8(std::u16string_view(s_, SysStringLen(s_))) : std::string();
}

// Invalid UTF-8 bytes become U+FFFD, so any argument can be passed on.
Bstr Bstr::FileName(const std::string& path) {
  bool valid = true;
  Utf16(path, &valid);
  if (!valid) throw Failure(path + ": the name is not UTF-8, which the library cannot take");
  return Bstr(path);
}

std::u16string Utf16(std::string_view in, bool* valid) {
  if (valid) *valid = true;
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xF5) {
      len = c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4);
      char32_t v = c & (0x3F >> (len - 1));
      bool ok = i + len <= in.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(in[i + k]);
        ok = (cc & 0xC0) == 0x80;
        v = (v << 6) | (cc & 0x3F);
      }
      constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    if (cp == 0xFFFD && valid && !(len == 3 && in.substr(i, 3) == "\xEF\xBF\xBD")) *valid = false;
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ErrorMessage(HRESULT hr) {
  Ref<IErrorInfo> info;
  if (GetErrorInfo(0, info.out()) == S_OK && info) {
    Bstr text;
    if (SUCCEEDED(info->GetDescription(text.out())) && !text.utf8().empty()) return text.utf8();
  }
  if (hr == E_NOTIMPL) return "not yet supported by the library";
  char buf[32];
  std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

void ClearErrorInfo() {
  Ref<IErrorInfo> stale;
  GetErrorInfo(0, stale.out());
}

void Check(HRESULT hr, const std::string& context) {
  if (FAILED(hr)) throw Failure(context + ": " + ErrorMessage(hr));
}

Ref<IAudioFile3> OpenReader(const std::string& path, bool fast) {
  auto file = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
  Bstr name = Bstr::FileName(path);
  VARIANT exact;
  VariantInit(&exact);
  exact.vt = VT_BOOL;
  exact.boolVal = fast ? 0 : VARIANT_TRUE;
  Bstr key("MpegAnalyzingExact");
  Check(file->SetAddParam(key.get(), exact), "cannot choose the MPEG analysis");
  ClearErrorInfo();
  Check(file->OpenFile(name.get()), "cannot open " + path);
  return file;
}

std::int64_t VariantInt(const VARIANT& v) {
  VARIANT wide;
  VariantInit(&wide);
  std::int64_t value = 0;
  if (SUCCEEDED(VariantChangeType(&wide, &v, 0, VT_I8))) value = wide.llVal;
  VariantClear(&wide);
  return value;
}

namespace {

std::int64_t Wide(IAudioInfo* info, HRESULT (IAudioInfo::*get)(VARIANT*)) {
  VARIANT v;
  VariantInit(&v);
  std::int64_t value = SUCCEEDED((info->*get)(&v)) ? VariantInt(v) : 0;
  VariantClear(&v);
  return value;
}

long Narrow(IAudioInfo* info, HRESULT (IAudioInfo::*get)(LONG*)) {
  LONG value = 0;
  return SUCCEEDED((info->*get)(&value)) ? value : 0;
}

}  // namespace

Figures ReadFigures(IAudioInfo* info) {
  Figures f;
  f.sample_rate = Narrow(info, &IAudioInfo::get_SampleRate);
  f.channels = Narrow(info, &IAudioInfo::get_Channels);
  f.sample_size = Narrow(info, &IAudioInfo::get_SampleSize);
  f.format_tag = Narrow(info, &IAudioInfo::get_FormatTag);
  f.bitrate = Narrow(info, &IAudioInfo::get_Bitrate);
  f.block_align = Narrow(info, &IAudioInfo::get_BlockAlign);
  f.channels_mask = static_cast<std::uint32_t>(Narrow(info, &IAudioInfo::get_ChannelsMask));
  f.duration_ms = Wide(info, &IAudioInfo::get_Duration);
  f.samples = Wide(info, &IAudioInfo::get_Samples);
  f.size = Wide(info, &IAudioInfo::get_Size);
  f.position = Wide(info, &IAudioInfo::get_Position);
  double rate = 0;
  f.compress_rate = SUCCEEDED(info->get_CompressRate(&rate)) ? rate : 0;
  Bstr text;
  if (SUCCEEDED(info->get_FormatString(text.out()))) f.format_string = text.utf8();
  return f;
}

}  // namespace velmora::cli
