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

#include "orvane/engine/runtime/network.h"
#include "orvane/engine/image/area_resample.h"

namespace orvane::engine {

inline constexpr int kBodyLandmarks = 33;

// A square of the picture, in pixels; it may reach past the picture's edges.
struct PersonBox {
  float center_x = 0;
  float center_y = 0;
  float side = 0;

  bool empty() const { return side <= 0; }
  float left() const { return center_x - side / 2; }
  float top() const { return center_y - side / 2; }
};

// The square box around a rectangle of the picture, its long side padded by
// `padding` (0.25 adds a quarter).
PersonBox BoxAround(float x, float y, float width, float height, float padding);

struct BodyLandmark {
  float x = 0;           // picture pixels
  float y = 0;
  float visibility = 0;  // probability that the point is visible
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
  AreaTaps x_taps_, y_taps_;
  std::vector<uint16_t> row_sums_;
  std::vector<float> inside_;  // RGB of the part of the box inside the picture
};

// Raises each sample of a probability plane under result.box, where that is
// higher, to gate * (p - floor) / (1 - floor), clamped to [0, 1], with p the
// body probability bilinearly sampled at the sample's centre; a floor above 0
// keeps only the confident inside of the body. The plane is dst_width x
// dst_height samples, rows back to back, spread evenly over a picture of
// picture_width x picture_height pixels (the picture's own size, or a
// coarser working grid of it).
void MergeBody(const BodyResult& result, float gate, float floor, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height);

// Lowers each sample of such a plane under result.box to at most
// 1 - gate * (1 - b), with b the body probability ramped from 0 at `low` to
// 1 at `high`: inside a confidently seen person's box, what the body model
// calls background (a ball at the feet, the grass) is not kept.
void CapToBody(const BodyResult& result, float gate, float low, float high, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height);

}  // namespace orvane::engine
