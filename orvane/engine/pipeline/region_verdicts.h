#pragma once

// Which person regions of the selfie map hold a person. A sizeable region
// that no followed person covers, and that the picture's edge does not cut,
// is looked at (by whoever follows the people: the body model in a box
// around it, then the detector); where nobody is found (a motorcycle, a
// house's gable, a chair) the region leaves the map with its half-sure rim.
// A verdict holds for regions of up to kRejectedGrowth its size centred in
// it for kVerdictPictures pictures; then the region is looked at again.
// Looks: up to kMaxChecksFirst on a sequence's first picture, later one
// every kCheckEvery pictures.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane/engine/image/regions.h"

namespace orvane::engine {

// A region of the selfie map, in picture pixels.
struct RegionBox {
  float x0, y0, x1, y1;
  float center_x, center_y;  // the mean of its cells' positions
  bool sizeable;
  bool rejected;
};

class RegionVerdicts {
 public:
  static constexpr float kRejectedGrowth = 1.5f;
  static constexpr int kVerdictPictures = 60;
  static constexpr int kMaxChecksFirst = 3;
  static constexpr int kCheckEvery = 5;

  // Starts afresh for pictures of width x height seen through selfie maps of
  // map_width x map_height cells. Allocates.
  void Reset(int width, int height, int map_width, int map_height);

  // Labels the person regions of the selfie map (rows back to back).
  void Find(const float* selfie_prob);

  // The sizeable regions of the last Find whose centre covered(x, y) says
  // no followed person covers.
  template <typename Covered>
  int Uncovered(Covered covered) const {
    return static_cast<int>(std::count_if(
        boxes_.begin(), boxes_.end(), [&](const RegionBox& region) {
          return region.sizeable && !covered(region.center_x, region.center_y);
        }));
  }

  // Judges the regions of the last Find on picture `picture`: a region
  // covered(x, y) at its centre by a followed person, or cut by the
  // picture's edge, stays; one a held verdict speaks for takes it; others
  // are looked at with look(region, &person, error), within the budget of
  // looks, and the verdict remembered. Then the rejected regions leave
  // selfie_prob with their rims. False with *error set when a look fails.
  template <typename Covered, typename Look>
  bool Check(int64_t picture, float* selfie_prob, Covered covered, Look look,
             std::string* error) {
    int looks = LooksAllowed(picture);
    bool any_rejected = false;
    for (RegionBox& region : boxes_) {
      if (!Open(region) || covered(region.center_x, region.center_y)) continue;
      bool person = true;
      if (!Held(region, picture, &person)) {
        if (looks == 0) continue;
        --looks;
        last_check_ = picture;
        if (!look(static_cast<const RegionBox&>(region), &person, error)) return false;
        Remember(region, picture, person);
      }
      region.rejected = !person;
      any_rejected |= region.rejected;
    }
    Reject(any_rejected, selfie_prob);
    return true;
  }

  // Clears the cells of the rejected regions (and their rims) of the last
  // Check from a probability plane spread over the picture (dst_width x
  // dst_height, rows back to back): what a closer look added there goes too.
  void ClearRejected(float* dst_prob, int dst_width, int dst_height) const;

 private:
  // Whether a verdict is held for the region.
  struct Verdict {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t until = 0;
    bool person = true;
  };

  // Looks allowed on picture `picture`.
  int LooksAllowed(int64_t picture);
  // Whether the region is sizeable and not cut by the picture's edge.
  bool Open(const RegionBox& region) const;
  // Whether verdicts held on picture `picture` speak for the region; then
  // *person says whether any saw a person there (which outweighs nobody
  // found in a part of it).
  bool Held(const RegionBox& region, int64_t picture, bool* person) const;
  // Remembers a look's verdict, in the slot that expires first.
  void Remember(const RegionBox& region, int64_t picture, bool person);
  // Clears the rejected regions and their rims from selfie_prob.
  void Reject(bool any_rejected, float* selfie_prob);

  int width_ = 0;
  int height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  RegionLabeller regions_;  // of the selfie map's person cells
  std::vector<RegionBox> boxes_;
  std::array<Verdict, 8> verdicts_{};
  bool first_check_ = true;
  int64_t last_check_ = 0;  // the picture a region was last looked at
  std::vector<uint8_t> rejected_cells_;  // per selfie map cell: 1 in a rejected region
  bool any_rejected_ = false;            // some cell of rejected_cells_ is 1
  // Per selfie map cell, the person region it belongs to: none, a rejected
  // one or one that stays; and the search's queue of cells.
  static constexpr uint8_t kNoOwner = 0, kGone = 1, kKept = 2;
  std::vector<uint8_t> owner_;
  std::vector<int> queue_;
};

}  // namespace orvane::engine
