// The codec test program's operator new, which counts what it is asked for while counting is
// on (tests/src/codec/allocation_count.h). It compiles on its own: a compiler that sees this
// operator delete inlined where a std::vector releases its storage reports false mismatches.
#include "tests/src/codec/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t counted = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) counted += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lumvik::testing {

void start_counting_allocations() {
  counted = 0;
  counting = true;
}

std::size_t stop_counting_allocations() {
  counting = false;
  return counted;
}

}  // namespace lumvik::testing
