#pragma once

// The person-segmentation (selfie) model: an RGB picture of its 256x256
// input to a person probability per input cell, the first output.

#include <memory>

#include "orvane/engine/runtime/network.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// Builds the embedded selfie model's network into *network; null there on
// failure. Refuses an input too small for pictures of kMaxPictureSide pixels
// a side to be area-averaged into it.
Status CreateSelfieModel(std::unique_ptr<Network>* network);

}  // namespace orvane::engine
