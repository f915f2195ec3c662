/*
 * Keeps a fraction and an audio length per file and turns their average into a terminal line.
 * Update stores one file's figures and Draw redraws, both under the mutex; Line formats without
 * touching any object. Done forces out the last figures, which the redraw limit may have held
 * back, and finished_ makes its second call, from the destructor, do nothing.
 */
#include "progress.h"

#include <cstdio>

namespace velmora::cli {
namespace {

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and 3725 gives "1:02:05".
std::string Clock(double seconds) {
  if (seconds < 0) seconds = 0;
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

Progress::Progress(bool enabled, std::size_t files)
    : enabled_(enabled), fractions_(files, 0.0), audio_ms_(files, 0) {}

std::string Progress::Line(double fraction, std::size_t filesDone, std::size_t files,
                           double elapsed, double audio) {
  constexpr int kWidth = 30;
  if (fraction > 1) fraction = 1;
  int percent = static_cast<int>(fraction * 100);
  std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
  bar.resize(kWidth, ' ');
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, "[%s] %3d%%", bar.c_str(), percent);
  std::string line(buf, static_cast<std::size_t>(n));
  if (files > 1) {
    std::snprintf(buf, sizeof buf, " %zu/%zu files", filesDone, files);
    line += buf;
  }
  line += " elapsed " + Clock(elapsed);
  if (elapsed > 0 && audio > 0) {
    std::snprintf(buf, sizeof buf, " speed %.1fx", audio / elapsed);
    line += buf;
  }
  // Assumes the pace so far holds: 10 s for a fraction of 0.25 leaves 10 * 0.75 / 0.25 = 30 s. At
  // 0 this would divide by zero.
  if (fraction > 0 && fraction < 1) line += " ETA " + Clock(elapsed * (1 - fraction) / fraction);
  return line;
}

void Progress::Update(std::size_t index, double fraction, std::int64_t audio_ms) {
  if (!enabled_ || index >= fractions_.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  fractions_[index] = fraction;
  audio_ms_[index] = audio_ms;
  Draw(false);
}

void Progress::Draw(bool force) {
  auto now = std::chrono::steady_clock::now();
  // any_ lets the first draw through whatever the clock reads.
  if (!force && any_ && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  any_ = true;
  double sum = 0, audio = 0;
  std::size_t done = 0;
  for (std::size_t i = 0; i < fractions_.size(); ++i) {
    sum += fractions_[i];
    done += fractions_[i] >= 1;
    audio += static_cast<double>(audio_ms_[i]) / 1000;
  }
  // Files weigh the same whatever their length: 1.0 and 0.5 give 0.75.
  double fraction = fractions_.empty() ? 1 : sum / static_cast<double>(fractions_.size());
  double elapsed = std::chrono::duration<double>(now - start_).count();
  // Clear to the end of the line: the line can get shorter.
  std::fprintf(stderr, "\r%s\x1b[K", Line(fraction, done, fractions_.size(), elapsed, audio).c_str());
}

void Progress::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || finished_) return;
  finished_ = true;
  if (!any_) return;
  Draw(true);
  std::fputc('\n', stderr);
}

}  // namespace velmora::cli
