#pragma once

// Whole-body segmentation of one person: the pose landmark model run on a
// square box around the person gives a presence score, 33 body landmarks and
// a probability map of the person's whole body, head to feet, which the
// selfie model (made for head and torso) often misses below the waist.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/models/model_io.h"
#include "orvane/engine/models/pose_box.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

inline constexpr int kBodyLandmarks = 33;

// The square box around a rectangle of the picture, its long side padded by
// `padding` (0.25 adds a quarter).
PersonBox BoxAround(float x, float y, float width, float height, float padding);

struct BodyLandmark {
  float x = 0;           // picture pixels
  float y = 0;
  float visibility = 0;  // probability that the point is visible

  // Whether the point is at least `likely` to be visible and lies inside a
  // width x height picture (the model also guesses points beyond its edges).
  bool SeenIn(int width, int height, float likely) const {
    return visibility >= likely && x >= 0 && x < static_cast<float>(width) && y >= 0 &&
           y < static_cast<float>(height);
  }
};

struct BodyResult {
  PersonBox box;        // the box the model looked at
  float presence = 0;   // probability that a person fills the box
  std::array<BodyLandmark, kBodyLandmarks> landmarks{};
  PersonBox next_box;   // the box the model would look at next: from its alignment points
  int map_size = 0;
  std::vector<float> body;  // map_size x map_size body probability over `box`, rows back to back
};

enum class BodyModel { kLite, kFull };

class BodySegmenter {
 public:
  // Builds the network of `model` into *body; null there on failure.
  static Status Create(BodyModel model, std::unique_ptr<BodySegmenter>* body);

  // Runs the model on `box` of a BGRA picture (rows src_stride bytes apart):
  // the box is area-averaged to the model's 256x256 RGB input, parts outside
  // the picture black. Fills *result; allocates only when result->body is
  // smaller than the map. False with *error set when inference fails.
  bool Run(const uint8_t* src_bgra, int src_stride, int width, int height, const PersonBox& box,
           BodyResult* result, std::string* error);

  int map_size() const { return network_->input_width(); }

 private:
  explicit BodySegmenter(std::unique_ptr<Network> network);

  std::unique_ptr<Network> network_;
  InputPlacement placement_;
};

}  // namespace orvane::engine
