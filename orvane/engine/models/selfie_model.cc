/*
 * Builds the selfie network and hands it over only once its input size has proved large enough for
 * the largest picture.
 */
#include "orvane/engine/models/selfie_model.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "orvane/engine/image/area_resample.h"
#include "orvane/engine/limits.h"
#include "orvane/engine/models/embedded_models.h"

namespace orvane::engine {

Status CreateSelfieModel(std::unique_ptr<Network>* network) {
  network->reset();
  std::unique_ptr<Network> built;
  if (Status status = Network::Create(SquareModel(), &built); !status.ok()) return status;
  const int in_w = built->input_width();
  const int in_h = built->input_height();
  // The shorter input side decides, as it needs the strongest reduction. The product is taken in
  // 64 bits so that it cannot overflow int. A refusal leaves *network null, since the network is
  // still held in the local.
  if (in_w < 1 || in_h < 1 || int64_t{kMaxAreaRatio} * std::min(in_w, in_h) < kMaxPictureSide) {
    return {ErrorCode::kUnsupported,
            "network input " + std::to_string(in_w) + "x" + std::to_string(in_h) +
                " is too small for pictures of up to " + std::to_string(kMaxPictureSide) +
                " pixels"};
  }
  *network = std::move(built);
  return {};
}

}  // namespace orvane::engine
