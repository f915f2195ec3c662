#include "cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace velmora::cli {
namespace {

// Never destroyed: a stop may come while the process runs its exit.
std::mutex& PathsMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::multiset<std::string>& Paths() {
  static auto* paths = new std::multiset<std::string>;
  return *paths;
}

// Shared by the Publishing steps, exclusive for the stop.
std::shared_mutex& StepsMutex() {
  static auto* m = new std::shared_mutex;
  return *m;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void Watch(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  // Holds every step off from here on: a rename that has not begun does not
  // begin, so no temporary name is published after it was removed.
  StepsMutex().lock();
  RemoveTemporaries();
  _exit(128 + signal);
}

}  // namespace

void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = StopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread(Watch, set).detach();
  });
}

Temporary::Temporary(std::string path) : path_(std::move(path)) {
  std::lock_guard<std::mutex> lock(PathsMutex());
  Paths().insert(path_);
}

void Temporary::Forget() {
  if (!registered_) return;
  registered_ = false;
  std::lock_guard<std::mutex> lock(PathsMutex());
  auto it = Paths().find(path_);
  if (it != Paths().end()) Paths().erase(it);
}

void RemoveTemporaries() {
  std::lock_guard<std::mutex> lock(PathsMutex());
  for (const std::string& p : Paths()) unlink(p.c_str());
}

Publishing::Publishing() { StepsMutex().lock_shared(); }
Publishing::~Publishing() { StepsMutex().unlock_shared(); }

}  // namespace velmora::cli
