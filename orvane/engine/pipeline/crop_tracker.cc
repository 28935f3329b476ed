#include "orvane/engine/pipeline/crop_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvane::engine {

namespace {

// A map cell at or above this probability shows a person.
constexpr float kPersonThreshold = 0.5f;
// A region of person cells smaller than this, or than kMinRegionShare of the
// largest region, is taken for noise. The share is small: a distant person
// beside a near one is a hundredth of their size or less.
constexpr int kMinPersonCells = 6;
constexpr double kMinRegionShare = 0.005;
// Two people whose boxes, each grown by this share of its height, overlap
// form one close group and share a crop.
constexpr double kGroupReach = 0.2;
// Padding around the people, per side, as a share of their box's size.
constexpr double kPadShare = 0.15;
// The people must stay this far inside the crop (share of their size, and at
// least kMarginCells map cells) for the crop to stay put.
constexpr double kMarginShare = 0.05;
constexpr double kMarginCells = 2.0;
// A crop covering the whole picture adds nothing when the picture has the
// crop's aspect within this factor: the first look saw the same.
constexpr double kSameAspect = 1.1;
// A crop may reach past the picture's edges by this factor of its size.
constexpr double kMaxOverhang = 1.05;
// A crop larger than needed by this factor on a side, or with nobody in it,
// is given up after kShrinkDelay pictures in a row: people flickering in and
// out of the first look must not make the crop jump back and forth.
constexpr double kMaxSlack = 1.3;
constexpr int kShrinkDelay = 15;

bool Contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Start of a span of `size` centred on `centre` as far as the picture
// [0, limit) allows: inside it when it fits, else covering it whole.
double Place(double centre, double size, int limit) {
  const double start = centre - size / 2;
  return size <= limit ? std::clamp(start, 0.0, limit - size) : std::clamp(start, limit - size, 0.0);
}

// The smallest rectangle of whole pixels holding [x0, x1) x [y0, y1).
Rect Enclose(double x0, double y0, double x1, double y1) {
  const int left = static_cast<int>(std::floor(x0));
  const int top = static_cast<int>(std::floor(y0));
  return Rect{left, top, static_cast<int>(std::ceil(x1)) - left,
              static_cast<int>(std::ceil(y1)) - top};
}

}  // namespace

void CropTracker::Reset(int picture_width, int picture_height, int map_width, int map_height,
                        double crop_aspect) {
  picture_width_ = picture_width;
  picture_height_ = picture_height;
  map_width_ = map_width;
  map_height_ = map_height;
  crop_aspect_ = crop_aspect;
  const size_t cells = static_cast<size_t>(map_width) * map_height;
  regions_.Reset(map_width, map_height);
  groups_.clear();
  groups_.reserve(cells + kMaxHints);
  crops_.fill(Rect{});
  stale_.fill(0);
}

