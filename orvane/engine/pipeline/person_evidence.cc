#include "orvane/engine/pipeline/person_evidence.h"

#include <cstddef>

namespace orvane::engine {

namespace {

// A person cell of the selfie map, and a cell of the half-sure rim around
// a region: a region without evidence goes with its rim, which the looks'
// fading keeps as part of it (on the person-free coffee photo the rims left
// a mean level of 6.0, 1.4 without them). A rim that reaches no person cell
// is a faint region of its own, and goes too.
constexpr float kPersonProbability = 0.5f;
constexpr float kRimProbability = 0.1f;
// Regions smaller than this share of the map are not looked at: a tenth of
// the picture's height and a thirtieth of its width, a small person far off.
constexpr float kMinRegionShare = 0.001f;
// A small region stays within a kept region's box grown by this share of
// its sides on each side.
constexpr float kPartsReach = 0.25f;
// The labelling keeps this many regions.
constexpr size_t kMaxRegions = 256;

}  // namespace

void PersonEvidence::Reset(int width, int height, int map_width, int map_height) {
  width_ = width;
  height_ = height;
  map_width_ = map_width;
  map_height_ = map_height;
  regions_.Reset(map_width, map_height);
  boxes_.clear();
  boxes_.reserve(kMaxRegions);
  order_.clear();
  order_.reserve(kMaxRegions);
  const size_t cells = static_cast<size_t>(map_width) * map_height;
  gone_cells_.assign(cells, 0);
  kept_cells_.assign(cells, 0);
  owner_.assign(cells, kNoOwner);
  queue_.clear();
  queue_.reserve(cells);
  any_gone_ = false;
  verdicts_.fill(Verdict{});
  sweeps_.fill(Verdict{});
}

void PersonEvidence::Find(const float* selfie_prob) {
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
            false, region.cells, 0});
        return boxes_.size() < boxes_.capacity();
      });
  // How much of each region was kept on the previous picture.
  const int n = map_width_ * map_height_;
  for (int cell = 0; cell < n; ++cell) {
    const int region = regions_.region(cell);
    if (region >= 0 && static_cast<size_t>(region) < boxes_.size() &&
        kept_cells_[static_cast<size_t>(cell)] != 0) {
      ++boxes_[static_cast<size_t>(region)].continued;
    }
  }
  // The largest regions are looked at first (an insertion sort: no allocation).
  order_.clear();
  for (int i = 0; i < static_cast<int>(boxes_.size()); ++i) {
    order_.push_back(i);
    for (size_t j = order_.size() - 1;
         j > 0 && boxes_[static_cast<size_t>(order_[j])].cells >
                      boxes_[static_cast<size_t>(order_[j - 1])].cells;
         --j) {
      std::swap(order_[j], order_[j - 1]);
    }
  }
}

bool PersonEvidence::SpeaksFor(const Verdict& verdict, const RegionBox& region) {
  const float cx = (region.x0 + region.x1) / 2, cy = (region.y0 + region.y1) / 2;
  return verdict.until > 0 && verdict.x0 <= cx && cx < verdict.x1 && verdict.y0 <= cy &&
         cy < verdict.y1 && region.x1 - region.x0 <= kVerdictGrowth * (verdict.x1 - verdict.x0) &&
         region.y1 - region.y0 <= kVerdictGrowth * (verdict.y1 - verdict.y0);
}

bool PersonEvidence::Held(const RegionBox& region, int64_t picture, bool* person) const {
  bool judged = false, person_seen = false;
  for (const Verdict& r : verdicts_) {
    if (r.until > picture && SpeaksFor(r, region)) {
      judged = true;
      person_seen |= r.person;
    }
  }
  if (judged) *person = person_seen;
  return judged;
}

bool PersonEvidence::FoundNobodyBefore(const RegionBox& region) const {
  bool judged = false;
  for (const Verdict& r : verdicts_) {
    if (!SpeaksFor(r, region)) continue;
    if (r.person) return false;
    judged = true;
  }
  return judged;
}

PersonEvidence::Verdict& PersonEvidence::SlotOf(Verdicts* verdicts) {
  return *std::min_element(verdicts->begin(), verdicts->end(),
                           [](const Verdict& a, const Verdict& b) { return a.until < b.until; });
}

