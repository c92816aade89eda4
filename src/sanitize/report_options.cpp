// Linked into every program of a sanitized build. A sanitizer report would otherwise end the
// process with exit code 1, the code of an ordinary refusal: a test that expects a refusal
// would pass over undefined behaviour or a memory error. Each report ends the process at once
// with a code of its own instead.
extern "C" {

// Undefined behaviour: exit code 86.
const char* __ubsan_default_options() { return "halt_on_error=1:exitcode=86:print_stacktrace=1"; }

// Memory errors: exit code 87 (leaks keep their own code, 23). Weak: a program with options of
// its own (the desktop program) gives the whole string, these two among them.
__attribute__((weak)) const char* __asan_default_options() { return "halt_on_error=1:exitcode=87"; }

}  // extern "C"
