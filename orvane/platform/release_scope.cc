/*
 * Keeps one stack of shared references per thread; each scope records the stack's height when it
 * opens and pops back to that height when it closes.
 */
#include "orvane/platform/release_scope.h"

#include <utility>
#include <vector>

namespace orvane::platform {
namespace {

thread_local std::vector<std::shared_ptr<const void>> deferred;

}  // namespace

ReleaseScope::ReleaseScope() : mark_(deferred.size()) {}

ReleaseScope::~ReleaseScope() {
  while (deferred.size() > mark_) deferred.pop_back();
}

void ReleaseScope::Defer(std::shared_ptr<const void> object) {
  deferred.push_back(std::move(object));
}

size_t ReleaseScope::pending() {
  return deferred.size();
}

}  // namespace orvane::platform