void CropTracker::FindGroups(const float* prob, std::span<const Rect> hints) {
  // Number the 8-connected regions of person cells, with their boxes.
  const double cell_w = static_cast<double>(picture_width_) / map_width_;
  const double cell_h = static_cast<double>(picture_height_) / map_height_;
  groups_.clear();
  int largest = 0;
  regions_.Summarize(prob, kPersonThreshold, Connectivity::kEight,
                     [&](const RegionSummary& region) {
                       groups_.push_back(Group{region.x0 * cell_w, region.y0 * cell_h,
                                               (region.x1 + 1) * cell_w, (region.y1 + 1) * cell_h,
                                               region.cells});
                       largest = std::max(largest, region.cells);
                       return true;
                     });
  const double min_size = std::max<double>(kMinPersonCells, kMinRegionShare * largest);
  std::erase_if(groups_, [&](const Group& g) { return g.cells < min_size; });
  // A hinted person whom no region holds counts as a region of their box's
  // cells; one the first look saw keeps the crop that look gives.
  const size_t regions = groups_.size();
  for (const Rect& hint : hints.first(std::min<size_t>(hints.size(), kMaxHints))) {
    if (hint.empty()) continue;
    const double x = hint.x + hint.width / 2.0, y = hint.y + hint.height / 2.0;
    if (std::any_of(groups_.begin(), groups_.begin() + static_cast<ptrdiff_t>(regions),
                    [&](const Group& g) { return g.x0 <= x && x < g.x1 && g.y0 <= y && y < g.y1; })) {
      continue;
    }
    const auto cells = static_cast<int>(hint.width / cell_w * hint.height / cell_h);
    groups_.push_back(Group{static_cast<double>(hint.x), static_cast<double>(hint.y),
                            static_cast<double>(hint.x + hint.width),
                            static_cast<double>(hint.y + hint.height), std::max(1, cells)});
  }

  // Join close people, then the pairs whose joint box is smallest until at
  // most kMaxCrops groups remain.
  const auto join = [&](size_t i, size_t j) {
    Group& a = groups_[i];
    const Group& b = groups_[j];
    a = Group{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
              std::max(a.y1, b.y1), a.cells + b.cells};
    groups_.erase(groups_.begin() + static_cast<ptrdiff_t>(j));
  };
  const auto close = [](const Group& a, const Group& b) {
    const double reach = kGroupReach * std::max(a.y1 - a.y0, b.y1 - b.y0);
    return a.x0 - reach < b.x1 && b.x0 - reach < a.x1 && a.y0 - reach < b.y1 &&
           b.y0 - reach < a.y1;
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < groups_.size() && !joined; ++i) {
      for (size_t j = i + 1; j < groups_.size() && !joined; ++j) {
        if (close(groups_[i], groups_[j])) {
          join(i, j);
          joined = true;
        }
      }
    }
  }
  while (groups_.size() > kMaxCrops) {
    size_t best_i = 0, best_j = 1;
    double best_area = -1;
    for (size_t i = 0; i < groups_.size(); ++i) {
      for (size_t j = i + 1; j < groups_.size(); ++j) {
        const Group& a = groups_[i];
        const Group& b = groups_[j];
        const double area = (std::max(a.x1, b.x1) - std::min(a.x0, b.x0)) *
                            (std::max(a.y1, b.y1) - std::min(a.y0, b.y0));
        if (best_area < 0 || area < best_area) {
          best_area = area;
          best_i = i;
          best_j = j;
        }
      }
    }
    join(best_i, best_j);
  }
  // Largest first: they pick their crops first.
  std::sort(groups_.begin(), groups_.end(),
            [](const Group& a, const Group& b) { return a.cells > b.cells; });
}

Rect CropTracker::Needed(const Group& g) const {
  const double cell_w = static_cast<double>(picture_width_) / map_width_;
  const double cell_h = static_cast<double>(picture_height_) / map_height_;
  const double margin_x = std::max(kMarginShare * (g.x1 - g.x0), kMarginCells * cell_w);
  const double margin_y = std::max(kMarginShare * (g.y1 - g.y0), kMarginCells * cell_h);
  return Enclose(std::max(0.0, g.x0 - margin_x), std::max(0.0, g.y0 - margin_y),
                 std::min<double>(picture_width_, g.x1 + margin_x),
                 std::min<double>(picture_height_, g.y1 + margin_y));
}

