#include "orvane/engine/segmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <new>
#include <span>
#include <vector>

#include "orvane/engine/pipeline/body_tracker.h"
#include "orvane/engine/pipeline/crop_tracker.h"
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/limits.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/runtime/network.h"
#include "orvane/engine/one_line.h"
#include "orvane/engine/image/area_resample.h"
#include "orvane/engine/image/regions.h"
#include "orvane/engine/image/bilinear_resample.h"
#include "orvane/engine/pipeline/temporal_filter.h"

namespace orvane::engine {

namespace {

// Longest mask side in balanced quality.
constexpr int kBalancedMaxSide = 512;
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

// The size of a mask with the picture's aspect ratio whose long side is at
// most max_side.
void FitMaskSize(int width, int height, int max_side, int* mask_width, int* mask_height) {
  const int long_side = std::max(width, height);
  if (long_side <= max_side) {
    *mask_width = width;
    *mask_height = height;
    return;
  }
  const auto scaled = [&](int side) {
    return std::max(1, static_cast<int>((static_cast<int64_t>(side) * max_side * 2 + long_side) /
                                        (2 * static_cast<int64_t>(long_side))));
  };
  *mask_width = scaled(width);
  *mask_height = scaled(height);
}

// Longest side of the working grid in accurate quality: the probabilities
// are merged and refined there, then enlarged to the picture's size. A
// finer grid follows the picture's noise more (the guide is less averaged)
// and flickers more.
constexpr int kAccurateGridSide = 512;
// Guided filter: window radius per 100 pixels of the grid's long side (2 on
// the 512 grid; 3 blurred away thin arms and small heads), and the
// regularisation (a colour variance below it counts as flat).
constexpr double kRadiusPerHundred = 0.4;
constexpr float kEps = 2e-3f;
// Near its edges a crop's probabilities fade into the first look's over this
// share of the crop's side, unless that edge lies on the picture's edge.
constexpr double kBlendBand = 0.1;
// Where crops overlap, each counts by its distance from its edges, rising
// over this share of its side.
constexpr double kShareBand = 0.3;
// Temporal smoothing of the network's maps: small changes are damped, large
// ones pass at once; where the network is in doubt (below kDoubtHigh before
// and after) even sizeable swings are damped, which keeps half-confident
// regions from pulsing. The refined grid is smoothed again, lightly.
constexpr TemporalResponse kSure{0.25f, 0.3f};
constexpr TemporalResponse kDoubtful{0.2f, 0.6f};
constexpr float kDoubtHigh = 0.9f;
constexpr TemporalResponse kCropDoubtful{0.1f, 1.0f};
constexpr float kCropDoubtHigh = 0.97f;
constexpr TemporalResponse kGrid{0.25f, 0.3f};
// Where the network's input is still (no input cell or neighbour moved by
// more than kStillInput, about three times the noise left in an input cell
// of a 640x480 picture with sensor noise of 10 levels), the first look's map
// creeps, and a crop's map takes its doubtful response throughout. A slower
// creep also holds back half-confident hair moving over a background of its
// own brightness, which the input does not show as moving.
constexpr TemporalResponse kStill{0.05f, 0.5f};
constexpr float kStillInput = 0.08f;
// Where no input cell or neighbour has moved beyond the picture's own noise
// for kSettledPictures pictures in a row, a change of the map is the
// network's noise (a half-confident region pulsing on a still scene), and
// every map there (the first look's, the crops', the refined grid's) creeps
// slower still. The noise is kNoiseFactor times the median change of an
// input cell, within [kNoiseFloor, kStillInput]: with sensor noise of 4
// levels at 1280x720 that is about 0.03 (7 levels), so a low-contrast edge
// of a moving person moves and is not held back; with noise of 10 levels it
// is kStillInput. On the noisy still clips this took the
// share of pixels changing by more than 32 levels from 0.76% to 0.15%
// (balanced) and from 0.25% to 0.02% (accurate).
constexpr TemporalResponse kSettled{0.03f, 2.0f};
constexpr uint8_t kSettledPictures = 3;
constexpr float kNoiseFactor = 4.0f;
constexpr float kNoiseFloor = 0.004f;

// The network input of one look, kept from one run to the next to find
// where the picture is still and where it has settled.
class Motion {
 public:
  void Reset(int width, int height) {
    width_ = width;
    height_ = height;
    const size_t cells = static_cast<size_t>(width) * height;
    previous_.assign(3 * cells, 0.0f);
    still_.assign(cells, TemporalFilter::kMoving);
    steps_.assign(cells, 0);
    calm_.assign(cells, 0);
    primed_ = compared_ = false;
  }
  void Restart() { primed_ = compared_ = false; }
  // Compares `input` with the last one; returns per cell whether it moved,
  // is still or has settled (TemporalFilter's values), or null when there
  // is no last one. The noise is the last comparison's: it holds from one
  // picture to the next, and one pass does the comparing.
  const uint8_t* Update(const float* input) {
    if (!primed_) {
      std::copy_n(input, previous_.size(), previous_.begin());
      std::fill(calm_.begin(), calm_.end(), uint8_t{0});
      // Until a comparison has measured the noise, quiet is still: settling
      // takes several quiet pictures in a row, the later ones measured.
      noise_ = kStillInput;
      primed_ = true;
      compared_ = false;
      return nullptr;
    }
    const float median = CompareCells(previous_.data(), input, width_, height_, kStillInput,
                                      noise_, still_.data(), steps_.data());
    noise_ = std::clamp(kNoiseFactor * median, kNoiseFloor, kStillInput);
    for (size_t i = 0; i < still_.size(); ++i) {
      const bool quiet = still_[i] == TemporalFilter::kSettled;
      calm_[i] = quiet ? std::min<uint8_t>(calm_[i] + 1, kSettledPictures) : 0;
      if (quiet && calm_[i] < kSettledPictures) still_[i] = TemporalFilter::kStill;
    }
    compared_ = true;
    return still_.data();
  }
  // The last Update's result.
  const uint8_t* levels() const { return compared_ ? still_.data() : nullptr; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<float> previous_;
  std::vector<uint8_t> still_;
  std::vector<uint8_t> steps_;  // CompareCells' scratch
  std::vector<uint8_t> calm_;  // pictures in a row quiet (within the noise), up to kSettledPictures
  float noise_ = kStillInput;
  bool primed_ = false;
  bool compared_ = false;  // the last Update compared two inputs
};

// The pipeline around one network. Balanced: area-average the picture to
// the network's input, run it, smooth the probabilities over time (slowest
// where the input is still), fade out half-confident regions that belong to
// no confident person, and enlarge them to the mask. Accurate: the same
// first look from a working grid of the picture; the body tracker follows
// the whole people in view and drops the first look's regions where nobody
// is found; the first look is enlarged to the grid; closer looks at the
// people (and at people only the detector found) replace their part of the
// grid; each whole body's map cuts what its model calls background in its
// box and raises the body; a guided filter then fits the probabilities to
// the picture's own edges; they are smoothed over time once more and
// enlarged to the mask.
class PipelineSegmenter final : public Segmenter {
 public:
  PipelineSegmenter(Quality quality, std::unique_ptr<Network> network)
      : quality_(quality), network_(std::move(network)) {
    // The body tracker looks for people with the first look's network too.
    bodies_.set_selfie(network_.get());
  }

