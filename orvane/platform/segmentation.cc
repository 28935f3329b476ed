/*
 * Returns the results as a raw pointer, deferring a shared reference so that set_results cannot
 * free them early.
 */
#include "orvane/platform/segmentation.h"

#include "orvane/platform/release_scope.h"

namespace orvane::platform {

const ObservationList* PersonSegmentationRequest::results() const {
  if (results_ != nullptr) ReleaseScope::Defer(results_);
  return results_.get();
}

}  // namespace orvane::platform
