// Replaces global operator new to count allocations made during benchmarks.
#include "bench/alloc_count.h"

#include <cstdlib>
#include <new>

size_t benchAllocations = 0;

void* operator new(size_t n) {
  ++benchAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
