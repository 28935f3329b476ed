#include "orvane/engine/crop_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvane::engine {

namespace {

// A map cell at or above this probability shows a person.
constexpr float kPersonThreshold = 0.5f;
// A region of person cells smaller than this, or than kMinRegionShare of the
// largest region, is taken for noise.
constexpr int kMinPersonCells = 4;
constexpr double kMinRegionShare = 0.1;
// Padding around the people, per side, as a share of their box's size.
constexpr double kPadShare = 0.15;
// The people must stay this far inside the crop (share of their size, and at
// least kMarginCells map cells) for the crop to stay put.
constexpr double kMarginShare = 0.05;
constexpr double kMarginCells = 2.0;
// A crop's aspect ratio is kept within this factor of the picture's.
constexpr double kMaxDistortion = 1.5;
// A crop needing at least this share of the picture's area gains too little
// to be worth a second look; a new crop starts only below kStartCropShare.
constexpr double kMaxCropShare = 0.5;
constexpr double kStartCropShare = 0.4;
// A crop larger than needed by this factor on a side, or with nobody in it,
// is given up after kShrinkDelay pictures in a row: people flickering in and
// out of the first look must not make the crop jump back and forth.
constexpr double kMaxSlack = 1.3;
constexpr int kShrinkDelay = 15;

// A span [lo, hi) of picture pixels along one axis.
struct Span {
  double lo, hi;

  double length() const { return hi - lo; }

  // Grows by pad on each side, clamped to [0, limit).
  Span Padded(double pad, int limit) const {
    return Span{std::max(0.0, lo - pad), std::min(static_cast<double>(limit), hi + pad)};
  }

  // Widens to at least `length` (at most limit) about the centre, shifted to
  // stay within [0, limit).
  Span Widened(double min_length, int limit) const {
    const double size = std::min(std::max(min_length, length()), static_cast<double>(limit));
    const double start = std::clamp((lo + hi - size) / 2, 0.0, limit - size);
    return Span{start, start + size};
  }
};

// The smallest rectangle of whole pixels holding x by y.
Rect Enclose(const Span& x, const Span& y) {
  const int left = static_cast<int>(std::floor(x.lo));
  const int top = static_cast<int>(std::floor(y.lo));
  return Rect{left, top, static_cast<int>(std::ceil(x.hi)) - left,
              static_cast<int>(std::ceil(y.hi)) - top};
}

bool Contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

double Area(const Rect& rect) { return static_cast<double>(rect.width) * rect.height; }

}  // namespace

void CropTracker::Reset(int picture_width, int picture_height, int map_width, int map_height) {
  picture_width_ = picture_width;
  picture_height_ = picture_height;
  map_width_ = map_width;
  map_height_ = map_height;
  const size_t cells = static_cast<size_t>(map_width) * map_height;
  region_.assign(cells, -1);
  pending_.clear();
  pending_.reserve(cells);
  sizes_.clear();
  sizes_.reserve(cells);
  crop_ = Rect{};
  stale_ = 0;
}

bool CropTracker::FindPeople(const float* prob, int* min_x, int* min_y, int* max_x,
                             int* max_y) {
  // Number the 8-connected regions of person cells.
  const int n = map_width_ * map_height_;
  std::fill(region_.begin(), region_.end(), -1);
  sizes_.clear();
  int largest = 0;
  for (int start = 0; start < n; ++start) {
    if (prob[start] < kPersonThreshold || region_[start] >= 0) continue;
    const int id = static_cast<int>(sizes_.size());
    int size = 0;
    region_[start] = id;
    pending_.push_back(start);
    while (!pending_.empty()) {
      const int cell = pending_.back();
      pending_.pop_back();
      ++size;
      const int cx = cell % map_width_, cy = cell / map_width_;
      for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, map_height_ - 1); ++y) {
        for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, map_width_ - 1); ++x) {
          const int next = y * map_width_ + x;
          if (prob[next] >= kPersonThreshold && region_[next] < 0) {
            region_[next] = id;
            pending_.push_back(next);
          }
        }
      }
    }
    sizes_.push_back(size);
    largest = std::max(largest, size);
  }
  const double min_size = std::max<double>(kMinPersonCells, kMinRegionShare * largest);
  *min_x = map_width_;
  *min_y = map_height_;
  *max_x = -1;
  *max_y = -1;
  for (int cell = 0; cell < n; ++cell) {
    if (region_[cell] < 0 || sizes_[region_[cell]] < min_size) continue;
    const int x = cell % map_width_, y = cell / map_width_;
    *min_x = std::min(*min_x, x);
    *max_x = std::max(*max_x, x);
    *min_y = std::min(*min_y, y);
    *max_y = std::max(*max_y, y);
  }
  return *max_x >= 0;
}

bool CropTracker::Update(const float* prob) {
  const Rect previous = crop_;
  int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  if (!FindPeople(prob, &min_x, &min_y, &max_x, &max_y)) {
    GiveUpLater(Rect{});
    return !(crop_ == previous);
  }

  // The people's box in picture pixels.
  const double cell_w = static_cast<double>(picture_width_) / map_width_;
  const double cell_h = static_cast<double>(picture_height_) / map_height_;
  const Span x{min_x * cell_w, (max_x + 1) * cell_w};
  const Span y{min_y * cell_h, (max_y + 1) * cell_h};

  // What a kept crop must still hold.
  const double margin_x = std::max(kMarginShare * x.length(), kMarginCells * cell_w);
  const double margin_y = std::max(kMarginShare * y.length(), kMarginCells * cell_h);
  const Rect needed =
      Enclose(x.Padded(margin_x, picture_width_), y.Padded(margin_y, picture_height_));

  // A fresh crop: padded so that the people can drift by a margin before it
  // moves, and shaped like the picture within kMaxDistortion, since the
  // network sees the crop stretched to its input as it sees the whole picture.
  Span px = x.Padded(std::max(kPadShare * x.length(), 2 * margin_x), picture_width_);
  Span py = y.Padded(std::max(kPadShare * y.length(), 2 * margin_y), picture_height_);
  const double aspect = static_cast<double>(picture_width_) / picture_height_;
  px = px.Widened(py.length() * aspect / kMaxDistortion, picture_width_);
  py = py.Widened(px.length() / aspect / kMaxDistortion, picture_height_);
  const Rect fresh = Enclose(px, py);
  const double share = Area(fresh) / (static_cast<double>(picture_width_) * picture_height_);

  if (crop_.empty()) {
    crop_ = share < kStartCropShare ? fresh : Rect{};
    stale_ = 0;
  } else if (!Contains(crop_, needed)) {
    crop_ = share < kMaxCropShare ? fresh : Rect{};
    stale_ = 0;
  } else if (crop_.width > kMaxSlack * fresh.width || crop_.height > kMaxSlack * fresh.height) {
    GiveUpLater(fresh);
  } else {
    stale_ = 0;
  }
  return !(crop_ == previous);
}

void CropTracker::GiveUpLater(const Rect& replacement) {
  if (crop_.empty()) return;
  if (++stale_ >= kShrinkDelay) {
    crop_ = replacement;
    stale_ = 0;
  }
}

}  // namespace orvane::engine
