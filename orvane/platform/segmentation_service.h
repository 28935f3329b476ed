#pragma once

#include <memory>

#include "orvane/platform/segmentation.h"

namespace orvane::platform {

// The sequence request handler of the segmentation service this executable
// is linked with: the person-segmentation engine in orvane
// (engine_segmentation.cc), a double in tests. The engine's handler starts the
// engine when prepared, else on the first run; if it cannot, runs fail with
// the engine's description. A start that failed for lack of memory is tried again on later
// runs (after 1, 2, 4, ... up to 32 runs, or at once for a picture of fewer
// pixels); any other start failure holds for the whole run.
std::unique_ptr<SequenceRequestHandler> CreateSequenceRequestHandler();

}  // namespace orvane::platform