  bool Segment(const uint8_t* src_bgra, int src_stride, int width, int height, MaskView* mask,
               std::string* error) override {
    std::string message;
    if (src_bgra == nullptr || mask == nullptr) {
      message = "no picture or no mask given";
    } else if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
      message = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(kMaxPictureSide);
    } else if (src_stride / 4 < width) {
      message = "row stride " + std::to_string(src_stride) + " is shorter than 4 x width " +
                std::to_string(width);
    } else {
      try {
        if (SegmentPicture(src_bgra, src_stride, width, height, &message)) {
          *mask = MaskView{mask_.data(), mask_width_, mask_height_, mask_width_};
          return true;
        }
      } catch (const std::exception& e) {
        // First forget the size and the mask memory, which a later picture may
        // need, so that this holds even when the message finds no memory.
        width_ = 0;
        height_ = 0;
        std::vector<uint8_t>().swap(mask_);
        message = std::string("segmentation failed: ") + e.what();
      }
      // Whatever state the failure left behind is rebuilt by the next picture.
      width_ = 0;
      height_ = 0;
    }
    if (error != nullptr) *error = OneLine(std::move(message));
    return false;
  }

 private:
  // A closer look: the crop's taps, probabilities and history.
  struct CropPass {
    AreaTaps x, y;                  // visible part of the crop to its window of the input
    int input_x0 = 0, input_x1 = 0;  // that window, in input columns and rows
    int input_y0 = 0, input_y1 = 0;
    std::vector<float> prob;
    TemporalFilter filter;
    Motion motion;
  };

