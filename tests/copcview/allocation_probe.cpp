/*
 * Replaces the program's global operator new and delete, keeping the largest size asked for in one
 * atomic.
 */
#include "copcview/allocation_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_largest{0};
}

void* operator new(size_t n) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread's larger size stands.
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace ferlo::test {

void reset_largest_allocation() { g_largest = 0; }
size_t largest_allocation() { return g_largest; }

}  // namespace ferlo::test
