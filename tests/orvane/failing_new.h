#pragma once

#include <cstddef>

namespace orvane::testing {

// Linking failing_new.cc replaces the global operator new with one that
// counts its calls and, while failures are on, throws std::bad_alloc.
void SetNewFails(bool fail);
size_t NewCalls();

}  // namespace orvane::testing