  // Sizes every buffer for pictures of width x height and starts the sequence
  // afresh. The only place that allocates.
  void Prepare(int width, int height) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    width_ = width;
    height_ = height;
    const size_t map_size = static_cast<size_t>(in_w) * in_h;
    if (quality_ == Quality::kBalanced) {
      // Balanced: the first look alone, enlarged straight to the mask.
      FitMaskSize(width, height, kBalancedMaxSide, &mask_width_, &mask_height_);
      mask_.assign(static_cast<size_t>(mask_width_) * mask_height_, 0);
      rows_.assign(2 * static_cast<size_t>(mask_width_), 0.0f);
      row_sums_.assign(4 * static_cast<size_t>(width), 0);
      ComputeAreaTaps(0, width, in_w, &full_x_);
      ComputeAreaTaps(0, height, in_h, &full_y_);
      ComputeLinearTaps(in_w, mask_width_, &map_x_);
      ComputeLinearTaps(in_h, mask_height_, &map_y_);
      full_prob_.assign(map_size, 0.0f);
      full_filter_.Reset(static_cast<int>(map_size), kSure, kDoubtful, -1.0f, kDoubtHigh);
      full_filter_.set_still_response(kStill, kSettled);
      full_motion_.Reset(in_w, in_h);
      ghosts_.Reset(in_w, in_h);
      return;
    }
    mask_width_ = width;
    mask_height_ = height;
    FitMaskSize(width, height, kAccurateGridSide, &grid_width_, &grid_height_);
    const size_t grid_size = static_cast<size_t>(grid_width_) * grid_height_;
    mask_.assign(static_cast<size_t>(mask_width_) * mask_height_, 0);
    rows_.assign(3 * static_cast<size_t>(std::max(mask_width_, grid_width_)), 0.0f);
    row_sums_.assign(4 * static_cast<size_t>(width), 0);
    grid_rgb_.assign(3 * grid_size, 0.0f);
    grid_prob_.assign(grid_size, 0.0f);
    guided_.Reset(grid_width_, grid_height_);
    grid_filter_.Reset(static_cast<int>(grid_size), kGrid, kGrid);
    grid_filter_.set_still_response(kGrid, kSettled);
    grid_still_.assign(grid_size, 0);
    radius_ = std::max(1, static_cast<int>(std::lround(
                              kRadiusPerHundred * std::max(grid_width_, grid_height_) / 100.0)));
    ComputeAreaTaps(0, width, grid_width_, &grid_x_);
    ComputeAreaTaps(0, height, grid_height_, &grid_y_);
    ComputeAreaTaps(0, grid_width_, in_w, &full_x_);
    ComputeAreaTaps(0, grid_height_, in_h, &full_y_);
    ComputeLinearTaps(in_w, grid_width_, &map_x_);
    ComputeLinearTaps(in_h, grid_height_, &map_y_);
    ComputeLinearTaps(grid_width_, mask_width_, &mask_x_);
    ComputeLinearTaps(grid_height_, mask_height_, &mask_y_);
    full_prob_.assign(map_size, 0.0f);
    full_filter_.Reset(static_cast<int>(map_size), kSure, kDoubtful, -1.0f, kDoubtHigh);
    full_filter_.set_still_response(kStill, kSettled);
    full_motion_.Reset(in_w, in_h);
    ghosts_.Reset(in_w, in_h);
    tracker_.Reset(width, height, in_w, in_h,
                   static_cast<double>(in_w) / static_cast<double>(in_h));
    for (CropPass& pass : crops_) {
      ReserveAreaTaps(width, in_w, &pass.x);
      ReserveAreaTaps(height, in_h, &pass.y);
      pass.prob.assign(map_size, 0.0f);
      pass.filter.Reset(static_cast<int>(map_size), kSure, kCropDoubtful, -1.0f,
                      kCropDoubtHigh);
      pass.filter.set_still_response(kCropDoubtful, kSettled);
      pass.motion.Reset(in_w, in_h);
    }
    crop_regions_.Reset(in_w, in_h);
    anchored_.assign(map_size, 0);
    blend_x_.assign(4 * static_cast<size_t>(grid_width_), 0.0f);
    blend_y_.assign(4 * static_cast<size_t>(grid_height_), 0.0f);
    crop_sum_.assign(grid_size, 0.0f);
    crop_weight_.assign(grid_size, 0.0f);
    crop_blend_.assign(grid_size, 0.0f);
  }

