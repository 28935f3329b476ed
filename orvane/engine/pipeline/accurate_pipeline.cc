// The accurate pipeline: a first look of the selfie network from a working
// grid of the picture; the whole people in view, followed by the body
// tracker, which drops the first look's regions where nobody is found;
// closer looks at the people; each whole body merged into the grid; a
// guided filter fitting the probabilities to the picture's own edges; holes
// in a person filled; the grid smoothed over time once more and enlarged to
// a mask of the picture's size.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/image/area_resample.h"
#include "orvane/engine/image/bilinear_resample.h"
#include "orvane/engine/image/neighbourhood.h"
#include "orvane/engine/image/regions.h"
#include "orvane/engine/pipeline/body_merge.h"
#include "orvane/engine/pipeline/body_tracker.h"
#include "orvane/engine/pipeline/crop_looks.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/pipeline.h"
#include "orvane/engine/pipeline/selfie_look.h"
#include "orvane/engine/pipeline/whole_look.h"

namespace orvane::engine {

namespace {

// Longest side of the working grid: the probabilities are merged and
// refined there, then enlarged to the picture's size. A finer grid follows
// the picture's noise more (the guide is less averaged) and flickers more.
constexpr int kGridSide = 512;
// Guided filter: window radius per 100 pixels of the grid's long side (2 on
// the 512 grid; 3 blurred away thin arms and small heads), and the
// regularisation (a colour variance below it counts as flat).
constexpr double kRadiusPerHundred = 0.4;
constexpr float kEps = 2e-3f;
// A closer look's probability from which it is in doubt rather than sure of
// background (see LeanOnFirstLook).
constexpr float kDoubtfulCloser = 0.35f;
// The refined grid is smoothed over time again, lightly.
constexpr TemporalResponse kGridResponse = kMapSure;

class AccuratePipeline final : public Pipeline {
 public:
  explicit AccuratePipeline(std::unique_ptr<Network> selfie) : selfie_(std::move(selfie)) {
    // The body tracker looks for people with the first look's network too.
    bodies_.set_selfie(selfie_.get());
  }

  bool BuildModels(std::string* error) override { return bodies_.BuildModels(error); }

  void Prepare(int width, int height, MaskBuffer* mask) override {
    const int in_w = selfie_->input_width();
    const int in_h = selfie_->input_height();
    width_ = width;
    height_ = height;
    mask->width = width;
    mask->height = height;
    FitLongSide(width, height, kGridSide, &grid_width_, &grid_height_);
    const size_t grid_size = static_cast<size_t>(grid_width_) * grid_height_;
    mask->data.assign(static_cast<size_t>(width) * height, 0);
    rows_.assign(3 * static_cast<size_t>(std::max(width, grid_width_)), 0.0f);
    row_sums_.assign(4 * static_cast<size_t>(width), 0);
    grid_rgb_.assign(3 * grid_size, 0.0f);
    grid_prob_.assign(grid_size, 0.0f);
    map_inside_.assign(static_cast<size_t>(in_w) * in_h, 0.0f);
    first_inside_.assign(grid_size, 0.0f);
    background_.assign(grid_size, 0.0f);
    background_regions_.Reset(grid_width_, grid_height_);
    // At most one region every two cells of a row, and one more at its end.
    hole_.assign((static_cast<size_t>(grid_width_) / 2 + 1) * grid_height_, 0);
    guided_.Reset(grid_width_, grid_height_);
    grid_filter_.Reset(static_cast<int>(grid_size), kGridResponse, kGridResponse);
    grid_filter_.set_still_response(kGridResponse, kSettledLook);
    grid_still_.assign(grid_size, 0);
    radius_ = std::max(1, static_cast<int>(std::lround(
                              kRadiusPerHundred * std::max(grid_width_, grid_height_) / 100.0)));
    ComputeAreaTaps(0, width, grid_width_, &grid_x_);
    ComputeAreaTaps(0, height, grid_height_, &grid_y_);
    ComputeAreaTaps(0, grid_width_, in_w, &input_x_);
    whole_.Reset(width, height, in_w, in_h);
    for (int view = 0; view < whole_.views(); ++view) {
      int top, rows;
      whole_.View(view, &top, &rows);
      // The view's rows on the grid.
      const int grid_top = static_cast<int>(static_cast<int64_t>(top) * grid_height_ / height);
      const int grid_rows = std::clamp(
          static_cast<int>((static_cast<int64_t>(rows) * grid_height_ + height - 1) / height), 1,
          grid_height_ - grid_top);
      ComputeAreaTaps(grid_top, grid_rows, in_h, &input_y_[static_cast<size_t>(view)]);
    }
    ComputeLinearTaps(in_w, grid_width_, &map_x_);
    ComputeLinearTaps(in_h, grid_height_, &map_y_);
    ComputeLinearTaps(grid_width_, width, &mask_x_);
    ComputeLinearTaps(grid_height_, height, &mask_y_);
    ghosts_.Reset(in_w, in_h);
    crops_.Reset(width, height, in_w, in_h, grid_width_, grid_height_);
  }

