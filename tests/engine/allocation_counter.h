#pragma once

#include <cstddef>

namespace orvane::engine::test {

// How many times the program has called operator new so far. Linking
// allocation_counter.cc replaces the global operator new to count.
size_t AllocationCount();

}  // namespace orvane::engine::test