  // Runs the network on its input as filled, and leaves the smoothed
  // probabilities, faded away from confident people, in prob.
  bool Infer(std::vector<float>* prob, TemporalFilter* filter, Motion* motion,
             std::string* error) {
    // Where the input has not changed beyond noise since the last run of
    // this look, the map only creeps.
    const uint8_t* still = motion->Update(network_->input());
    if (Status status = network_->Run(); !status.ok()) {
      *error = status.message();
      return false;
    }
    std::copy_n(network_->output(), prob->size(), prob->begin());
    filter->Apply(prob->data(), still);
    ghosts_.Apply(prob->data());
    return true;
  }

  // Points the crop pass at a new crop: the picture part it shows goes to a
  // window of the input of the same proportions; the rest of the input
  // repeats the window's edges.
  void AimCrop(const Rect& crop, CropPass* pass) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    const int x0 = std::max(crop.x, 0), x1 = std::min(crop.x + crop.width, width_);
    const int y0 = std::max(crop.y, 0), y1 = std::min(crop.y + crop.height, height_);
    const auto to_input = [](int v, int start, int length, int input) {
      return static_cast<int>(std::lround(static_cast<double>(v - start) * input / length));
    };
    pass->input_x0 = std::clamp(to_input(x0, crop.x, crop.width, in_w), 0, in_w - 1);
    pass->input_x1 = std::clamp(to_input(x1, crop.x, crop.width, in_w), pass->input_x0 + 1, in_w);
    pass->input_y0 = std::clamp(to_input(y0, crop.y, crop.height, in_h), 0, in_h - 1);
    pass->input_y1 = std::clamp(to_input(y1, crop.y, crop.height, in_h), pass->input_y0 + 1, in_h);
    ComputeAreaTaps(x0, x1 - x0, pass->input_x1 - pass->input_x0, &pass->x);
    ComputeAreaTaps(y0, y1 - y0, pass->input_y1 - pass->input_y0, &pass->y);
  }

