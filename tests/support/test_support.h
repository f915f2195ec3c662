// Helpers shared by the tests: temporary folders, whole-file I/O, peers (sox,
// ffmpeg, ...) as oracles, and small RAII wrappers over the runtime's types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velmora3/velmora3.h>

namespace velmora3::test {

// A fresh folder under the build tree's tmp/, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path);
bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Bytes this process has had from read calls so far (/proc/self/io; 0 when
// the system does not count them): the difference over a call is what it read.
std::int64_t BytesReadSoFar();

// Peers: true when the program is on PATH.
bool HavePeer(const std::string& program);
// Runs a shell command line (built by the test from fixed text and its own
// paths); returns its exit status. Output goes to *output when given.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Skips the current test when a peer is missing.
#define VELMORA3_REQUIRE_PEER(program)                                   \
  do {                                                                   \
    if (!::velmora3::test::HavePeer(program)) GTEST_SKIP() << "no " << (program); \
  } while (0)

// A file made once per build by a peer: `command` gets the output path
// appended as its last argument. Files are kept in <build>/corpus/NAME.
// Returns the path, or an empty string when the command failed.
std::string PeerFile(const std::string& name, const std::string& command);

// ffprobe's value of one stream entry (e.g. "sample_rate") of the first audio stream.
std::string FfprobeStream(const std::string& path, const std::string& entry);
// ffprobe's value of one tag of the container (e.g. "title"); "" when absent.
std::string FfprobeTag(const std::string& path, const std::string& key);
// How many packets ffprobe reads from the first audio stream (0 when it reads none).
std::int64_t FfprobePacketCount(const std::string& path);

// A python that has mutagen (its ID3 and MP4 modules), or "".
std::string MutagenPython();
// The command that makes a file of an odd layout from a peer's `source`
// (tests/support/odd_layouts.py; the output path goes last, as PeerFile
// appends it), or "" without a python that has mutagen.
std::string OddLayoutCommand(const std::string& layout, const std::string& source);

// The fdk-aac example encoder that scripts/setup unpacks into build/tools
// (HE-AAC with -t 5, HE-AACv2 with -t 29; a WAV file in, ADTS out), as the
// start of a command line with its library path set; "" when it is missing.
std::string FdkAacEncoder();

// The command that writes an MPEG-4 ALS stream in an MP4 file
// (tests/support/als_stream.py with `options`; the output path goes last, as
// PeerFile appends it).
std::string AlsStreamCommand(const std::string& options);

// The build tree (VELMORA3_TEST_BUILD) and the tests' data folder.
std::string BuildDir();
std::string DataDir();

// UTF-16 from UTF-8/ASCII for names and keys.
std::u16string U16(const std::string& s);
std::string U8(const OLECHAR* s);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::string& s);
  explicit Bstr(const std::u16string& s);
  ~Bstr();
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }
  BSTR* out();  // frees the held string first
  std::string utf8() const { return s_ ? U8(s_) : std::string(); }

 private:
  BSTR s_ = nullptr;
};

// CoInitialize for the scope.
struct ComScope {
  ComScope() { CoInitialize(nullptr); }
  ~ComScope() { CoUninitialize(); }
};

// Byte array from bytes, and bytes out of a byte array.
SAFEARRAY* MakeByteArray(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ArrayBytes(SAFEARRAY* array);

}  // namespace velmora3::test