Rect CropTracker::FreshCrop(const Group& g) const {
  // Padded so that the people can drift by a margin before the crop moves,
  // then widened to the crop's aspect: the network sees the crop undistorted.
  const double cell_w = static_cast<double>(picture_width_) / map_width_;
  const double cell_h = static_cast<double>(picture_height_) / map_height_;
  const double w = g.x1 - g.x0, h = g.y1 - g.y0;
  const double pad_x = std::max(kPadShare * w, 2 * std::max(kMarginShare * w, kMarginCells * cell_w));
  const double pad_y = std::max(kPadShare * h, 2 * std::max(kMarginShare * h, kMarginCells * cell_h));
  // The padding stops at the picture's edges: past them there is nothing
  // more to see.
  const double padded_w = std::min(w + 2 * pad_x, std::max<double>(w, picture_width_));
  const double padded_h = std::min(h + 2 * pad_y, std::max<double>(h, picture_height_));
  const double side_w = std::max(padded_w, padded_h * crop_aspect_);
  const double side_h = side_w / crop_aspect_;
  const double x0 = Place((g.x0 + g.x1) / 2, side_w, picture_width_);
  const double y0 = Place((g.y0 + g.y1) / 2, side_h, picture_height_);
  const Rect crop = Enclose(x0, y0, x0 + side_w, y0 + side_h);
  // A crop that must reach well past the picture's edges would show the
  // people smaller than the first look along one axis: not worth it.
  if (side_w > kMaxOverhang * picture_width_ || side_h > kMaxOverhang * picture_height_) {
    return Rect{};
  }
  const double picture_aspect = static_cast<double>(picture_width_) / picture_height_;
  const bool covers = crop.x <= 0 && crop.y <= 0 && crop.x + crop.width >= picture_width_ &&
                      crop.y + crop.height >= picture_height_;
  if (covers && std::max(picture_aspect / crop_aspect_, crop_aspect_ / picture_aspect) < kSameAspect) {
    return Rect{};
  }
  return crop;
}

unsigned CropTracker::Update(const float* prob, std::span<const Rect> hints) {
  FindGroups(prob, hints);
  unsigned changed = 0;
  std::array<bool, kMaxCrops> used{};
  const auto set = [&](int slot, const Rect& crop) {
    if (!(crops_[slot] == crop)) changed |= 1u << slot;
    crops_[slot] = crop;
    stale_[slot] = 0;
  };
  const auto give_up_later = [&](int slot, const Rect& replacement) {
    if (++stale_[slot] >= kShrinkDelay) set(slot, replacement);
  };
  // First the crops that still hold their people stay, unless far too large.
  std::array<bool, kMaxCrops> placed{};
  const size_t groups = std::min<size_t>(groups_.size(), placed.size());
  for (size_t g = 0; g < groups; ++g) {
    const Rect needed = Needed(groups_[g]);
    for (int s = 0; s < kMaxCrops; ++s) {
      if (used[s] || crops_[s].empty() || !Contains(crops_[s], needed)) continue;
      used[s] = true;
      placed[g] = true;
      const Rect fresh = FreshCrop(groups_[g]);
      if (fresh.empty() || crops_[s].width > kMaxSlack * fresh.width ||
          crops_[s].height > kMaxSlack * fresh.height) {
        give_up_later(s, fresh);
      } else {
        stale_[s] = 0;
      }
      break;
    }
  }
  // People who stepped out of their crop, or are new: the nearest crop
  // left over follows them at once, else a free slot takes them.
  for (size_t g = 0; g < groups; ++g) {
    if (placed[g]) continue;
    const Group& group = groups_[g];
    int slot = -1;
    double nearest = 0;
    for (int s = 0; s < kMaxCrops; ++s) {
      if (used[s] || crops_[s].empty()) continue;
      const double dx = crops_[s].x + crops_[s].width / 2.0 - (group.x0 + group.x1) / 2;
      const double dy = crops_[s].y + crops_[s].height / 2.0 - (group.y0 + group.y1) / 2;
      if (slot < 0 || dx * dx + dy * dy < nearest) {
        nearest = dx * dx + dy * dy;
        slot = s;
      }
    }
    for (int s = 0; s < kMaxCrops && slot < 0; ++s) {
      if (!used[s]) slot = s;
    }
    if (slot < 0) continue;
    used[slot] = true;
    set(slot, FreshCrop(group));
  }
  for (int s = 0; s < kMaxCrops; ++s) {
    if (!used[s] && !crops_[s].empty()) give_up_later(s, Rect{});
  }
  return changed;
}

}  // namespace orvane::engine
