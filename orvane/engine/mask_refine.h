#pragma once

#include <cstdint>
#include <vector>

#include "orvane/engine/regions.h"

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

// A guided filter with a grey guide: fits the probabilities locally as a
// linear function of the guide's brightness, so that the smoothed outline
// follows the guide's edges instead of the network's grid. Box means by
// running sums; all buffers sized once.
class GuidedFilter {
 public:
  // Prepares for planes of width x height.
  void Reset(int width, int height);

  // Fills a and b (width x height) with the smoothed linear coefficients:
  // the refined probability at a pixel of brightness I is a * I + b.
  // guide and prob are width x height, rows back to back.
  void Coefficients(const float* guide, const float* prob, int radius, float eps, float* a,
                    float* b);

 private:
  // dst = mean of src over the (2 radius + 1)^2 window, cut at the borders.
  void BoxMean(const float* src, int radius, float* dst);

  int width_ = 0;
  int height_ = 0;
  std::vector<float> rows_;     // horizontal sums
  std::vector<float> columns_;  // running column sums
  std::vector<float> inv_columns_;  // 1 / pixels per window column
  std::vector<float> mean_i_, mean_p_, mean_ip_, mean_ii_, product_;
};

// Brightness in [0, 1] of float RGB (rows back to back), n pixels.
void RgbToGrey(const float* src_rgb, int n, float* dst_grey);

// Writes the refined probabilities clamp(a * I + b, 0, 1) for n pixels.
void ApplyCoefficients(const float* a, const float* b, const float* guide, int n, float* dst);

}  // namespace orvane::engine
