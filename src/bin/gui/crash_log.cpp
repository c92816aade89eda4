/*
 * Turns a failure of the process into one text record, written to standard error and, where a
 * per-user folder is known, appended to a log file. Installation fixes the paths first and then
 * puts handlers in front of the existing ones for signals, std::terminate and Qt messages.
 * Whichever failure reaches record() first writes the only record, and control then goes on to the
 * earlier handler or to abort. Ordinary code keeps the running-job text current under a small spin
 * lock, which the failing thread tries just once.
 */
#include "bin/gui/crash_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "base/version.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {
namespace {

// Appends into a fixed buffer; what does not fit is cut. No allocation.
class Buffer {
 public:
  Buffer(char* data, size_t cap) : data_(data), cap_(cap) {}
  void put(std::string_view s) {
    // With 2 bytes left, "abcd" adds "ab"; once the buffer is full, n is 0 and further calls
    // change nothing.
    const size_t n = std::min(s.size(), cap_ - len_);
    std::memcpy(data_ + len_, s.data(), n);
    len_ += n;
  }
  // Digits come out lowest first and are then put in reverse: 407 is stored as 7, 0, 4. The do
  // loop lets 0 print as "0", and 24 bytes are enough for the 20 digits of the largest value.
  void put_u64(uint64_t v) {
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(std::string_view(&digits[--n], 1));
  }
  void put_i64(int64_t v) {
    if (v < 0) {
      put("-");
      // Adding 1 before negating avoids overflow at the smallest int64_t, which has no positive
      // counterpart: -5 becomes 4, then 5.
      put_u64(static_cast<uint64_t>(-(v + 1)) + 1);
    } else {
      put_u64(static_cast<uint64_t>(v));
    }
  }
  size_t size() const { return len_; }

 private:
  char* data_;
  size_t cap_;
  size_t len_ = 0;
};

constexpr std::string_view kSeparator = "===============================================";
static_assert(kSeparator.size() == 47);

void put_panic_message(Buffer& b, const FailureReport& r) {
  b.put("panicked at ");
  // Signals and std::terminate report no place, so their records begin "panicked at unknown:0:0:".
  b.put(r.file.empty() ? std::string_view("unknown") : r.file);
  b.put(":");
  b.put_u64(r.line);
  b.put(":");
  b.put_u64(r.column);
  if (!r.message.empty()) {
    b.put(":\n");
    b.put(r.message);
  }
}

// `job` is the running-job text, or null for none. `message` writes the panic message.
template <class MessageFn>
void put_record(Buffer& b, MessageFn&& message, const char* job, size_t job_len,
                std::optional<int64_t> secs, std::string_view os_word) {
  // The leading line break keeps the separator on a line of its own even when the output before it
  // ended in mid-line.
  b.put("\n");
  b.put(kSeparator);
  b.put("\nferlo ");
  b.put(ferlo::kVersionText);
  b.put("\n");
  if (secs) {
    b.put("at            ");
    b.put_i64(*secs);
    b.put(" (unix seconds)\n");
  }
  b.put("os            ");
  b.put(os_word);
  b.put("\n");
  if (job != nullptr) {
    b.put("running\n");
    b.put(std::string_view(job, job_len));
    b.put("\n");
  } else {
    b.put("running       nothing -- crashed outside a job\n");
  }
  b.put("panic         ");
  message(b);
  b.put("\n");
}

// The running-job text behind a lock that the hook can try without blocking.
std::atomic<bool> g_job_lock{false};
// This text and the flag below are read and changed only with g_job_lock held.
std::string g_job_text;
// Kept apart from the text, so a job whose text is empty still counts as running.
bool g_job_set = false;

void lock_job() {
  bool expected = false;
  while (!g_job_lock.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    // A failed exchange stores the value it found in `expected`. Without this reset the next round
    // would swap true for true and take a lock that another thread holds.
    expected = false;
  }
}
void unlock_job() { g_job_lock.store(false, std::memory_order_release); }

// Fixed at installation: where records go and what they name.
char g_folder[4096];    // the per-user folder, empty when there is none
// The 64 bytes beyond g_folder's size leave room for the separator and the file name.
char g_log_path[4160];  // crash.log in it
char g_os_word[16];
std::atomic<bool> g_recorded{false};
QtMessageHandler g_previous_messages = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

constexpr std::array<int, 5> kSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Entry i belongs to kSignals[i]; on_signal relies on this pairing.
struct sigaction g_previous_actions[kSignals.size()];
alignas(16) char g_alt_stack[64 * 1024];
// Static, so building the record needs neither the heap nor much stack. The g_recorded flag lets
// only one thread use it, and a longer record is cut at 256 KiB.
char g_record[256 * 1024];

// Cuts the path at each slash in place and restores it: "/a/b/c" makes "/a", "/a/b" and then the
// whole. Starting one past the front skips the root slash, so the path must not be empty; record()
// checks that first.
void make_folders(char* path) {
  // Each parent in turn; failures show up when the file is opened.
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    (void)::mkdir(path, 0755);
    *p = '/';
  }
  (void)::mkdir(path, 0755);
}

