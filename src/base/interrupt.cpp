#include "base/interrupt.hpp"

#include <fcntl.h>

#include <cerrno>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ferlo {
namespace {

// A run creates a handful of files at a time; one that finds no free slot is not tracked.
constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;

enum : int { kFree = 0, kWriting = 1, kArmed = 2 };

// The handler reads these, so they are plain memory and lock-free atomics only: a path is
// written while its slot is kWriting and read by anyone only while it is kArmed.
struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathMax];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];

// Threads between creating a file and marking it, and the signal that came meanwhile (0 for
// none). The handler and create_marked order themselves through these two (sequentially
// consistent): either the handler sees a creator and leaves the ending to it, or the creator
// sees the signal and creates nothing.
std::atomic<int> g_creating{0};
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<void (*)()> g_create_hook{nullptr};

// Paths held until kept; only ordinary code reads them, never the handler.
std::mutex g_held_lock;
std::vector<std::string> g_held;

#ifndef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int sig) {
  // Only async-signal-safe calls from here on.
  g_interrupted.store(sig);
  // A file created and not yet marked: its creator ends the run once it is marked.
  if (g_creating.load() > 0) return;
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) == kArmed) ::unlink(s.path);
  }
  // Ended by the signal itself, so the caller sees the conventional status (130 for SIGINT).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}
#endif

// The last creator out ends the run for a signal that waited.
void leave_creating() {
  if (g_creating.fetch_sub(1) != 1) return;
#ifndef _WIN32
  if (const int sig = g_interrupted.load(); sig != 0) ::raise(sig);
#endif
}

}  // namespace

int create_marked(const std::string& path, int flags, int mode) {
  g_creating.fetch_add(1);
  if (g_interrupted.load() != 0) {
    leave_creating();
    errno = EINTR;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags, mode);
  const int err = errno;
  if (fd >= 0) {
    if (void (*hook)() = g_create_hook.load()) hook();
    remove_on_interrupt(path);
  }
  leave_creating();
  errno = err;
  return fd;
}

int interrupt_received() { return g_interrupted.load(); }

void set_create_hook_for_tests(void (*hook)()) { g_create_hook.store(hook); }

void install_interrupt_cleanup() {
#ifndef _WIN32
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  // A handler that waits for a creator returns: the calls it broke into carry on.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction old {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
#endif
}

void remove_on_interrupt(std::string_view path) {
  if (path.empty() || path.size() >= kPathMax) return;
  for (Slot& s : g_slots) {
    int expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) continue;
    std::memcpy(s.path, path.data(), path.size());
    s.path[path.size()] = '\0';
    s.state.store(kArmed, std::memory_order_release);
    return;
  }
}

void keep_on_interrupt(std::string_view path) {
  {
    std::lock_guard<std::mutex> lock(g_held_lock);
    std::erase(g_held, path);
  }
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) != kArmed) continue;
    if (std::strlen(s.path) != path.size() || std::memcmp(s.path, path.data(), path.size()) != 0) {
      continue;
    }
    int expected = kArmed;
    if (s.state.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) return;
  }
}

void hold_until_kept(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_held_lock);
  g_held.emplace_back(path);
}

void closed_without_error(std::string_view path) {
  {
    std::lock_guard<std::mutex> lock(g_held_lock);
    if (std::find(g_held.begin(), g_held.end(), path) != g_held.end()) return;
  }
  keep_on_interrupt(path);
}

}  // namespace ferlo
