#include "orvane/engine/pipeline/detection_schedule.h"

#include <algorithm>
#include <cmath>

namespace orvane::engine {

namespace {

// Squares along the long side: at most this many, and none when the short
// side is under kMinViewSide pixels.
constexpr int kMaxSquares = 3;
// Tiles for people too small for the detector in the views above: squares of
// this share of the short side, overlapping by at least two fifths of their
// side. At 0.6 a person a quarter of the picture's height is 80-90 pixels
// tall in the detector's input, where the composites' people were found; in
// the whole picture or a square of the short side, a third of them were not.
// A person near a tile's edge is often not found in it (or found with a
// broken body box), so the tiles overlap more than the person's width: at a
// fifth, two of the composites' 40 people were missed that the wider overlap
// finds.
constexpr float kTileShare = 0.6f;
constexpr float kTileStep = 0.6f;

}  // namespace

void DetectionSchedule::Reset(int width, int height, bool patient) {
  width_ = width;
  height_ = height;
  patient_ = patient;
  every_ = kDetectEvery;
  // As if the last run were kDetectEvery pictures before the first.
  last_run_ = -kDetectEvery;
  detect_soonest_ = kDetectSoonest;
  fruitless_uncovered_ = 0;
  first_search_ = true;
  next_view_ = 0;
}

bool DetectionSchedule::Due(int64_t picture, int uncovered, int people) {
  const int64_t since = picture - last_run_;
  // More uncovered regions than at the last fruitless run: someone may have
  // come, so the wait is short again.
  if (uncovered > fruitless_uncovered_) detect_soonest_ = kDetectSoonest;
  // While nobody is followed, a run is due early; a patient schedule keeps
  // to the clock then too, unless the selfie map shows someone (a
  // person-free scene cost a run every kDetectSoonest pictures for good).
  const bool nobody = people == 0 && !patient_;
  const bool early =
      since >= kDetectSoonest && (nobody || (uncovered > 0 && since >= detect_soonest_));
  return since >= every_ || early;
}

void DetectionSchedule::Start(int64_t picture, int* first_view, int* last_view) {
  last_run_ = picture;
  *first_view = first_search_ ? 0 : next_view_;
  *last_view = first_search_ ? views() : next_view_ + 1;
  next_view_ = first_search_ ? 0 : (next_view_ + 1) % views();
  first_search_ = false;
}

void DetectionSchedule::Finish(bool found, int uncovered, int people) {
  if (found) {
    detect_soonest_ = kDetectSoonest;
    every_ = kDetectEvery;
  } else if (patient_ && uncovered == 0) {
    every_ = std::min(2 * every_, kDetectLongest);
  } else if (uncovered > 0 && (people > 0 || patient_)) {
    detect_soonest_ = std::min(2 * detect_soonest_, kDetectEvery);
    fruitless_uncovered_ = uncovered;
  }
}

int DetectionSchedule::squares() const {
  const int long_side = std::max(width_, height_);
  const int short_side = std::min(width_, height_);
  // In the whole picture of a wide shot a standing person is small for the detector.
  if (long_side * 5 <= short_side * 6 || short_side < kMinViewSide) return 0;
  return std::min(kMaxSquares, (long_side + short_side - 1) / short_side);
}

int DetectionSchedule::tile_side() const {
  const int side = static_cast<int>(kTileShare * static_cast<float>(std::min(width_, height_)));
  return side < kMinViewSide ? 0 : side;
}

int DetectionSchedule::tiles_along(int length) const {
  const int side = tile_side();
  if (side == 0) return 0;
  if (length <= side) return 1;
  return 1 + static_cast<int>(std::ceil(static_cast<float>(length - side) /
                                        (kTileStep * static_cast<float>(side))));
}

int DetectionSchedule::views() const {
  return 1 + squares() + tiles_along(width_) * tiles_along(height_);
}

void DetectionSchedule::View(int view, int* x, int* y, int* side_x, int* side_y) const {
  // `count` pieces of `side` spread evenly from one end of `length` to the other.
  const auto spread = [](int index, int count, int side, int length) {
    return count > 1 ? (length - side) * index / (count - 1) : 0;
  };
  *x = *y = 0;
  *side_x = width_;
  *side_y = height_;
  if (view == 0) return;
  if (view <= squares()) {
    const int side = std::min(width_, height_);
    const int at = spread(view - 1, squares(), side, std::max(width_, height_));
    (width_ >= height_ ? *x : *y) = at;
    *side_x = *side_y = side;
    return;
  }
  const int tile = view - 1 - squares();
  const int side = tile_side();
  const int columns = tiles_along(width_), rows = tiles_along(height_);
  *x = spread(tile % columns, columns, side, width_);
  *y = spread(tile / columns, rows, side, height_);
  *side_x = std::min(side, width_);
  *side_y = std::min(side, height_);
}

}  // namespace orvane::engine
