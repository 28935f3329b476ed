#include "orvane/engine/pipeline/region_verdicts.h"

#include <cstddef>

namespace orvane::engine {

namespace {

// A person cell of the selfie map, and a cell of the half-sure rim around
// a region: a region where nobody is found goes with its rim, which the
// first look's fading keeps as part of it (on the person-free coffee photo
// the rims left a mean level of 6.0, 1.4 without them).
constexpr float kPersonProbability = 0.5f;
constexpr float kRimProbability = 0.1f;
// Regions smaller than this share of the map are not looked at.
constexpr float kMinRegionShare = 0.002f;
// The labelling keeps this many regions.
constexpr size_t kMaxRegions = 256;

}  // namespace

void RegionVerdicts::Reset(int width, int height, int map_width, int map_height) {
  width_ = width;
  height_ = height;
  map_width_ = map_width;
  map_height_ = map_height;
  regions_.Reset(map_width, map_height);
  boxes_.clear();
  boxes_.reserve(kMaxRegions);
  const size_t cells = static_cast<size_t>(map_width) * map_height;
  rejected_cells_.assign(cells, 0);
  owner_.assign(cells, kNoOwner);
  queue_.clear();
  queue_.reserve(cells);
  any_rejected_ = false;
  verdicts_.fill(Verdict{});
  first_check_ = true;
  last_check_ = 0;
}

void RegionVerdicts::Find(const float* selfie_prob) {
  const int min_cells = std::max(
      1, static_cast<int>(kMinRegionShare * static_cast<float>(map_width_ * map_height_)));
  const float cell_w = static_cast<float>(width_) / static_cast<float>(map_width_);
  const float cell_h = static_cast<float>(height_) / static_cast<float>(map_height_);
  // The 4-connected regions of person cells, with their boxes and the mean
  // of their cells' positions, in picture pixels.
  boxes_.clear();
  regions_.Summarize(
      selfie_prob, kPersonProbability, Connectivity::kFour, [&](const RegionSummary& region) {
        const auto n = static_cast<float>(region.cells);
        boxes_.push_back(RegionBox{
            static_cast<float>(region.x0) * cell_w, static_cast<float>(region.y0) * cell_h,
            static_cast<float>(region.x1 + 1) * cell_w, static_cast<float>(region.y1 + 1) * cell_h,
            (static_cast<float>(region.sum_x) / n + 0.5f) * cell_w,
            (static_cast<float>(region.sum_y) / n + 0.5f) * cell_h, region.cells >= min_cells,
            false});
        return boxes_.size() < boxes_.capacity();
      });
}

int RegionVerdicts::LooksAllowed(int64_t picture) {
  const int looks = first_check_                              ? kMaxChecksFirst
                    : picture - last_check_ >= kCheckEvery ? 1
                                                              : 0;
  first_check_ = false;
  return looks;
}

bool RegionVerdicts::Open(const RegionBox& region) const {
  // A region cut by the picture's edge may be the part of a person that is
  // in view (a shoulder, a sleeve), where neither model can tell: it stays.
  const bool cut = region.x0 <= 0 || region.y0 <= 0 ||
                   region.x1 >= static_cast<float>(width_) - 1 ||
                   region.y1 >= static_cast<float>(height_) - 1;
  return region.sizeable && !cut;
}

bool RegionVerdicts::Held(const RegionBox& region, int64_t picture, bool* person) const {
  const float cx = (region.x0 + region.x1) / 2, cy = (region.y0 + region.y1) / 2;
  bool judged = false, person_seen = false;
  for (const Verdict& r : verdicts_) {
    if (r.until > picture && r.x0 <= cx && cx < r.x1 && r.y0 <= cy && cy < r.y1 &&
        region.x1 - region.x0 <= kRejectedGrowth * (r.x1 - r.x0) &&
        region.y1 - region.y0 <= kRejectedGrowth * (r.y1 - r.y0)) {
      judged = true;
      person_seen |= r.person;
    }
  }
  if (judged) *person = person_seen;
  return judged;
}

void RegionVerdicts::Remember(const RegionBox& region, int64_t picture, bool person) {
  Verdict& slot = *std::min_element(
      verdicts_.begin(), verdicts_.end(),
      [](const Verdict& a, const Verdict& b) { return a.until < b.until; });
  slot = Verdict{region.x0, region.y0, region.x1, region.y1, picture + kVerdictPictures, person};
}

void RegionVerdicts::Reject(bool any_rejected, float* selfie_prob) {
  // The rejected regions are remembered cell by cell for ClearRejected.
  if (any_rejected_) std::fill(rejected_cells_.begin(), rejected_cells_.end(), uint8_t{0});
  any_rejected_ = any_rejected;
  if (!any_rejected) return;
  const int n = map_width_ * map_height_;
  // With their half-sure rims: each cell of at least kRimProbability
  // belongs to the person region nearest to it through such cells (a
  // breadth-first search from all of them at once), so that the soft
  // outline of a person beside a rejected region stays.
  owner_.assign(owner_.size(), kNoOwner);
  size_t head = 0;
  queue_.clear();
  for (int cell = 0; cell < n; ++cell) {
    if (selfie_prob[cell] < kPersonProbability) continue;
    const int region = regions_.region(cell);
    const bool gone = region >= 0 && static_cast<size_t>(region) < boxes_.size() &&
                      boxes_[static_cast<size_t>(region)].rejected;
    owner_[static_cast<size_t>(cell)] = gone ? kGone : kKept;
    queue_.push_back(cell);
  }
  const auto claim = [&](int from, int to) {
    if (owner_[static_cast<size_t>(to)] == kNoOwner && selfie_prob[to] >= kRimProbability) {
      owner_[static_cast<size_t>(to)] = owner_[static_cast<size_t>(from)];
      queue_.push_back(to);
    }
  };
  while (head < queue_.size()) {
    const int cell = queue_[head++];
    const int cx = cell % map_width_, cy = cell / map_width_;
    if (cx > 0) claim(cell, cell - 1);
    if (cx + 1 < map_width_) claim(cell, cell + 1);
    if (cy > 0) claim(cell, cell - map_width_);
    if (cy + 1 < map_height_) claim(cell, cell + map_width_);
  }
  for (int cell = 0; cell < n; ++cell) {
    if (owner_[static_cast<size_t>(cell)] != kGone) continue;
    rejected_cells_[static_cast<size_t>(cell)] = 1;
    selfie_prob[cell] = 0;
  }
}

void RegionVerdicts::ClearRejected(float* dst_prob, int dst_width, int dst_height) const {
  if (!any_rejected_) return;
  for (int v = 0; v < dst_height; ++v) {
    const uint8_t* row =
        rejected_cells_.data() + static_cast<size_t>(v * map_height_ / dst_height) * map_width_;
    float* dst = dst_prob + static_cast<ptrdiff_t>(v) * dst_width;
    for (int u = 0; u < dst_width; ++u) {
      if (row[u * map_width_ / dst_width] != 0) dst[u] = 0;
    }
  }
}

}  // namespace orvane::engine
