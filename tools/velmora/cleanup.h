// What the command leaves behind when it is stopped: nothing. The files it
// writes on the way (a converted file before its rename, standard input and
// output spooled through files) are registered here, and SIGINT, SIGTERM or
// SIGHUP removes them and ends the process with 128 + the signal's number.
#pragma once

#include <string>

namespace velmora::cli {

// Blocks the three signals and starts the thread that takes them. Call once,
// before any other thread starts (threads inherit the blocked set), so that
// the cleanup runs as ordinary code in that thread, never in a handler: a
// signal waits for no library call and no lock of another thread, except
// that of a Publishing step.
void InstallSignalCleanup();

// A path to remove when the process is stopped, from construction until
// destruction (or Forget). Does not remove the file itself.
class Temporary {
 public:
  explicit Temporary(std::string path);
  ~Temporary() { Forget(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const std::string& path() const { return path_; }
  // The file has become a result (renamed) or is gone: keep it.
  void Forget();

 private:
  std::string path_;
  bool registered_ = true;
};

// Removes every registered temporary file now (a process about to end).
void RemoveTemporaries();

// Held over a step that a stop must not cut in two: a rewrite of a file by the
// library (its own temporary file is renamed or removed before the call
// returns), the rename that publishes a result. A stop waits for the steps
// under way to end. Steps of several threads may run at once.
class Publishing {
 public:
  Publishing();
  ~Publishing();
  Publishing(const Publishing&) = delete;
  Publishing& operator=(const Publishing&) = delete;
};

}  // namespace velmora::cli
