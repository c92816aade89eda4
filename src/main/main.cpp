// The `ferlo` program: the process's arguments in, the exit code out.
#include <cstdio>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "main/handlers.hpp"

#ifdef _WIN32
#include <windows.h>

#include "main/winargs.hpp"
#else
#include <sys/stat.h>
#endif

namespace {

std::vector<std::string> process_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  const wchar_t* line = GetCommandLineW();
  wchar_t exe[32768];
  const DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
  const std::u16string exe16(reinterpret_cast<const char16_t*>(exe), n);
  const std::u16string line16 =
      line ? std::u16string(reinterpret_cast<const char16_t*>(line)) : std::u16string();
  (void)argv;
  return ferlo::cli::split_windows_command_line(line16, ferlo::cli::utf16_to_utf8(exe16));
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

void write_all(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

// Whether standard output and standard error are one file, pipe or terminal.
bool one_destination() {
#ifdef _WIN32
  return false;
#else
  struct stat out {
  }, err{};
  if (fstat(1, &out) != 0 || fstat(2, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ferlo::install_interrupt_cleanup();
  // Every error and warning line of a run goes through `err`. Standard output is buffered
  // when it is a pipe or a file and standard error is not, so the report lines written so far
  // go out first: one destination for both (`2>&1 | tee log`) keeps the order a terminal shows.
  ferlo::cli::Console console{[](std::string_view t) { write_all(stdout, t); },
                              [](std::string_view t) {
                                std::fflush(stdout);
                                write_all(stderr, t);
                              },
                              one_destination()};
  const int code = ferlo::cli::run_cli(process_arguments(argc, argv), console);
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