// A short write continues with the remaining bytes and an interrupted one is repeated; after any
// other error the rest is dropped, as there is nowhere left to report it.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

std::optional<int64_t> now_unix_seconds() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(ts.tv_sec);
}

// The hook's action: once per process, whatever reaches it first.
void record(const FailureReport& report) {
  // Also keeps one failure from being recorded twice: fail() writes its record and calls abort,
  // and the SIGABRT that follows reaches this function again through on_signal.
  if (g_recorded.exchange(true)) return;
  Buffer b(g_record, sizeof g_record);
  bool locked = false;
  bool expected = false;
  // One attempt only, because the failing thread may itself hold the lock and would wait for ever.
  // The strong form is used since the weak one may fail even when the lock is free.
  if (g_job_lock.compare_exchange_strong(expected, true, std::memory_order_acquire)) locked = true;
  const bool has_job = locked && g_job_set;
  put_record(
      b, [&](Buffer& out) { put_panic_message(out, report); },
      has_job ? g_job_text.data() : nullptr, has_job ? g_job_text.size() : 0, now_unix_seconds(),
      g_os_word);
  if (locked) unlock_job();
  if (g_folder[0] != '\0') {
    make_folders(g_folder);
    // Not blocking, and only into a regular file: a FIFO in its place must not hold the
    // failing program for ever (a FIFO without a reader does not even open). Anything but a
    // regular file is skipped, and the record goes to standard error alone.
    const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) write_all(fd, g_record, b.size());
      ::close(fd);
    }
  }
  write_all(STDERR_FILENO, g_record, b.size());
}

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "signal SIGSEGV (invalid memory access)";
    case SIGABRT:
      return "signal SIGABRT (aborted)";
    case SIGBUS:
      return "signal SIGBUS (bus error)";
    case SIGFPE:
      return "signal SIGFPE (arithmetic trap)";
    // Stands for SIGILL, the only other signal that on_signal is installed for.
    default:
      return "signal SIGILL (illegal instruction)";
  }
}

void on_signal(int sig) {
  record(FailureReport{{}, 0, 0, signal_text(sig)});
  // Hand the signal to whatever handled it before.
  for (size_t i = 0; i < kSignals.size(); ++i) {
    // The signal stays blocked while this handler runs, so the one raised below arrives after the
    // return and meets the restored action.
    if (kSignals[i] == sig) ::sigaction(sig, &g_previous_actions[i], nullptr);
  }
  ::raise(sig);
}

