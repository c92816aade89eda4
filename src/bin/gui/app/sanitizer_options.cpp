// Only in builds with the address sanitizer: the program's own crash hook takes the failure
// signals (it writes the crash record), and the caches Qt keeps until the process ends are
// not reported as leaks. A memory error still ends the process at once with the code every
// sanitized program gives it (87), never the 1 of a refusal. Suppressed leaks are not listed
// at exit: standard error stays the program's own (tests compare it), and the address sanitizer
// takes that flag from its own options, not from the leak checker's below.
extern "C" const char* __asan_default_options() {
  return "halt_on_error=1:exitcode=87:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
         "handle_sigill=0:handle_abort=0:print_suppressions=0";
}

// The session bus client keeps a little memory to the end; left unsuppressed it fails every
// sanitized run under X, and a leak of our own would not stand out beside it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\n"
         "leak:libQt6Quick.so\n"
         "leak:libQt6Qml.so\n"
         "leak:libQt6Core.so\n"
         "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}

// The same for a leak checker that reads its own options.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Mesa unloads its OpenGL driver when the display closes, before the leak check at exit: what
// the driver still held was then reported as leaked from no module, where no suppression can
// name it. Libraries stay mapped to the end instead, so the driver's memory is still reached from
// its own data and the check passes over it; nothing in the program loads a library twice.
extern "C" int dlclose(void*) { return 0; }
