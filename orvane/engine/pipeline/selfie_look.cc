#include "orvane/engine/pipeline/selfie_look.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "orvane/engine/models/model_io.h"

namespace orvane::engine {

void SelfieLook::Reset(int width, int height, TemporalResponse doubtful, float doubt_high,
                       TemporalResponse still) {
  const size_t size = static_cast<size_t>(width) * height;
  prob.assign(size, 0.0f);
  filter.Reset(static_cast<int>(size), kMapSure, doubtful, -1.0f, doubt_high);
  filter.set_still_response(still, kSettledLook);
  motion.Reset(width, height);
}

bool RunSelfieLook(Network& network, GhostSuppressor& ghosts, SelfieLook* look,
                   std::string* error) {
  // Where the input has not changed beyond noise since the last run of this
  // look, the map only creeps.
  const uint8_t* still = look->motion.Update(network.input());
  if (!RunModel(network, "", error)) return false;
  std::copy_n(network.output(), look->prob.size(), look->prob.begin());
  look->filter.Apply(look->prob.data(), still);
  ghosts.Apply(look->prob.data());
  return true;
}

}  // namespace orvane::engine
