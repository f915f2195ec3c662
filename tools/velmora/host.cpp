/*
 * Turns library calls on strings, files and figures into plain values or a thrown Failure. Calls
 * that must succeed go through Check, which asks ErrorMessage for the thread's error information,
 * with the status code as the fallback. OpenReader ties the parts together: it decides on Windows
 * Media support from the file's name or first bytes, sets its options on a new file object and
 * only then opens the path. ReadFigures copies an info object's values into a struct and puts 0 or
 * an empty string where a getter fails.
 */
#include "host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "formats.h"
#include "streams.h"

namespace velmora::cli {

Bstr::Bstr(std::string_view utf8) : velmora3::Bstr(utf8) {
  if (!get()) throw Failure("out of memory");
}

// Invalid UTF-8 bytes would become U+FFFD, naming some other file.
Bstr Bstr::FileName(const std::string& path) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  for (std::size_t i = 0; i < path.size();) {
    // The decoder moves i past the bytes it took, so `at` keeps the character's start. A U+FFFD
    // result passes only when the bytes there are EF BF BD; a lone FF fails that comparison.
    const std::size_t at = i;
    if (Velmora3NextCodePoint(bytes, path.size(), &i) == 0xFFFD &&
        path.compare(at, 3, "\xEF\xBF\xBD") != 0)  // U+FFFD itself is valid
      throw Failure(path + ": the name is not UTF-8, which the library cannot take");
  }
  return Bstr(path);
}

std::string ErrorMessage(HRESULT hr) {
  Ref<IErrorInfo> info;
  // GetErrorInfo hands over the thread's error object and clears it, so a second call for the same
  // failure finds only the status code.
  if (GetErrorInfo(0, info.out()) == S_OK && info) {
    Bstr text;
    if (SUCCEEDED(info->GetDescription(text.out())) && !text.utf8().empty()) return text.utf8();
  }
  if (hr == E_NOTIMPL) return "not yet supported by the library";
  if (SUCCEEDED(hr)) return "the library gave no reason";
  char buf[32];
  std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

void ClearErrorInfo() {
  Ref<IErrorInfo> stale;
  GetErrorInfo(0, stale.out());
}

void Check(HRESULT hr, std::string_view context) {
  if (FAILED(hr)) throw Failure(std::string(context).append(": ").append(ErrorMessage(hr)));
}

FileHead ReadFileHead(const std::string& path) {
  FileHead head;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  // A read may return fewer bytes than asked, so the loop runs until 16 bytes, end of file or an
  // error; an interrupting signal only repeats the call.
  while (head.size < sizeof head.bytes) {
    const ssize_t got = ::read(fd, head.bytes + head.size, sizeof head.bytes - head.size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return head;
}

bool IsWindowsMedia(const std::string& path, const FileHead& head) {
  const std::string ext = ExtensionOf(path);
  if (ext == ".wma" || ext == ".wmv" || ext == ".asf") return true;
  return SniffExtension(head.bytes, head.size) == ".wma";
}

bool IsWindowsMedia(const std::string& path) { return IsWindowsMedia(path, ReadFileHead(path)); }

Ref<IAudioFile3> OpenReader(const std::string& path, bool fast, const FileHead* head) {
  auto file = Create<IAudioFile3>(CLSID_AudioFile3, IID_IAudioFile3, "the file object");
  if (head ? IsWindowsMedia(path, *head) : IsWindowsMedia(path))
    Check(file->put_wmaFormatEnabled(VARIANT_TRUE), "cannot enable Windows Media");
  Bstr name = Bstr::FileName(path);
  VARIANT exact;
  VariantInit(&exact);
  exact.vt = VT_BOOL;
  exact.boolVal = fast ? 0 : VARIANT_TRUE;
  Bstr key("MpegAnalyzingExact");
  Check(file->SetAddParam(key.get(), exact), "cannot choose the MPEG analysis");
  // Other readers (a second velmora, a player) may open the input meanwhile;
  // writers wait until the command is done with it. The default, compatible
  // mode shares nothing under the AIFF rules.
  Check(file->put_FileShareMode(V3_SHARE_DENY_WRITE), "cannot choose the share mode");
  // Cleared after the option calls, so that a message reported for OpenFile is not one left behind
  // by them.
  ClearErrorInfo();
  const HRESULT opened = file->OpenFile(name.get());
  if (FAILED(opened)) Check(opened, "cannot open " + path);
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

// Takes the getter as a member pointer, so the 64-bit properties share one path; a failed getter
// gives 0, the same as a real zero.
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
  // The mask arrives as a signed LONG; the cast keeps its bits, so a set top bit does not turn it
  // negative.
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