  // Fills the network's input with the crop.
  void FillCropInput(const uint8_t* src_bgra, int src_stride, const CropPass& pass) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    float* input = network_->input();
    const ptrdiff_t stride = 3 * static_cast<ptrdiff_t>(in_w);
    ScaleBgraToRgbFloat(src_bgra, src_stride, pass.x, pass.y, row_sums_.data(),
                        input + pass.input_y0 * stride + 3 * pass.input_x0,
                        static_cast<int>(stride));
    for (int y = pass.input_y0; y < pass.input_y1; ++y) {
      float* row = input + y * stride;
      for (int x = 0; x < pass.input_x0; ++x) std::copy_n(row + 3 * pass.input_x0, 3, row + 3 * x);
      for (int x = pass.input_x1; x < in_w; ++x) {
        std::copy_n(row + 3 * (pass.input_x1 - 1), 3, row + 3 * x);
      }
    }
    for (int y = 0; y < pass.input_y0; ++y) {
      std::copy_n(input + pass.input_y0 * stride, stride, input + y * stride);
    }
    for (int y = pass.input_y1; y < in_h; ++y) {
      std::copy_n(input + (pass.input_y1 - 1) * stride, stride, input + y * stride);
    }
  }

  // Taps from grid samples along one axis into a crop's map: for grid
  // samples [0, grid) the map sample read, the fraction, and two weights
  // that rise from 0 at the crop's edges (unless they lie on the picture's
  // edges): over kBlendBand of the crop's side for how much the crops
  // replace the first look, and over kShareBand for how crops that overlap
  // share a pixel: the crop that sees it further from its edges counts more,
  // since a person cut by a crop's edge is poorly seen there. 0 outside.
  void CropAxis(int crop_start, int crop_length, int picture, int grid, int map, float* dst) {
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

  // False when a crop's look finds a person over more than kMostCropCover of
  // it: crops are padded around people, so that much is the network taking
  // the scene (a table under a cup) for a person, and the first look holds.
  static bool PlausibleCrop(const std::vector<float>& prob) {
    const auto covered = std::count_if(prob.begin(), prob.end(), [](float p) { return p >= 0.5f; });
    return static_cast<double>(covered) <= kMostCropCover * static_cast<double>(prob.size());
  }

  // Clears the regions of a crop's look that no person the first look or
  // the body tracker sees anchors (see kCropRegionLow).
  void DropUnanchored(const Rect& crop, std::span<const Rect> heads, float* prob) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    const double to_x = static_cast<double>(crop.width) / in_w;
    const double to_y = static_cast<double>(crop.height) / in_h;
    int cells = 0, anchored = 0, regions = 0;
    crop_regions_.Label(
        prob, kCropRegionLow, Connectivity::kEight,
        [&](int cell) {
          ++cells;
          const int column = cell % in_w, row = cell / in_w;
          const double x = crop.x + (column + 0.5) * to_x;
          const double y = crop.y + (row + 0.5) * to_y;
          const int fx = std::clamp(static_cast<int>(x * in_w / width_), 0, in_w - 1);
          const int fy = std::clamp(static_cast<int>(y * in_h / height_), 0, in_h - 1);
          if (full_prob_[static_cast<size_t>(fy) * in_w + fx] >= kAnchorProbability ||
              std::any_of(heads.begin(), heads.end(), [&](const Rect& r) {
                return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
              })) {
            ++anchored;
          }
        },
        [&] {
          anchored_[static_cast<size_t>(regions++)] =
              static_cast<float>(anchored) >= kAnchoredShare * static_cast<float>(cells) ? 1 : 0;
          cells = anchored = 0;
          return true;
        });
    for (int cell = 0; cell < in_w * in_h; ++cell) {
      const int region = crop_regions_.region(cell);
      if (region >= 0 && anchored_[static_cast<size_t>(region)] == 0) prob[cell] = 0;
    }
  }

  // Adds the crop's probabilities to the grid's crop sums.
  void AddCrop(const Rect& crop, const float* prob) {
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    CropAxis(crop.x, crop.width, width_, grid_width_, in_w, blend_x_.data());
    CropAxis(crop.y, crop.height, height_, grid_height_, in_h, blend_y_.data());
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
        crop_sum_[row + u] += share * (t + fy * (b - t));
        crop_weight_[row + u] += share;
        crop_blend_[row + u] = std::max(crop_blend_[row + u], blend);
      }
    }
  }

  // Replaces the first look on the grid by the crops' shared view, as far
  // as they reach.
  void MergeCrops() {
    const size_t n = grid_prob_.size();
    for (size_t i = 0; i < n; ++i) {
      if (crop_blend_[i] <= 0) continue;
      const float crops = crop_sum_[i] / crop_weight_[i];
      grid_prob_[i] += crop_blend_[i] * (crops - grid_prob_[i]);
    }
  }

  // Runs the passes for one picture, leaving its mask in mask_.
  bool SegmentPicture(const uint8_t* src_bgra, int src_stride, int width, int height,
                      std::string* error) {
    if (width != width_ || height != height_) Prepare(width, height);
    const int in_w = network_->input_width();
    const int in_h = network_->input_height();
    if (quality_ == Quality::kBalanced) {
      ScaleBgraToRgbFloat(src_bgra, src_stride, full_x_, full_y_, row_sums_.data(),
                          network_->input());
      if (!Infer(&full_prob_, &full_filter_, &full_motion_, error)) return false;
      ScaleProbabilityToMask(full_prob_.data(), in_w, in_h, map_x_, map_y_, rows_.data(),
                             mask_.data(), mask_width_);
      return true;
    }
    // The picture once, to the grid; the first look from the grid.
    ScaleBgraToRgbFloat(src_bgra, src_stride, grid_x_, grid_y_, row_sums_.data(),
                        grid_rgb_.data());
    ScaleRgbFloat(grid_rgb_.data(), 3 * grid_width_, full_x_, full_y_, rows_.data(),
                  network_->input());
    if (!Infer(&full_prob_, &full_filter_, &full_motion_, error)) return false;
    // The whole bodies in view: followed, or looked for when due; regions of
    // the first look where nobody is found leave it.
    if (!bodies_.Follow(src_bgra, src_stride, width, height, full_prob_.data(), in_w, in_h,
                        error)) {
      return false;
    }
    ScaleProbability(full_prob_.data(), in_w, in_h, map_x_, map_y_, rows_.data(),
                     grid_prob_.data(), grid_width_);

    // People the detector found whom the first look may have missed (a
    // small head and shoulders) get closer looks too.
    std::array<Rect, BodyTracker::kMaxPeople> heads;
    const int head_count = bodies_.HeadsAndShoulders(&heads);
    const unsigned changed =
        tracker_.Update(full_prob_.data(), std::span<const Rect>(heads.data(), head_count));
    std::fill(crop_sum_.begin(), crop_sum_.end(), 0.0f);
    std::fill(crop_weight_.begin(), crop_weight_.end(), 0.0f);
    std::fill(crop_blend_.begin(), crop_blend_.end(), 0.0f);
    for (int i = 0; i < kMaxCrops; ++i) {
      const Rect& crop = tracker_.crops()[i];
      CropPass& pass = crops_[i];
      if (changed & (1u << i)) {
        // A new crop sees the people anew: its history no longer applies.
        pass.filter.Restart();
        pass.motion.Restart();
        if (!crop.empty()) AimCrop(crop, &pass);
      }
      if (crop.empty()) continue;
      // A crop that a whole body's box holds is left to the body model; its
      // history does not carry over to when it is looked at again.
      if (bodies_.Explains(static_cast<float>(crop.x), static_cast<float>(crop.y),
                           static_cast<float>(crop.width), static_cast<float>(crop.height))) {
        pass.filter.Restart();
        pass.motion.Restart();
        continue;
      }
      FillCropInput(src_bgra, src_stride, pass);
      if (!Infer(&pass.prob, &pass.filter, &pass.motion, error)) return false;
      if (!PlausibleCrop(pass.prob)) continue;
      DropUnanchored(crop, std::span<const Rect>(heads.data(), head_count), pass.prob.data());
      AddCrop(crop, pass.prob.data());
    }
    MergeCrops();
    // Each confident person's whole body, from the body model, into the
    // grid, so that the guided filter fits its outline too.
    bodies_.Merge(grid_prob_.data(), grid_width_, grid_height_);

    // The refined probabilities, smoothed over time on the grid (where the
    // picture's noise is already averaged down), then enlarged to the mask.
    guided_.Apply(grid_rgb_.data(), radius_, kEps, grid_prob_.data());
    // The filter fits a line to the colour over its window, which thins
    // limbs only a few windows wide: the bodies go under it once more (on
    // the whole-body composites, leg recall 0.889 -> 0.910, IoU 0.870 -> 0.876).
    bodies_.Raise(grid_prob_.data(), grid_width_, grid_height_);
    // Where the first look's input has settled, the grid creeps too (its
    // still cells keep the grid's own response).
    const uint8_t* levels = full_motion_.levels();
    if (levels != nullptr) {
      for (int v = 0; v < grid_height_; ++v) {
        const uint8_t* row = levels + static_cast<size_t>(v * in_h / grid_height_) * in_w;
        uint8_t* dst = grid_still_.data() + static_cast<size_t>(v) * grid_width_;
        for (int u = 0; u < grid_width_; ++u) dst[u] = row[u * in_w / grid_width_];
      }
    }
    grid_filter_.Apply(grid_prob_.data(), levels != nullptr ? grid_still_.data() : nullptr);
    ScaleProbabilityToMask(grid_prob_.data(), grid_width_, grid_height_, mask_x_, mask_y_,
                           rows_.data(), mask_.data(), mask_width_);
    return true;
  }

  const Quality quality_;
  const std::unique_ptr<Network> network_;

  // Size of the pictures in the current sequence; 0 before the first.
  int width_ = 0;
  int height_ = 0;
  int mask_width_ = 0;
  int mask_height_ = 0;
  int grid_width_ = 0;
  int grid_height_ = 0;
  int radius_ = 1;
  std::vector<uint8_t> mask_;

  AreaTaps grid_x_, grid_y_;        // whole picture to the grid
  AreaTaps full_x_, full_y_;        // grid to network input
  LinearTaps map_x_, map_y_;        // network output to the grid
  LinearTaps mask_x_, mask_y_;      // grid to the mask
  std::vector<uint16_t> row_sums_;  // area-average scratch
  std::vector<float> rows_;         // resampling scratch
  std::vector<float> grid_rgb_;     // the picture on the grid
  std::vector<float> grid_prob_;    // merged probabilities on the grid
  GuidedFilter guided_;
  TemporalFilter grid_filter_;      // refined probabilities over time
  std::vector<float> full_prob_;
  TemporalFilter full_filter_;
  Motion full_motion_;
  std::vector<uint8_t> grid_still_;  // the first look's motion levels on the grid
  GhostSuppressor ghosts_;

  // Accurate quality: the closer looks at the people.
  CropTracker tracker_;
  std::array<CropPass, kMaxCrops> crops_;
  // Accurate quality: the whole bodies.
  BodyTracker bodies_;
  // Regions of a crop's look, and per region whether a person anchors it.
  RegionLabeller crop_regions_;
  std::vector<uint8_t> anchored_;
  // Per grid column / row: map sample, fraction, blend and share weights.
  std::vector<float> blend_x_, blend_y_;
  // Per grid pixel: the crops' weighted sum, their share weights, and how
  // far they replace the first look.
  std::vector<float> crop_sum_, crop_weight_, crop_blend_;
};

}  // namespace

