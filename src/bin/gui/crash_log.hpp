// The crash log: when the program fails, on any thread, one record goes to crash.log in the
// per-user folder and the same bytes to standard error, before the process ends.
//
// The hook runs inside signal handlers and std::terminate, where the failing thread may
// hold any lock: it builds the record in a fixed buffer, takes the running-job text only
// with a try-lock, and writes with plain system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "bin/gui/services.hpp"

namespace ferlo::gui {

// Where a failure happened; `column` 0 when the report has none.
struct FailureReport {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::string_view message;  // empty when the report carries none
};

// One crash record (the running-job text, when given, is written unchanged).
std::string format_crash_record(std::string_view message, std::optional<std::string_view> job,
                                std::optional<int64_t> unix_seconds, std::string_view os_word);

// "panicked at {file}:{line}:{column}", then ":\n" and the message when there is one.
std::string panic_message(const FailureReport& report);

// The description of the running job that a crash record quotes; empty when none runs.
void set_running_job_text(std::string text);
void clear_running_job_text();
// The text a crash record would quote now; none while no job runs.
std::optional<std::string> running_job_text_now();

// For the crash tests: takes the running-job text's lock and keeps it, as a thread that fails
// while it replaces the text would leave it.
void hold_running_job_text_lock();

// Installs the hook for std::terminate, fatal Qt messages and the fatal signals (segmentation
// fault, abort, bus error, floating-point and illegal-instruction traps). The previous
// handler of each still runs after the record is written. The per-user folder is taken from
// `env` now. Call once, first thing.
void install_crash_hook(const Environment& env, std::string_view os_word);

// Writes the record of `report` and ends the process: the end of every broken invariant.
[[noreturn]] void fail(const FailureReport& report);

// A broken internal invariant: records where it was found and ends the process.
[[noreturn]] void panic(std::string_view message = {},
                        std::source_location where = std::source_location::current());

}  // namespace ferlo::gui
