// What the benchmark programs share: settings from the environment, the generator's input
// files, the counters every run reports, and a main that sizes the pool first.
//
// The figures are page-cache throughput: an input made or read just before is served from
// memory, and outputs are written to the page cache without being flushed to the disk, so
// they show what the passes cost, not what a disk delivers.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/pool.hpp"

namespace ferlo::bench {

inline constexpr const char* kPageCacheNote =
    "page-cache throughput: inputs are read from memory (made or read just before), outputs "
    "are written to the page cache and not flushed to the disk";
inline constexpr const char* kPeakMemoryNote =
    "peak_rss_MB is the resident high-water mark of each benchmark alone (VmHWM, reset through "
    "/proc/self/clear_refs before it starts), including what the process held at its start";

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "benchmark: %s\n", what.c_str());
  std::exit(1);
}

namespace removal {

inline constexpr size_t kMaxFiles = 8;
inline constexpr size_t kMaxPath = 4096;
// Fixed room, so that a signal handler can read it without taking a lock or allocating.
inline char noted[kMaxFiles][kMaxPath];
inline volatile std::sig_atomic_t noted_count = 0;

inline void remove_noted() {
  for (std::sig_atomic_t i = 0; i < noted_count; ++i) ::unlink(noted[i]);
}

// unlink is safe in a signal handler; the signal then ends the process as it would have.
inline void on_signal(int sig) {
  remove_noted();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace removal

// A file the run makes that must not outlive it (a COPC file of 20 M points in /dev/shm holds
// 137 MB of memory, under a new name each run): removed at a normal end and through die(), both
// of which run the exit handlers, and on SIGINT, SIGTERM and SIGHUP. Noted before the file is
// made, so a run cut short while making it leaves nothing either.
inline void remove_at_exit(const std::string& path) {
  static const bool installed = [] {
    std::atexit(removal::remove_noted);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removal::on_signal);
    return true;
  }();
  (void)installed;
  const auto n = static_cast<size_t>(removal::noted_count);
  if (n == removal::kMaxFiles || path.size() >= removal::kMaxPath) {
    std::fprintf(stderr, "benchmark: cannot note %s for removal\n", path.c_str());
    std::exit(1);
  }
  std::copy(path.begin(), path.end(), removal::noted[n]);
  removal::noted[n][path.size()] = '\0';
  removal::noted_count = static_cast<std::sig_atomic_t>(n + 1);
}

// The generator's version, as its cached outputs are keyed on: a 64-bit FNV-1a digest of
// the generator program itself, so any change to it (or to the library it writes with)
// makes new inputs instead of reusing ones it would no longer write.
inline std::string generator_version() {
  static const std::string version = [] {
    std::ifstream in(FERLO_FIXTURE_TOOL, std::ios::binary);
    if (!in) die(std::string("cannot read the fixture generator ") + FERLO_FIXTURE_TOOL);
    uint64_t h = 0xcbf29ce484222325ull;
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        h = (h ^ static_cast<uint8_t>(buf[i])) * 0x100000001b3ull;
      }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return std::string(text);
  }();
  return version;
}

// The generator's file of `points` records of point format 3 with the given seed and further
// generator options (`options`, named in the file by `tag`), made once in FERLO_BENCH_DIR
// (default /tmp) and kept for later runs under a name made of the generator's version, the seed,
// the format, the count and the tag. It is written under a temporary name and renamed when
// complete, so an interrupted run leaves nothing that a later one would take for a finished input.
inline std::string generated_file(const std::string& points, uint64_t seed, const char* ext,
                                  const std::string& options, const std::string& tag) {
  const uint8_t format = 3;
  const std::string dir = env_or("FERLO_BENCH_DIR", "/tmp");
  const std::string stem = dir + "/ferlo-bench-g" + generator_version() + "-pf" +
                           std::to_string(format) + "-s" + std::to_string(seed) + "-n" + points +
                           (tag.empty() ? "" : "-" + tag);
  const std::string p = stem + "." + ext;
  if (!path_exists(p)) {
    const std::string part = stem + ".part" + std::to_string(::getpid()) + "." + ext;
    remove_file_quietly(part);
    const std::string cmd = std::string(FERLO_FIXTURE_TOOL) + " --out '" + part + "' --points " +
                            points + " --format " + std::to_string(format) + " --seed " +
                            std::to_string(seed) + options + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      remove_file_quietly(part);
      die("the fixture generator failed: " + cmd);
    }
    std::error_code ec;
    std::filesystem::rename(part, p, ec);
    if (ec) die("cannot rename " + part + ": " + ec.message());
  }
  return p;
}

// The generator's file of `points` (from the environment variable `points_var`) records of
// point format 3, seed 7, of its default land or the named `terrain` (see generated_file).
inline std::string generated_input(const char* points_var, const char* points_default,
                                   const char* ext, const std::string& terrain = "") {
  const std::string points = env_or(points_var, points_default);
  if (points.empty() || points.find_first_not_of("0123456789") != std::string::npos) {
    die(std::string(points_var) + " must be a number of points, not '" + points + "'");
  }
  return generated_file(points, 7, ext, terrain.empty() ? "" : " --terrain " + terrain, terrain);
}

// The resident high-water mark of one benchmark: the kernel's VmHWM of this process, reset
// to the current resident size when this is made (after freed heap memory is handed back,
// so a previous benchmark's leftovers do not count). Linux only; without the reset (an old
// kernel, or /proc/self/clear_refs not writable) the figure is left out rather than given
// for the whole process.
class PeakMemory {
 public:
  PeakMemory() {
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return;
    reset_ = std::fputs("5", f) >= 0;
    reset_ = std::fclose(f) == 0 && reset_;
  }
  bool available() const { return reset_; }
  // The high-water mark since the reset, in MB.
  double peak_mb() const {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }

 private:
  bool reset_ = false;
};

// Points per second, the worker count and the benchmark's peak resident memory.
inline void report_counters(benchmark::State& state, uint64_t points, const PeakMemory& peak) {
  state.counters["Mpts/s"] =
      benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
  state.counters["workers"] = pool_workers();
  if (peak.available()) {
    state.counters["peak_rss_MB"] = peak.peak_mb();
  } else {
    static bool said = false;
    if (!said) {
      std::fprintf(stderr,
                   "peak memory per benchmark is not reported: /proc/self/clear_refs cannot "
                   "reset the high-water mark here (Linux 4.0 or later is needed)\n");
    }
    said = true;
  }
}

// The seconds from `t` to now, on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The middle of the figures (of an even count, the upper of the two middle ones); 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The points count of a report's "  points          N" line.
inline uint64_t report_points(const std::string& report) {
  return std::stoull(report.substr(report.find("  points") + 18));
}

}  // namespace ferlo::bench

// The pool is sized once, from FERLO_BENCH_WORKERS (0 or unset: one per logical processor).
#define FERLO_BENCH_MAIN()                                                     \
  int main(int argc, char** argv) {                                            \
    ferlo::init_pool(static_cast<unsigned>(                                    \
        std::atoi(ferlo::bench::env_or("FERLO_BENCH_WORKERS", "0").c_str()))); \
    benchmark::AddCustomContext("figures", ferlo::bench::kPageCacheNote);      \
    benchmark::AddCustomContext("memory", ferlo::bench::kPeakMemoryNote);      \
    benchmark::Initialize(&argc, argv);                                        \
    benchmark::RunSpecifiedBenchmarks();                                       \
    benchmark::Shutdown();                                                     \
    return 0;                                                                  \
  }