Status Segmenter::Create(Quality quality, std::unique_ptr<Segmenter>* segmenter) {
  segmenter->reset();
  if (quality != Quality::kAccurate && quality != Quality::kBalanced) {
    return {ErrorCode::kUnsupported,
            "unknown quality level " + std::to_string(static_cast<int>(quality))};
  }
  try {
    std::unique_ptr<Network> network;
    if (Status status = Network::Create(SquareModel(), &network); !status.ok()) return status;
    const int in_w = network->input_width();
    const int in_h = network->input_height();
    if (in_w < 1 || in_h < 1 || int64_t{kMaxAreaRatio} * std::min(in_w, in_h) < kMaxPictureSide) {
      return {ErrorCode::kUnsupported,
              "network input " + std::to_string(in_w) + "x" + std::to_string(in_h) +
                  " is too small for pictures of up to " + std::to_string(kMaxPictureSide) +
                  " pixels"};
    }
    *segmenter = std::make_unique<PipelineSegmenter>(quality, std::move(network));
    return {};
  } catch (const std::bad_alloc&) {
    return {ErrorCode::kOutOfMemory, "cannot start the segmenter: out of memory"};
  } catch (const std::exception& e) {
    return {ErrorCode::kRuntime, OneLine(std::string("cannot start the segmenter: ") + e.what())};
  }
}

}  // namespace orvane::engine
