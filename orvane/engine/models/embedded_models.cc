/*
 * Wraps each embedded model's bytes in a span built from its begin and end symbols; nothing is
 * copied, and the bytes have static storage, so a span stays valid for the whole run.
 */
#include "orvane/engine/models/embedded_models.h"

extern "C" {
// The arrays have no bound here, so a model's size is known only as the distance from its begin to
// its end symbol, which stands one past the last byte.
extern const uint8_t orvane_square_model_begin[];
extern const uint8_t orvane_square_model_end[];
extern const uint8_t orvane_landscape_model_begin[];
extern const uint8_t orvane_landscape_model_end[];
extern const uint8_t orvane_pose_lite_model_begin[];
extern const uint8_t orvane_pose_lite_model_end[];
extern const uint8_t orvane_pose_full_model_begin[];
extern const uint8_t orvane_pose_full_model_end[];
extern const uint8_t orvane_pose_detector_model_begin[];
extern const uint8_t orvane_pose_detector_model_end[];
}

namespace orvane::engine {

std::span<const uint8_t> SquareModel() {
  return {orvane_square_model_begin, orvane_square_model_end};
}

std::span<const uint8_t> LandscapeModel() {
  return {orvane_landscape_model_begin, orvane_landscape_model_end};
}

std::span<const uint8_t> PoseLiteModel() {
  return {orvane_pose_lite_model_begin, orvane_pose_lite_model_end};
}

std::span<const uint8_t> PoseFullModel() {
  return {orvane_pose_full_model_begin, orvane_pose_full_model_end};
}

std::span<const uint8_t> PoseDetectorModel() {
  return {orvane_pose_detector_model_begin, orvane_pose_detector_model_end};
}

}  // namespace orvane::engine
