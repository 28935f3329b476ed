#include "orvane/engine/pipeline/crop_looks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orvane/engine/pipeline/body_tracker.h"

namespace orvane::engine {

namespace {

// Largest share of a crop that its look may find a person in. People in the
// composites cover at most 46% of their padded crops; a false person spread
// over a person-free scene covered 69%.
constexpr double kMostCropCover = 0.6;
// A region of a crop's look (cells at or above kCropRegionLow, joined with
// their neighbours) stays only where the first look or the body tracker
// already sees a person over kAnchoredShare of it: cells at or above
// kAnchorProbability in the first look, or inside a followed head and
// shoulders. Crops are aimed at people; what a closer look finds beside them
// is the scene: the lights of a launch pad at a crop's foot came out as a
// person in one composite, where the first look gave 0.33 and a neighbour's
// head-and-shoulders box reached 9% of the region. A half-sure first look
// anchors nothing: a crop aimed at a house's gable that the first look gave
// 0.52 saw a person in all of it, and on the person-free motorcycle photo
// 3.4% of the pixels came out as person with an anchor at 0.5, none at 0.6
// to 0.8 (the composites alike).
constexpr float kCropRegionLow = 0.1f;
constexpr float kAnchorProbability = 0.7f;
constexpr float kAnchoredShare = 0.2f;
// Near its edges a crop's probabilities fade into the first look's over this
// share of the crop's side, unless that edge lies on the picture's edge.
constexpr double kBlendBand = 0.1;
// Where crops overlap, each counts by its distance from its edges, rising
// over this share of its side.
constexpr double kShareBand = 0.3;
// A crop's map is smoothed over time like the first look's, but damped more
// where the network is in doubt, and at its doubtful response throughout
// where the input is still.
constexpr TemporalResponse kCropDoubtful{0.1f, 1.0f};
constexpr float kCropDoubtHigh = 0.97f;

// False when a crop's look finds a person over more than kMostCropCover of
// it: crops are padded around people, so that much is the network taking
// the scene (a table under a cup) for a person, and the first look holds.
bool PlausibleCrop(const std::vector<float>& prob) {
  const auto covered = std::count_if(prob.begin(), prob.end(), [](float p) { return p >= 0.5f; });
  return static_cast<double>(covered) <= kMostCropCover * static_cast<double>(prob.size());
}

}  // namespace

void CropLooks::Reset(int width, int height, int input_width, int input_height, int grid_width,
                      int grid_height) {
  width_ = width;
  height_ = height;
  input_width_ = input_width;
  input_height_ = input_height;
  grid_width_ = grid_width;
  grid_height_ = grid_height;
  tracker_.Reset(width, height, input_width, input_height,
                 static_cast<double>(input_width) / static_cast<double>(input_height));
  for (CropPass& pass : passes_) {
    pass.placement.Reserve(width, height, std::max(input_width, input_height));
    pass.look.Reset(input_width, input_height, kCropDoubtful, kCropDoubtHigh, kCropDoubtful);
  }
  regions_.Reset(input_width, input_height);
  cells_.assign(static_cast<size_t>(input_width) * input_height, 0);
  anchored_.assign(cells_.size(), 0);
  blend_x_.assign(4 * static_cast<size_t>(grid_width), 0.0f);
  blend_y_.assign(4 * static_cast<size_t>(grid_height), 0.0f);
  const size_t grid_size = static_cast<size_t>(grid_width) * grid_height;
  sum_.assign(grid_size, 0.0f);
  weight_.assign(grid_size, 0.0f);
  blend_.assign(grid_size, 0.0f);
}

bool CropLooks::Look(const uint8_t* src_bgra, int src_stride, const float* first_prob,
                     std::span<const Rect> heads, const BodyTracker& bodies, Network& network,
                     GhostSuppressor& ghosts, float* grid_prob, std::string* error) {
  const unsigned changed = tracker_.Update(first_prob, heads);
  std::fill(sum_.begin(), sum_.end(), 0.0f);
  std::fill(weight_.begin(), weight_.end(), 0.0f);
  std::fill(blend_.begin(), blend_.end(), 0.0f);
  for (int i = 0; i < kMaxCrops; ++i) {
    const Rect& crop = tracker_.crops()[i];
    CropPass& pass = passes_[i];
    if (changed & (1u << i)) {
      // A new crop sees the people anew: its history no longer applies.
      pass.look.Restart();
      if (!crop.empty()) Aim(crop, &pass);
    }
    if (crop.empty()) continue;
    // A crop that a whole body's box holds is left to the body model; its
    // history does not carry over to when it is looked at again.
    if (bodies.Explains(static_cast<float>(crop.x), static_cast<float>(crop.y),
                        static_cast<float>(crop.width), static_cast<float>(crop.height))) {
      pass.look.Restart();
      continue;
    }
    pass.placement.Place(src_bgra, src_stride, network.input(), input_width_, input_height_,
                         Outside::kEdges);
    if (!RunSelfieLook(network, ghosts, &pass.look, error)) return false;
    if (!PlausibleCrop(pass.look.prob)) continue;
    DropUnanchored(crop, first_prob, heads, pass.look.prob.data());
    Add(crop, pass.look.prob.data());
  }
  // The first look on the grid gives way to the crops' shared view.
  const size_t n = sum_.size();
  for (size_t i = 0; i < n; ++i) {
    if (blend_[i] <= 0) continue;
    const float crops = sum_[i] / weight_[i];
    grid_prob[i] += blend_[i] * (crops - grid_prob[i]);
  }
  return true;
}

void CropLooks::Aim(const Rect& crop, CropPass* pass) const {
  // The visible part of the crop goes to the window of the input that it
  // fills in the crop; the rest of the input repeats the window's edges.
  const int in_w = input_width_;
  const int in_h = input_height_;
  const int x0 = std::max(crop.x, 0), x1 = std::min(crop.x + crop.width, width_);
  const int y0 = std::max(crop.y, 0), y1 = std::min(crop.y + crop.height, height_);
  const auto to_input = [](int v, int start, int length, int input) {
    return static_cast<int>(std::lround(static_cast<double>(v - start) * input / length));
  };
  InputWindow window;
  window.x0 = std::clamp(to_input(x0, crop.x, crop.width, in_w), 0, in_w - 1);
  window.x1 = std::clamp(to_input(x1, crop.x, crop.width, in_w), window.x0 + 1, in_w);
  window.y0 = std::clamp(to_input(y0, crop.y, crop.height, in_h), 0, in_h - 1);
  window.y1 = std::clamp(to_input(y1, crop.y, crop.height, in_h), window.y0 + 1, in_h);
  pass->placement.Aim(x0, x1 - x0, y0, y1 - y0, window);
}

// Along one axis, for grid samples [0, grid): the map sample read, the
// fraction, and two weights that rise from 0 at the crop's edges (unless
// they lie on the picture's edges): over kBlendBand of the crop's side for
// how much the crops replace the first look, and over kShareBand for how
// crops that overlap share a pixel: the crop that sees it further from its
// edges counts more, since a person cut by a crop's edge is poorly seen
// there. 0 outside.
void CropLooks::Axis(int crop_start, int crop_length, int picture, int grid, int map, float* dst) {
  const bool open_lo = crop_start > 0, open_hi = crop_start + crop_length < picture;
  for (int u = 0; u < grid; ++u) {
    const double x = (u + 0.5) * picture / grid;  // picture position
    const double in_crop = x - crop_start;
    float blend = 0, share = 0;
    double m = 0;
    if (in_crop >= 0 && in_crop < crop_length) {
      double edge = crop_length;  // distance to the nearest open edge
      if (open_lo) edge = std::min(edge, in_crop);
      if (open_hi) edge = std::min(edge, crop_length - in_crop);
      blend = static_cast<float>(std::min(1.0, edge / (kBlendBand * crop_length)));
      share = static_cast<float>(std::min(1.0, edge / (kShareBand * crop_length)));
      m = std::clamp(in_crop * map / crop_length - 0.5, 0.0, map - 1.0);
    }
    const double m0 = std::floor(m);
    dst[4 * u + 0] = static_cast<float>(m0);
    dst[4 * u + 1] = static_cast<float>(m - m0);
    dst[4 * u + 2] = blend;
    dst[4 * u + 3] = share;
  }
}

void CropLooks::DropUnanchored(const Rect& crop, const float* first_prob,
                               std::span<const Rect> heads, float* prob) {
  const int in_w = input_width_;
  const int in_h = input_height_;
  const double to_x = static_cast<double>(crop.width) / in_w;
  const double to_y = static_cast<double>(crop.height) / in_h;
  const int count = regions_.Label(prob, kCropRegionLow, Connectivity::kEight);
  // Per region: its cells, and those anchored by the first look or a head.
  cells_.assign(static_cast<size_t>(count), 0);
  anchored_.assign(static_cast<size_t>(count), 0);
  const std::vector<RegionRun>& runs = regions_.runs();
  for (const RegionRun& run : runs) {
    const auto region = static_cast<size_t>(run.region);
    const double y = crop.y + (run.y + 0.5) * to_y;
    const int fy = std::clamp(static_cast<int>(y * in_h / height_), 0, in_h - 1);
    const float* first_row = first_prob + static_cast<size_t>(fy) * in_w;
    cells_[region] += run.x1 - run.x0;
    for (int column = run.x0; column < run.x1; ++column) {
      const double x = crop.x + (column + 0.5) * to_x;
      const int fx = std::clamp(static_cast<int>(x * in_w / width_), 0, in_w - 1);
      if (first_row[fx] >= kAnchorProbability ||
          std::any_of(heads.begin(), heads.end(), [&](const Rect& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          })) {
        ++anchored_[region];
      }
    }
  }
  for (const RegionRun& run : runs) {
    const auto region = static_cast<size_t>(run.region);
    const float share = kAnchoredShare * static_cast<float>(cells_[region]);
    if (static_cast<float>(anchored_[region]) >= share) continue;
    float* row = prob + static_cast<ptrdiff_t>(run.y) * in_w;
    std::fill(row + run.x0, row + run.x1, 0.0f);
  }
}

void CropLooks::Add(const Rect& crop, const float* prob) {
  const int in_w = input_width_;
  const int in_h = input_height_;
  Axis(crop.x, crop.width, width_, grid_width_, in_w, blend_x_.data());
  Axis(crop.y, crop.height, height_, grid_height_, in_h, blend_y_.data());
  for (int v = 0; v < grid_height_; ++v) {
    const float by = blend_y_[4 * v + 2], sy = blend_y_[4 * v + 3];
    if (by <= 0) continue;
    const int y0 = static_cast<int>(blend_y_[4 * v]);
    const int y1 = std::min(y0 + 1, in_h - 1);
    const float fy = blend_y_[4 * v + 1];
    const float* top = prob + static_cast<ptrdiff_t>(y0) * in_w;
    const float* bottom = prob + static_cast<ptrdiff_t>(y1) * in_w;
    const ptrdiff_t row = static_cast<ptrdiff_t>(v) * grid_width_;
    for (int u = 0; u < grid_width_; ++u) {
      const float blend = by * blend_x_[4 * u + 2];
      if (blend <= 0) continue;
      const float share = sy * blend_x_[4 * u + 3];
      const int x0 = static_cast<int>(blend_x_[4 * u]);
      const int x1 = std::min(x0 + 1, in_w - 1);
      const float fx = blend_x_[4 * u + 1];
      const float t = top[x0] + fx * (top[x1] - top[x0]);
      const float b = bottom[x0] + fx * (bottom[x1] - bottom[x0]);
      sum_[row + u] += share * (t + fy * (b - t));
      weight_[row + u] += share;
      blend_[row + u] = std::max(blend_[row + u], blend);
    }
  }
}

}  // namespace orvane::engine
