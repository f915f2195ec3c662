// Small helpers over the host API for the velmora command: the public helpers'
// owned references and strings with the command's failures, failures carrying
// the library's message, and the figures of an AudioInfo.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <velmora3/helpers.h>

namespace velmora::cli {

// One reference to an interface, released with the holder.
template <class T>
using Ref = velmora3::Ref<T>;

// One automation string, made from UTF-8 (invalid bytes become U+FFFD).
class Bstr : public velmora3::Bstr {
 public:
  Bstr() = default;
  // Throws Failure when out of memory.
  explicit Bstr(std::string_view utf8);

  // A file name for the library. Names reach it as UTF-16, so a name that is
  // not UTF-8 cannot be passed on faithfully: Failure rather than opening or
  // creating some other file.
  static Bstr FileName(const std::string& path);
};

// A failure to report on stderr; the command then exits with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that cannot be carried out as given: exit status 2.
class UsageError : public Failure {
 public:
  using Failure::Failure;
};

// The message of a failed call: the thread's error information when the
// library left one, else the status code in hex.
std::string ErrorMessage(HRESULT hr);
// Drops stale error information before a call whose failure will be reported.
void ClearErrorInfo();
// Throws Failure("<context>: <message>") when hr is a failure. Callers on the
// path of every file build a context from parts only when hr is one.
void Check(HRESULT hr, std::string_view context);
// E_NOTIMPL from the library: the feature has not been built yet.
inline bool NotBuilt(HRESULT hr) { return hr == E_NOTIMPL; }

// CoInitialize for the holder's lifetime.
using velmora3::Apartment;

template <class I>
Ref<I> Create(REFCLSID clsid, REFIID iid, const char* what) {
  Ref<I> object;
  ClearErrorInfo();
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.out_void());
  if (FAILED(hr)) Check(hr, std::string("cannot create ") + what);
  if (!object) throw Failure(std::string("cannot create ") + what);
  return object;
}

// True when `path` is named or begins as a Windows Media file: the objects
// then enable the library's Windows Media support (wmaFormatEnabled), which
// loads FFmpeg, for that file alone.
bool IsWindowsMedia(const std::string& path);

// The first bytes of a file (fewer when it is shorter, none when it cannot be
// read), read once for every question a command asks of its content.
struct FileHead {
  unsigned char bytes[16] = {};
  std::size_t size = 0;
};
FileHead ReadFileHead(const std::string& path);
bool IsWindowsMedia(const std::string& path, const FileHead& head);

// A file object that has opened `path` for reading. MPEG files are measured
// with the exact pass (every frame walked) unless `fast`. `head`: the file's
// head when the caller has read it.
Ref<IAudioFile3> OpenReader(const std::string& path, bool fast, const FileHead* head = nullptr);

// A 64-bit figure out of a variant of any integer type (0 when it holds none).
std::int64_t VariantInt(const VARIANT& v);

// Every figure of an AudioInfo, read at one moment.
struct Figures {
  long sample_rate = 0;
  long channels = 0;
  long sample_size = 0;
  long format_tag = 0;
  long bitrate = 0;  // kbps
  std::int64_t duration_ms = 0;
  std::int64_t samples = 0;
  std::int64_t size = 0;
  std::int64_t position = 0;
  long block_align = 0;
  double compress_rate = 0;
  std::uint32_t channels_mask = 0;
  std::string format_string;
};
Figures ReadFigures(IAudioInfo* info);

}  // namespace velmora::cli
