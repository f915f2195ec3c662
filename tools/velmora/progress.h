// One progress line on stderr for a conversion of one or many files: a bar,
// the percentage, files done, elapsed time, speed (seconds of audio per
// second) and the time left. Drawn only when enabled (stderr a terminal), at
// most ten times a second. Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::cli {

class Progress {
 public:
  Progress(bool enabled, std::size_t files);
  ~Progress() { Done(); }
  // File `index` has reached `fraction` (0..1) and `audio_ms` of its audio.
  void Update(std::size_t index, double fraction, std::int64_t audio_ms);
  // Draws the final line and ends it.
  void Done();

  // The line for the figures given (for tests of the format and the display).
  static std::string Line(double fraction, std::size_t filesDone, std::size_t files,
                          double elapsedSeconds, double audioSeconds);

 private:
  void Draw(bool force);

  bool enabled_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  std::vector<double> fractions_;
  std::vector<std::int64_t> audio_ms_;
  bool finished_ = false;
  bool any_ = false;
};

}  // namespace velmora::cli
