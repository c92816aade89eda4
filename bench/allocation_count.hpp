// The allocations of a benchmark program, counted: including this header (in the program's one
// source file) replaces operator new with one that counts every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ferlo::bench {

inline std::atomic<uint64_t> g_allocations{0};

// The allocations made so far.
inline uint64_t allocations() { return g_allocations.load(); }

}  // namespace ferlo::bench

// The replacements pair malloc with free, which the compiler cannot see through the inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  ferlo::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
