// Standard input and output as files for the library, which opens files by
// name: input is spooled into a temporary file, output is written into one and
// then copied out.
#pragma once

#include <memory>
#include <string>

#include "cleanup.h"

namespace velmora::cli {

// A temporary file in $TMPDIR (else /tmp), removed with the holder or when the
// process is stopped.
class TempFile {
 public:
  // `extension` (with its dot) tells the library the kind of file.
  explicit TempFile(const std::string& extension);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Temporary> registration_;
};

// Copies standard input into `file` and returns the extension its first bytes
// show (".wav", ".mp3", ...; ".raw" when they show none). Throws Failure.
std::string SpoolStdin(const std::string& path);

// Copies the file at `path` to standard output. A reader that has gone ends the
// process quietly by SIGPIPE, as it ends other tools, once every TempFile is
// removed.
void CopyToStdout(const std::string& path);

// The extension a file's first bytes show, or "" when they show none.
std::string SniffExtension(const unsigned char* bytes, std::size_t size);

}  // namespace velmora::cli
