/*
 * Gives the tests scratch folders, audio files made by external programs, those programs' answers
 * about a file, and conversions between the runtime's strings and arrays and standard containers.
 * Programs are started through RunCommand alone, and an empty string stands for a missing tool or
 * a failed step. The command builders return text that PeerFile completes with an output path and
 * runs. BuildDir decides where both the scratch folders and the kept files live.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmora3::test {

namespace fs = std::filesystem;

namespace {
// sox dithers with a fresh random seed on every run unless told otherwise, so
// two runs of a test would measure different peer files. Every sox the tests
// start inherits this.
const bool kRepeatableSox = [] { return ::setenv("SOX_OPTS", "-R", 0) == 0; }();
}  // namespace

std::string BuildDir() {
  // A variable that is set but empty counts as unset; an empty path here would turn "tmp" and
  // "corpus" into folders relative to the current one.
  const char* env = std::getenv("VELMORA3_BUILD_DIR");
  return env && *env ? env : VELMORA3_TEST_BUILD;
}
std::string DataDir() { return VELMORA3_TEST_DATA; }

TempDir::TempDir() {
  // Shared by every TempDir of the process, while the process id keeps parallel test programs
  // apart: process 4321 gets t4321_0, then t4321_1.
  static std::atomic<int> counter{0};
  fs::path base = fs::path(BuildDir()) / "tmp";
  fs::create_directories(base);
  for (;;) {
    std::string leaf = "t";
    leaf += std::to_string(getpid());
    leaf += '_';
    leaf += std::to_string(counter++);
    fs::path p = base / leaf;
    // mkdir tests and creates in one step. It fails on a name that exists, such as one left by an
    // earlier process with the same id, and the loop then takes the next number.
    if (::mkdir(p.c_str(), 0700) == 0) {
      path_ = p.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  // Extraction splits at white space only, so the colon stays in the key.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

bool HavePeer(const std::string& program) {
  return RunCommand("command -v " + program + " >/dev/null 2>&1") == 0;
}

// Returns -1 when the shell cannot be started or does not exit normally. Only standard output is
// captured, so a caller that wants stderr must redirect it in the command. The pipe is read to its
// end before pclose, because a child with more output than the pipe holds would otherwise block
// while pclose waits for it.
int RunCommand(const std::string& command, std::string* output) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string text;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PeerFile(const std::string& name, const std::string& command) {
  fs::path dir = fs::path(BuildDir()) / "corpus";
  fs::create_directories(dir);
  fs::path target = dir / name;
  // Files are reused by name, whatever the command: after changing a command, change the name too
  // or delete the kept file. An empty file does not count as made.
  if (fs::exists(target) && fs::file_size(target) > 0) return target.string();
  // Made under a private name and renamed, so parallel tests never see half a file.
  fs::path part = dir / (name + ".part" + std::to_string(getpid()));
  // Encoders such as sox and ffmpeg pick the format from the extension, so it is repeated at the
  // end: tone.wav becomes tone.wav.part4321.wav.
  std::string ext = target.extension().string();
  fs::path partx = part.string() + ext;
  // An empty command, as the builders return for a missing tool, leaves only the quoted path to
  // execute; that file does not exist, so the shell fails and the result is empty.
  if (RunCommand(command + " '" + partx.string() + "' >/dev/null 2>&1") != 0 || !fs::exists(partx)) {
    std::error_code ec;
    fs::remove(partx, ec);
    return {};
  }
  fs::rename(partx, target);
  return target.string();
}

// nw=1 drops the section lines and nk=1 the key, so with the line end trimmed the result is the
// bare value, for example 44100, ready to compare as text.
std::string FfprobeStream(const std::string& path, const std::string& entry) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                 " -of default=nw=1:nk=1 '" + path + "'",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string FfprobeTag(const std::string& path, const std::string& key) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 '" + path + "'", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string MutagenPython() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (RunCommand(std::string(python) + " -c 'import mutagen.id3, mutagen.mp4' >/dev/null 2>&1") == 0) return python;
  }
  return {};
}

std::string FdkAacEncoder() {
  // Climbs two levels from the data folder: /src/tests/data leads to /src/build/tools/fdk-aac/usr.
  const fs::path root = fs::path(DataDir()).parent_path().parent_path() / "build" / "tools" / "fdk-aac" / "usr";
  const fs::path program = root / "bin" / "aac-enc";
  std::error_code ec;
  if (!fs::exists(program, ec)) return {};
  // The library lies in the multiarch folder of the machine's architecture.
  std::string libraries;
  for (const auto& entry : fs::recursive_directory_iterator(root / "lib", ec))
    if (entry.path().filename() == "libfdk-aac.so.2") libraries = entry.path().parent_path().string();
  if (libraries.empty()) return {};
  // The assignment holds for this one program only, and works only at the start of a shell
  // command.
  return "LD_LIBRARY_PATH='" + libraries + "' '" + program.string() + "'";
}

std::string AlsStreamCommand(const std::string& options) {
  const std::string script = (fs::path(DataDir()).parent_path() / "support" / "als_stream.py").string();
  return "python3 '" + script + "' " + options;
}

std::string OddLayoutCommand(const std::string& layout, const std::string& source) {
  // Looked up once per process, since each lookup starts up to two interpreters.
  static const std::string python = MutagenPython();
  if (python.empty() || source.empty()) return {};
  const std::string script = (fs::path(DataDir()).parent_path() / "support" / "odd_layouts.py").string();
  return python + " '" + script + "' " + layout + " '" + source + "'";
}

std::int64_t FfprobePacketCount(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -count_packets -select_streams a:0 -show_entries "
             "stream=nb_read_packets -of default=nw=1:nk=1 '" + path + "'",
             &out);
  // strtoll turns empty output into 0.
  return std::strtoll(out.c_str(), nullptr, 10);
}

// Expects well-formed UTF-8. The lead byte gives the length and the top bits, and each further
// byte adds six: E2 99 AA gives 2, 0x19, 0x2A and so U+266A.
std::u16string U16(const std::string& s) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    // Above U+FFFF a surrogate pair is needed: U+1F3B5 less 0x10000 is 0xF3B5, which splits into
    // D83C and DFB5.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(cp));
    }
  }
  return r;
}

std::string U8(const OLECHAR* s) {
  std::string r;
  if (!s) return r;
  for (size_t i = 0; s[i]; ++i) {
    char32_t cp = s[i];
    // Reading s[i + 1] stays in bounds, as s[i] is not the terminator. A surrogate without its
    // partner is encoded alone in three bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) r += static_cast<char>(cp);
    else if (cp < 0x800) { r += static_cast<char>(0xC0 | (cp >> 6)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) { r += static_cast<char>(0xE0 | (cp >> 12)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
    else { r += static_cast<char>(0xF0 | (cp >> 18)); r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F)); r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); r += static_cast<char>(0x80 | (cp & 0x3F)); }
  }
  return r;
}

Bstr::Bstr(const std::string& s) : Bstr(U16(s)) {}
Bstr::Bstr(const std::u16string& s)
    : s_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
Bstr::~Bstr() { SysFreeString(s_); }
// For passing to a call that stores a new string. The pointer is cleared so that a call that
// stores nothing leaves null, not a freed string that the destructor would free again.
BSTR* Bstr::out() {
  SysFreeString(s_);
  s_ = nullptr;
  return &s_;
}

// The caller owns the array, which is null when it cannot be created. Each successful access is
// paired with an unaccess, because a locked array cannot be destroyed.
SAFEARRAY* MakeByteArray(const std::vector<std::uint8_t>& bytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!a) return nullptr;
  void* p = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(a, &p))) {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
  }
  return a;
}

std::vector<std::uint8_t> ArrayBytes(SAFEARRAY* array) {
  if (!array) return {};
  // Bounds are inclusive, so 0 to 3 means four bytes. The starting values describe an empty array,
  // which is also the result when the bounds cannot be read.
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(array, 1, &lo);
  SafeArrayGetUBound(array, 1, &hi);
  if (hi < lo) return {};
  void* p = nullptr;
  std::vector<std::uint8_t> r;
  if (SUCCEEDED(SafeArrayAccessData(array, &p))) {
    auto* b = static_cast<const std::uint8_t*>(p);
    r.assign(b, b + (static_cast<size_t>(hi) - lo + 1));
    SafeArrayUnaccessData(array);
  }
  return r;
}

}  // namespace velmora3::test
