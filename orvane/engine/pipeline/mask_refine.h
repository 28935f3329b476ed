#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "orvane/engine/image/regions.h"
#include "orvane/engine/image/bilinear_resample.h"

namespace orvane::engine {

// Fades out half-confident regions that are not part of a confident
// person: a region of cells above a low threshold (a poster, a flag, a
// shadow) is kept only as far as its most confident cell is sure of a
// person, so a person's limbs and edges stay with the person while ghosts
// away from anyone go.
class GhostSuppressor {
 public:
  // Prepares for maps of width x height cells.
  void Reset(int width, int height);

  // Scales prob (rows back to back) in place.
  void Apply(float* prob);

 private:
  int width_ = 0;
  int height_ = 0;
  RegionLabeller regions_;
  std::vector<float> gain_;  // per region
};

// A guided filter with a colour guide: fits the probabilities locally as a
// linear function of the guide's red, green and blue, so that the smoothed
// outline follows the guide's edges instead of the network's grid, also
// where two colours of about one brightness meet (a dark shirt before a
// dark blue sky). The fits are made on planes of half the side (2 x 2 cell
// means) and enlarged bilinearly before they are applied to the full guide:
// a quarter of the work of seventeen window means, for the same outline.
// Box means by running sums; all buffers sized once.
class GuidedFilter {
 public:
  // Prepares for planes of width x height.
  void Reset(int width, int height);

  // Refines prob (width x height, rows back to back) in place, guided by
  // src_rgb (width x height RGB triplets in [0, 1]): each window of side
  // 2 radius + 1 full cells (rounded to whole half-side cells) fits
  // prob ~ a . rgb + b by ridge regression (eps added to the colour
  // covariance's diagonal: a colour variance below it counts as flat), and
  // each cell takes the mean fit of the windows covering it, clamped to
  // [0, 1].
  void Apply(const float* src_rgb, int radius, float eps, float* prob);

 private:
  // dst = mean of src over the (2 radius + 1)^2 window of the half-side
  // planes, cut at the borders.
  void BoxMean(const float* src, int radius, float* dst);

  int width_ = 0;  // full planes
  int height_ = 0;
  int half_width_ = 0;  // planes of the fits
  int half_height_ = 0;
  std::vector<float> rows_;         // horizontal sums
  std::vector<float> columns_;      // running column sums
  std::vector<float> inv_columns_;  // 1 / pixels per window column
  std::vector<float> plane_;        // input of a box mean
  std::array<std::vector<float>, 3> channels_;  // the guide's red, green and blue
  std::vector<float> prob_;                     // and prob, on the half-side planes
  // Window means: of each channel, of prob, of each channel times prob,
  // and of the six products of two channels (rr, rg, rb, gg, gb, bb).
  std::array<std::vector<float>, 3> mean_c_;
  std::vector<float> mean_p_;
  std::array<std::vector<float>, 3> mean_cp_;
  std::array<std::vector<float>, 6> mean_cc_;
  // Enlarging the fits to the full planes: the taps, two expanded rows, and
  // the slopes of red, green and blue (the offset goes into prob itself).
  LinearTaps x_taps_, y_taps_;
  std::vector<float> expanded_;
  std::array<std::vector<float>, 3> slopes_;
};

}  // namespace orvane::engine
