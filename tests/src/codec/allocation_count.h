// The bytes asked of operator new, counted on the calling thread. The codec test program
// replaces operator new for this (tests/src/codec/allocation_count_test.cpp).
#pragma once

#include <cstddef>

namespace lumvik::testing {

void start_counting_allocations();
// The bytes asked since the count started; counting stops.
std::size_t stop_counting_allocations();

}  // namespace lumvik::testing