void on_terminate() {
  // Kept when std::terminate was reached without an exception in flight.
  std::string text = "terminate called without an active exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrown only to learn its type; what() can be read from std::exception and its
      // descendants, and other types get a fixed text.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
      text = "uncaught exception of an unknown type";
    }
  }
  record(FailureReport{{}, 0, 0, text});
  if (g_previous_terminate != nullptr) g_previous_terminate();
  // Reached when there is no previous handler or it returns, since a terminate handler must not
  // return.
  std::abort();
}

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::string message = text.toStdString();
    const std::string_view file = context.file != nullptr ? context.file : "";
    // A negative line is raised to 0 before the cast, which would turn -1 into 4294967295.
    record(FailureReport{file, static_cast<uint32_t>(std::max(context.line, 0)), 0, message});
  }
  if (g_previous_messages != nullptr) g_previous_messages(type, context, text);
}

// Cuts the text to cap - 1 characters and always ends it with a zero, so cap must be at least 1;
// g_os_word, with 16 bytes, holds up to 15 characters.
void copy_text(char* dst, size_t cap, std::string_view s) {
  const size_t n = std::min(s.size(), cap - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

std::string format_crash_record(std::string_view message, std::optional<std::string_view> job,
                                std::optional<int64_t> unix_seconds, std::string_view os_word) {
  // The 512 extra bytes are for the separator, labels, version, time and system word; Buffer cuts
  // whatever goes beyond the total.
  std::string out(message.size() + (job ? job->size() : 0) + 512, '\0');
  Buffer b(out.data(), out.size());
  put_record(
      b, [&](Buffer& o) { o.put(message); }, job ? job->data() : nullptr, job ? job->size() : 0,
      unix_seconds, os_word);
  out.resize(b.size());
  return out;
}

std::string panic_message(const FailureReport& report) {
  // The fixed parts need at most 43 bytes: 12 for the opening words, 7 for "unknown", 20 for two
  // 32-bit numbers and 4 for punctuation and the line break.
  std::string out(report.file.size() + report.message.size() + 64, '\0');
  Buffer b(out.data(), out.size());
  put_panic_message(b, report);
  out.resize(b.size());
  return out;
}

void set_running_job_text(std::string text) {
  lock_job();
  // Swapping keeps the lock short: the old text ends up in the parameter and is freed after the
  // unlock.
  g_job_text.swap(text);
  g_job_set = true;
  unlock_job();
}

// Nothing releases the lock afterwards, so a later call that sets, clears or reads the text would
// spin for ever, while record() still gets through.
void hold_running_job_text_lock() { lock_job(); }

void clear_running_job_text() {
  std::string old;
  lock_job();
  g_job_text.swap(old);
  g_job_set = false;
  unlock_job();
}

std::optional<std::string> running_job_text_now() {
  lock_job();
  std::optional<std::string> text;
  if (g_job_set) text = g_job_text;
  unlock_job();
  return text;
}

// The system word and the paths are filled in before any handler is installed, because a failure
// may arrive as soon as one is.
void install_crash_hook(const Environment& env, std::string_view os_word) {
  copy_text(g_os_word, sizeof g_os_word, os_word);
  if (auto folder = user_folder(env)) {
    const std::string f = folder->string();
    const std::string log = (*folder / "crash.log").string();
    // A cut path would name a different place, so a path that is too long leaves g_folder empty
    // and records go to standard error alone.
    if (f.size() < sizeof g_folder && log.size() < sizeof g_log_path) {
      copy_text(g_folder, sizeof g_folder, f);
      copy_text(g_log_path, sizeof g_log_path, log);
    }
  }
  // Gives the handler room to run when this thread has used up its own stack; SA_ONSTACK below
  // makes the handler use it.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  (void)::sigaltstack(&alt, nullptr);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kSignals[i], &sa, &g_previous_actions[i]);
  }
  // Installing a second time would save on_terminate as its own predecessor, and it would then
  // call itself without end.
  g_previous_terminate = std::set_terminate(on_terminate);
  g_previous_messages = qInstallMessageHandler(on_message);
}

void fail(const FailureReport& report) {
  record(report);
  std::abort();
}

void panic(std::string_view message, std::source_location where) {
  fail(FailureReport{where.file_name(), where.line(), where.column(), message});
}

}  // namespace ferlo::gui
