#pragma once

// Closer looks of the selfie network at the people: one crop per person or
// close group (chosen by the crop tracker), seen large and undistorted, and
// what they see shared out over the working grid.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/image/regions.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/pipeline/crop_tracker.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/selfie_look.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

class BodyTracker;

class CropLooks {
 public:
  // Starts afresh for pictures of width x height, seen by a network input of
  // input_width x input_height cells, merged on a grid of grid_width x
  // grid_height. Allocates.
  void Reset(int width, int height, int input_width, int input_height, int grid_width,
             int grid_height);

  // For one BGRA picture (rows src_stride bytes apart): aims the crops at
  // the people of the first look's map (first_prob, over the whole picture)
  // and at `heads` (people the body tracker follows whose legs are out of
  // view), looks at each crop that no whole body of `bodies` explains, and
  // replaces the first look on grid_prob by the crops' shared view as far
  // as they reach. Runs `network` (overwriting its input) with `ghosts`.
  bool Look(const uint8_t* src_bgra, int src_stride, const float* first_prob,
            std::span<const Rect> heads, const BodyTracker& bodies, Network& network,
            GhostSuppressor& ghosts, float* grid_prob, std::string* error);

 private:
  // A crop slot's look: where its crop goes in the input, and its history.
  struct CropPass {
    InputPlacement placement;
    SelfieLook look;
  };

  // Points the pass at a new crop: the picture part it shows goes to a
  // window of the input of the same proportions.
  void Aim(const Rect& crop, CropPass* pass) const;
  // Clears the regions of a crop's look that no person the first look or
  // the body tracker sees anchors.
  void DropUnanchored(const Rect& crop, const float* first_prob, std::span<const Rect> heads,
                      float* prob);
  // Adds the crop's probabilities to the grid's crop sums.
  void Add(const Rect& crop, const float* prob);
  // Taps from grid samples along one axis into a crop's map (see crop_looks.cc).
  static void Axis(int crop_start, int crop_length, int picture, int grid, int map, float* dst);

  int width_ = 0;
  int height_ = 0;
  int input_width_ = 0;
  int input_height_ = 0;
  int grid_width_ = 0;
  int grid_height_ = 0;
  CropTracker tracker_;
  std::array<CropPass, kMaxCrops> passes_;
  // Regions of a crop's look, and per region its cells and those a person anchors.
  RegionLabeller regions_;
  std::vector<int> cells_, anchored_;
  // Per grid column / row: map sample, fraction, blend and share weights.
  std::vector<float> blend_x_, blend_y_;
  // Per grid pixel: the crops' weighted sum, their share weights, and how
  // far they replace the first look.
  std::vector<float> sum_, weight_, blend_;
};

}  // namespace orvane::engine