void PersonEvidence::Remember(const RegionBox& region, int64_t picture, bool person) {
  SlotOf(&verdicts_) =
      Verdict{region.x0, region.y0, region.x1, region.y1, picture + kVerdictPictures, person};
}

bool PersonEvidence::SweptBefore(const RegionBox& region, int64_t picture) const {
  return std::any_of(sweeps_.begin(), sweeps_.end(), [&](const Verdict& r) {
    return r.until > picture && SpeaksFor(r, region);
  });
}

void PersonEvidence::HoldSweep(const RegionBox& region, int64_t picture) {
  SlotOf(&sweeps_) = Verdict{region.x0, region.y0, region.x1, region.y1, picture + kSweepHeld, false};
}

void PersonEvidence::KeepSmallParts() {
  for (RegionBox& part : boxes_) {
    if (part.sizeable || part.kept) continue;
    part.kept = std::any_of(boxes_.begin(), boxes_.end(), [&](const RegionBox& region) {
      if (!region.sizeable || !region.kept) return false;
      const float reach_x = kPartsReach * (region.x1 - region.x0);
      const float reach_y = kPartsReach * (region.y1 - region.y0);
      return part.center_x >= region.x0 - reach_x && part.center_x <= region.x1 + reach_x &&
             part.center_y >= region.y0 - reach_y && part.center_y <= region.y1 + reach_y;
    });
  }
}

void PersonEvidence::Clear(float* selfie_prob) {
  const int n = map_width_ * map_height_;
  // Every region labelled and kept (a person who stays, the common case):
  // nothing goes, and the kept cells are the person cells.
  if (boxes_.size() < kMaxRegions &&
      std::all_of(boxes_.begin(), boxes_.end(), [](const RegionBox& r) { return r.kept; })) {
    if (any_gone_) std::fill(gone_cells_.begin(), gone_cells_.end(), uint8_t{0});
    any_gone_ = false;
    for (int cell = 0; cell < n; ++cell) {
      kept_cells_[static_cast<size_t>(cell)] = selfie_prob[cell] >= kPersonProbability ? 1 : 0;
    }
    return;
  }
  // Each cell of at least kRimProbability belongs to the person region
  // nearest to it through such cells (a breadth-first search from all of
  // them at once), so that the soft outline of a kept person beside a region
  // that goes stays.
  std::fill(owner_.begin(), owner_.end(), kNoOwner);
  size_t head = 0;
  queue_.clear();
  for (int cell = 0; cell < n; ++cell) {
    if (selfie_prob[cell] < kPersonProbability) continue;
    const int region = regions_.region(cell);
    const RegionBox* box = region >= 0 && static_cast<size_t>(region) < boxes_.size()
                               ? &boxes_[static_cast<size_t>(region)]
                               : nullptr;
    owner_[static_cast<size_t>(cell)] = box == nullptr ? kGone
                                        : box->kept    ? kKept
                                        : box->sizeable ? kGone
                                                        : kSmall;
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
  any_gone_ = false;
  for (int cell = 0; cell < n; ++cell) {
    const auto i = static_cast<size_t>(cell);
    const bool gone = owner_[i] == kGone;
    kept_cells_[i] = owner_[i] == kKept ? 1 : 0;
    gone_cells_[i] = gone ? 1 : 0;
    any_gone_ |= gone;
    if (gone) selfie_prob[cell] = 0;
  }
}

bool PersonEvidence::CellAt(const std::vector<uint8_t>& cells, float x, float y) const {
  const auto u = static_cast<int>(x * static_cast<float>(map_width_) / static_cast<float>(width_));
  const auto v = static_cast<int>(y * static_cast<float>(map_height_) / static_cast<float>(height_));
  if (u < 0 || v < 0 || u >= map_width_ || v >= map_height_) return false;
  return cells[static_cast<size_t>(v) * map_width_ + u] != 0;
}

void PersonEvidence::ClearGone(float* dst_prob, int dst_width, int dst_height) const {
  if (!any_gone_) return;
  for (int v = 0; v < dst_height; ++v) {
    const uint8_t* row =
        gone_cells_.data() + static_cast<size_t>(v * map_height_ / dst_height) * map_width_;
    float* dst = dst_prob + static_cast<ptrdiff_t>(v) * dst_width;
    for (int u = 0; u < dst_width; ++u) {
      if (row[u * map_width_ / dst_width] != 0) dst[u] = 0;
    }
  }
}

}  // namespace orvane::engine
