// Only in builds with the address sanitizer: the program's own crash hook takes the failure
// signals (it writes the crash record), and the caches Qt keeps until the process ends are
// not reported as leaks. A memory error still ends the process at once with the code every
// sanitized program gives it (87), never the 1 of a refusal.
extern "C" const char* __asan_default_options() {
  return "halt_on_error=1:exitcode=87:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
         "handle_sigill=0:handle_abort=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\n"
         "leak:libQt6Quick.so\n"
         "leak:libQt6Qml.so\n"
         "leak:libQt6Core.so\n"
         "leak:libfontconfig.so\n";
}

// Standard error stays the program's own (tests compare it).
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