  bool Run(const uint8_t* src_bgra, int src_stride, MaskBuffer* mask,
           std::string* error) override {
    PictureToGrid(src_bgra, src_stride);
    if (!FirstLook(error)) return false;
    if (!FollowBodies(src_bgra, src_stride, error)) return false;
    FirstLookToGrid();
    FirstLookInside();
    if (!CloserLooks(src_bgra, src_stride, error)) return false;
    LeanOnFirstLook();
    MergeBodiesIntoGrid();
    // grid_rgb_, grid_prob_ -> grid_prob_, fitted to the picture's own edges
    guided_.Apply(grid_rgb_.data(), radius_, kEps, grid_prob_.data());
    RaiseBodiesOnGrid();
    FillHoles();
    SmoothGrid();
    // grid -> mask, enlarged bilinearly
    ScaleProbabilityToMask(grid_prob_.data(), grid_width_, grid_height_, mask_x_, mask_y_,
                           rows_.data(), mask->data.data(), mask->width);
    return true;
  }

 private:
  // picture -> grid_rgb_: the picture once, area-averaged to the grid.
  void PictureToGrid(const uint8_t* src_bgra, int src_stride) {
    ScaleBgraToRgbFloat(src_bgra, src_stride, grid_x_, grid_y_, row_sums_.data(),
                        grid_rgb_.data());
  }

  // grid_rgb_, whole_ -> whole_: the selfie network's look at the grid (a
  // tall one's squares), smoothed with its history.
  bool FirstLook(std::string* error) {
    const auto fill = [&](int view) {
      ScaleRgbFloat(grid_rgb_.data(), 3 * grid_width_, input_x_,
                    input_y_[static_cast<size_t>(view)], rows_.data(), selfie_->input());
    };
    return whole_.Run(*selfie_, ghosts_, fill, error);
  }

  // picture, whole_, bodies_ -> bodies_, whole_: the whole people
  // in view, followed or looked for when due; regions of the first look
  // where nobody is found leave it.
  bool FollowBodies(const uint8_t* src_bgra, int src_stride, std::string* error) {
    return bodies_.Follow(src_bgra, src_stride, width_, height_, whole_.prob(),
                          selfie_->input_width(), selfie_->input_height(), error);
  }

  // whole_ -> grid_prob_, enlarged bilinearly.
  void FirstLookToGrid() {
    ScaleProbability(whole_.prob(), selfie_->input_width(), selfie_->input_height(),
                     map_x_, map_y_, rows_.data(), grid_prob_.data(), grid_width_);
  }

  // picture, whole_, bodies_, crops_ -> grid_prob_, crops_: closer
  // looks at the people, and at the people the body tracker follows whose
  // legs are out of view (a small head and shoulders the first look may
  // have missed).
  bool CloserLooks(const uint8_t* src_bgra, int src_stride, std::string* error) {
    std::array<Rect, BodyTracker::kMaxPeople> heads;
    const int head_count = bodies_.HeadsAndShoulders(&heads);
    return crops_.Look(src_bgra, src_stride, whole_.prob(),
                       std::span<const Rect>(heads.data(), head_count), bodies_, *selfie_,
                       ghosts_, grid_prob_.data(), error);
  }

  // bodies_, grid_prob_ -> grid_prob_: what a closer look added where the
  // body tracker found nobody goes; each confident person's whole body goes
  // into the grid, so that the guided filter fits its outline too.
  void MergeBodiesIntoGrid() {
    bodies_.ClearGone(grid_prob_.data(), grid_width_, grid_height_);
    std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
    const int count = bodies_.BodiesInView(&bodies);
    MergeBodies(std::span<const BodyInView>(bodies.data(), count), width_, height_,
                grid_prob_.data(), grid_width_, grid_height_);
  }

  // bodies_, grid_prob_ -> grid_prob_: the guided filter fits a line to the
  // colour over its window, which thins limbs only a few windows wide, so
  // the bodies go under it once more (on the whole-body composites, leg
  // recall 0.889 -> 0.910, IoU 0.870 -> 0.876).
  void RaiseBodiesOnGrid() {
    std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
    const int count = bodies_.BodiesInView(&bodies);
    RaiseBodies(std::span<const BodyInView>(bodies.data(), count), width_, height_,
                grid_prob_.data(), grid_width_, grid_height_);
  }

  // whole_ -> first_inside_: the first look (its regions without evidence
  // gone) a map cell in from its outline, on the grid.
  void FirstLookInside() {
    const int in_w = selfie_->input_width(), in_h = selfie_->input_height();
    std::copy_n(whole_.prob(), map_inside_.size(), map_inside_.begin());
    LeastOfNeighbours(map_inside_.data(), in_w, in_h);
    ScaleProbability(map_inside_.data(), in_w, in_h, map_x_, map_y_, rows_.data(),
                     first_inside_.data(), grid_width_);
  }

