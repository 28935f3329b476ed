#pragma once

#include <cstddef>
#include <memory>

namespace orvane::platform {

// Deferred release: objects handed to Defer stay alive until the innermost open
// scope of the thread closes. Scopes nest and close in reverse order of opening.
// Objects deferred while no scope is open live until the thread ends, so a
// long-running loop opens one scope per iteration to keep its memory flat.
// The thread's list of deferred objects keeps its capacity, so a steady run of
// scopes allocates nothing.
class ReleaseScope {
 public:
  ReleaseScope();
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  static void Defer(std::shared_ptr<const void> object);

  // Objects deferred on this thread and not yet released.
  static size_t pending();

 private:
  size_t mark_;
};

}  // namespace orvane::platform
