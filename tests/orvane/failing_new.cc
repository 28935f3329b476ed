// A global operator new that counts its calls and fails on request; in a file
// of its own, so that no caller's delete is inlined against it.
#include "tests/orvane/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> fail_new{false};
std::atomic<size_t> new_calls{0};

}  // namespace

void* operator new(size_t size) {
  new_calls.fetch_add(1, std::memory_order_relaxed);
  if (!fail_new.load(std::memory_order_relaxed)) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace orvane::testing {

void SetNewFails(bool fail) { fail_new.store(fail, std::memory_order_relaxed); }
size_t NewCalls() { return new_calls.load(std::memory_order_relaxed); }

}  // namespace orvane::testing