  // first_inside_, grid_prob_ -> grid_prob_: where the closer looks are in
  // doubt (from kDoubtfulCloser up) inside the first look's sure person,
  // the first look holds. The closer looks at basketball1's man in his
  // patterned shirt, fitted into a portrait picture, grew less sure from
  // the second picture on (about half), and the fit to the picture's edges
  // then cut his back away: IoU 0.69 over a sequence, 0.78 in balanced.
  // Where they are sure of background (a helmet held beside the head, the
  // gap under an arm) they still decide.
  void LeanOnFirstLook() {
    for (size_t i = 0; i < grid_prob_.size(); ++i) {
      if (grid_prob_[i] >= kDoubtfulCloser) {
        grid_prob_[i] = std::max(grid_prob_[i], first_inside_[i]);
      }
    }
  }

  // whole_, grid_prob_ -> grid_prob_: holes in a person filled. A closer
  // look, or the fit to the picture's edges, saw the dark patches of a
  // patterned shirt as background (basketball1's man fitted into a
  // portrait picture: IoU 0.764 against 0.772 in balanced; 0.798 filled).
  // A hole is background that the grid's person cells enclose, away from
  // the grid's edges, lying wholly where the first look (its regions
  // without evidence gone) is sure of a person a map cell in from its
  // outline; it takes the first look's value. Flooring the grid by that
  // first look everywhere took heads and shoulders' outlines back to the
  // first look's (a third of the height at 1280x720: IoU 0.988 -> 0.959).
  void FillHoles() {
    for (size_t i = 0; i < grid_prob_.size(); ++i) background_[i] = 1.0f - grid_prob_[i];
    // Background cells: above one half of 1 - p.
    const int holes = background_regions_.Label(background_.data(), 0.5f, Connectivity::kFour);
    std::fill_n(hole_.begin(), holes, uint8_t{1});
    const std::vector<RegionRun>& runs = background_regions_.runs();
    for (const RegionRun& run : runs) {
      if (run.region < 0) continue;
      uint8_t& hole = hole_[static_cast<size_t>(run.region)];
      if (run.y == 0 || run.y == grid_height_ - 1 || run.x0 == 0 || run.x1 == grid_width_) {
        hole = 0;
        continue;
      }
      const float* inside = &first_inside_[static_cast<size_t>(run.y) * grid_width_];
      for (int x = run.x0; x < run.x1 && hole != 0; ++x) hole = inside[x] >= 0.5f;
    }
    for (const RegionRun& run : runs) {
      if (run.region < 0 || hole_[static_cast<size_t>(run.region)] == 0) continue;
      const size_t row = static_cast<size_t>(run.y) * grid_width_;
      for (int x = run.x0; x < run.x1; ++x) {
        grid_prob_[row + x] = std::max(grid_prob_[row + x], first_inside_[row + x]);
      }
    }
  }

  // grid_prob_, grid_filter_, whole_'s motion -> grid_prob_: smoothed
  // over time on the grid, where the picture's noise is already averaged
  // down; where the first look's input has settled, the grid creeps too (its
  // still cells keep the grid's own response).
  void SmoothGrid() {
    const uint8_t* levels = whole_.motion_levels();
    if (levels != nullptr) {
      SpreadMotion(levels, selfie_->input_width(), selfie_->input_height(), grid_still_.data(),
                   grid_width_, grid_height_);
    }
    grid_filter_.Apply(grid_prob_.data(), levels != nullptr ? grid_still_.data() : nullptr);
  }

  const std::unique_ptr<Network> selfie_;
  int width_ = 0;
  int height_ = 0;
  int grid_width_ = 0;
  int grid_height_ = 0;
  int radius_ = 1;

  AreaTaps grid_x_, grid_y_;        // the picture to the grid
  AreaTaps input_x_;                // the grid to the network's input: columns,
  std::array<AreaTaps, WholeLook::kMaxSquares> input_y_;  // and each view's rows
  LinearTaps map_x_, map_y_;        // the network's map to the grid
  LinearTaps mask_x_, mask_y_;      // the grid to the mask
  std::vector<uint16_t> row_sums_;  // area-average scratch
  std::vector<float> rows_;         // resampling scratch
  std::vector<float> grid_rgb_;     // the picture on the grid
  std::vector<float> grid_prob_;    // merged probabilities on the grid
  std::vector<float> map_inside_;    // the first look a map cell in from its outline
  std::vector<float> first_inside_;  // that on the grid
  std::vector<float> background_;    // 1 - grid_prob_
  RegionLabeller background_regions_;
  std::vector<uint8_t> hole_;        // per background region: a hole to fill
  std::vector<uint8_t> grid_still_;  // the first look's motion levels on the grid
  GuidedFilter guided_;
  GhostSuppressor ghosts_;

  // Carried from picture to picture.
  WholeLook whole_;
  BodyTracker bodies_;
  CropLooks crops_;
  TemporalFilter grid_filter_;  // the refined grid over time
};

}  // namespace

std::unique_ptr<Pipeline> MakeAccuratePipeline(std::unique_ptr<Network> selfie) {
  return std::make_unique<AccuratePipeline>(std::move(selfie));
}

}  // namespace orvane::engine
