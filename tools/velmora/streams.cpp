/*
 * Bridges the standard streams and named files. A TempFile creates an empty file and registers it
 * for removal; SpoolStdin fills such a file and guesses its type from the first bytes, while
 * CopyToStdout sends a finished file out. Failures are thrown as Failure, except that a vanished
 * reader ends the process by signal after the temporary files are removed.
 */
#include "streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cleanup.h"
#include "host.h"

namespace velmora::cli {

TempFile::TempFile(const std::string& extension) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/velmora-XXXXXX" + extension;
  // mkstemps replaces the X characters in place, so it needs a writable, zero-terminated copy; the
  // length of the extension tells it how much of the end to leave alone.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The name is known only once the file exists: a stop waits until the
  // file is registered, so that it cannot leave the file behind.
  Publishing step;
  int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) throw Failure("cannot create a temporary file in " + std::string(dir ? dir : "/tmp"));
  close(fd);
  path_ = name.data();
  registration_ = std::make_unique<Temporary>(path_);
}

// The body runs before registration_ is destroyed, so the file stays registered until it has been
// unlinked.
TempFile::~TempFile() { unlink(path_.c_str()); }

namespace {

bool Starts(const unsigned char* b, std::size_t n, const char* magic, std::size_t at = 0) {
  std::size_t len = std::strlen(magic);
  return n >= at + len && std::memcmp(b + at, magic, len) == 0;
}

// write may take only part of the data, so this loops until all is out and retries when
// interrupted. After a failed write errno is left as it was, and CopyToStdout reads it.
bool WriteAllTo(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::string SniffExtension(const unsigned char* b, std::size_t n) {
  if (Starts(b, n, "RIFF") && Starts(b, n, "WAVE", 8)) return ".wav";
  if (Starts(b, n, "RIFF") && Starts(b, n, "AVI ", 8)) return ".avi";
  if (Starts(b, n, "FORM")) return ".aiff";
  if (Starts(b, n, ".snd")) return ".au";
  if (Starts(b, n, "OggS")) return ".ogg";
  if (Starts(b, n, "fLaC")) return ".flac";
  // Must come before the "#!AMR" test, which also matches this longer signature.
  if (Starts(b, n, "#!AMR-WB")) return ".awb";
  if (Starts(b, n, "#!AMR")) return ".amr";
  if (Starts(b, n, "MP+") || Starts(b, n, "MPCK")) return ".mpc";
  // These names follow a 4-byte box size, hence offset 4.
  if (Starts(b, n, "ftyp", 4) || Starts(b, n, "moov", 4) || Starts(b, n, "mdat", 4)) return ".mp4";
  if (Starts(b, n, "ID3")) return ".mp3";
  // The ASF header object's identity, 75B22630-668E-11CF-A6D9-00AA0062CE6C.
  static const unsigned char kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (n >= 16 && std::memcmp(b, kAsf, 16) == 0) return ".wma";
  if (n >= 2 && b[0] == 0x0B && b[1] == 0x77) return ".ac3";
  if (n >= 4 && b[0] == 0x7F && b[1] == 0xFE && b[2] == 0x80 && b[3] == 0x01) return ".dts";
  if (n >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return ".aac";  // ADTS: layer bits 0
  if (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) {
    // The two layer bits: FF FB gives 1, so ".mp3"; FF FD gives 2, so ".mp2". ADTS shares the sync
    // bits and has to be ruled out first.
    int layer = (b[1] >> 1) & 3;
    return layer == 1 ? ".mp3" : ".mp2";
  }
  return "";
}

std::string SpoolStdin(const std::string& path) {
  // Without O_CREAT the file must already exist, as one made by TempFile does.
  int out = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) throw Failure("cannot write " + path);
  std::vector<unsigned char> buffer(1 << 16);
  std::vector<unsigned char> head;
  bool ok = true;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // A pipe may deliver a few bytes at a time, so the head grows over several reads until it has
    // the 16 bytes the longest signature needs. It may reach 31: 15 bytes, then 16 more.
    if (head.size() < 16)
      head.insert(head.end(), buffer.begin(), buffer.begin() + std::min<ssize_t>(n, 16));
    if (!WriteAllTo(out, buffer.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  // Some write errors are reported only at close, so its result counts too.
  if (close(out) != 0) ok = false;
  if (!ok) throw Failure("cannot read standard input");
  std::string ext = SniffExtension(head.data(), head.size());
  return ext.empty() ? ".raw" : ext;
}

void CopyToStdout(const std::string& path) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw Failure("cannot read " + path);
  // EPIPE rather than the signal, so the temporary files go first.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  std::vector<unsigned char> buffer(1 << 16);
  bool gone = false, failed = false;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (!WriteAllTo(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) {
      (errno == EPIPE ? gone : failed) = true;
      break;
    }
  }
  close(in);
  sigaction(SIGPIPE, &previous, nullptr);
  if (gone) {
    // Has to come before raise, which normally ends the process without running destructors.
    RemoveTemporaries();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    // Reached only if the signal did not end the process, for example because it is blocked; the
    // status is the one a shell reports for it.
    _exit(128 + SIGPIPE);
  }
  if (failed) throw Failure("cannot write standard output");
}

}  // namespace velmora::cli
