#pragma once

// Who is where: a person region of the selfie map stays only where there is
// evidence of a person in it. The selfie model was trained on pictures that
// hold a person, so on a picture without one it calls the main object a
// person (a ladybird, a cat, coins); a model that knows people must say so.
// Evidence, in the order it is asked for:
// - a followed person stands at the region's centre (covered(x, y));
// - the region continues one kept on the previous picture: at least
//   kContinuedShare of its cells were kept then, so a confirmed person stays
//   while they move on, without a look on every picture;
// - a held verdict: a look at a region of about its size and place said so
//   within the last kVerdictPictures pictures;
// - a person found in the whole picture by a model that finds many people
//   in one run (the sweep: once a picture, when a region asks);
// - a look (the body model in boxes around it, then a face detector),
//   within the picture's budget of looks: kLooksFirst on a sequence's first
//   picture, kLooksLater on each later one, the largest regions first; a
//   region whose verdict of nobody ran out is asked of the sweep alone, on
//   a picture that runs the sweep anyway.
// A later picture spends one costly step at most on new regions: none on a
// picture `busy` with another model (the person detector, a probe's
// looks), and no look on one that runs the sweep; a region the sweep found
// nobody in is looked at on a following picture without sweeping again
// (its sweep is held for kSweepHeld pictures). In the street clip a
// region's sweep and look (20 and 60 ms) came on top of the detector's run
// and the body model's looks: 130 ms on one picture.
// A region too small to be looked at is kept where a followed person
// stands, where it continues a kept region, or where it lies within the
// grown box of a kept region (a hand, a head apart from its shoulders);
// elsewhere it is left as it is, but not kept: noise makes such specks come
// and go, and clearing them made a still scene flicker. Every other region
// goes from the map with its half-sure rim, from the first picture on; one
// left without a look for want of budget is looked at on a later picture.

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
  bool sizeable;             // large enough to be looked at
  bool kept;                 // evidence of a person was found
  int cells = 0;             // its cells in the map
  int continued = 0;         // of those, the cells kept on the previous picture
};

class PersonEvidence {
 public:
  static constexpr float kContinuedShare = 0.2f;
  static constexpr float kVerdictGrowth = 1.5f;
  static constexpr int kVerdictPictures = 60;
  static constexpr int kLooksFirst = 4;
  static constexpr int kLooksLater = 1;
  static constexpr int kSweepHeld = 3;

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

  // Judges the regions of the last Find on picture `picture` (see above):
  // a region neither covered, continued nor held is first asked of
  // sweep(region, &person, error), which answers all regions of a picture
  // from one run of its model and costs no look, then looked at with
  // look(region, &person, error) within the budget; then the regions
  // without evidence leave selfie_prob with their rims. `swept` says
  // whether the sweep's model has run on this picture already: a region
  // whose verdict of nobody ran out waits for such a picture; `busy` whether
  // the picture ran another costly model. False with *error set when a
  // model fails.
  template <typename Covered, typename Sweep, typename Look>
  bool Check(int64_t picture, float* selfie_prob, bool swept, bool busy, Covered covered,
             Sweep sweep, Look look, std::string* error) {
    const bool later = picture > 1;
    int looks = !later ? kLooksFirst : busy || swept ? 0 : kLooksLater;
    for (int index : order_) {
      RegionBox& region = boxes_[static_cast<size_t>(index)];
      if (covered(region.center_x, region.center_y) || Continued(region)) {
        region.kept = true;
        continue;
      }
      if (!region.sizeable) continue;
      bool person = false;
      if (!Held(region, picture, &person)) {
        // A region whose verdict of nobody ran out is renewed by the sweep
        // alone, on a picture that runs it anyway: a thing beside a person
        // (a notice, a railing) cost three looks of the body model and a
        // sweep, 40 ms, every kVerdictPictures pictures.
        const bool nobody_before = FoundNobodyBefore(region);
        if (nobody_before && !swept) continue;
        const bool swept_before = later && SweptBefore(region, picture);
        if (!swept_before) {
          if (!swept && later && busy) continue;
          if (!sweep(static_cast<const RegionBox&>(region), &person, error)) return false;
          // The sweep was this picture's costly step.
          if (!swept && later) looks = 0;
          swept = true;
        }
        if (!person && !nobody_before) {
          if (looks == 0) {
            if (!swept_before) HoldSweep(region, picture);
            continue;
          }
          --looks;
          if (!look(static_cast<const RegionBox&>(region), &person, error)) return false;
        }
        Remember(region, picture, person);
      }
      region.kept = person;
    }
    KeepSmallParts();
    Clear(selfie_prob);
    return true;
  }

  // Whether the picture point (x, y) lies in a region kept at the last
  // Check, and in one that went.
  bool KeptAt(float x, float y) const { return CellAt(kept_cells_, x, y); }
  bool GoneAt(float x, float y) const { return CellAt(gone_cells_, x, y); }

  // Clears the cells of the regions that went at the last Check (and their
  // rims) from a probability plane spread over the picture (dst_width x
  // dst_height, rows back to back): what a closer look added there goes too.
  void ClearGone(float* dst_prob, int dst_width, int dst_height) const;

 private:
  struct Verdict {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t until = 0;
    bool person = false;
  };
  // Verdicts held at once; a new one takes the slot that expires first.
  using Verdicts = std::array<Verdict, 8>;

  // Whether the cell of `cells` at the picture point (x, y) is 1.
  bool CellAt(const std::vector<uint8_t>& cells, float x, float y) const;
  // Whether the region continues one kept on the previous picture.
  static bool Continued(const RegionBox& region) {
    return static_cast<float>(region.continued) >=
           kContinuedShare * static_cast<float>(region.cells);
  }
  // Whether a verdict (given, run out or not) speaks for the region: the
  // region's centre lies in its box, and it is at most kVerdictGrowth times
  // as large along each side.
  static bool SpeaksFor(const Verdict& verdict, const RegionBox& region);
  // Whether verdicts held on picture `picture` speak for the region; then
  // *person says whether any saw a person there (which outweighs nobody
  // found in a part of it).
  bool Held(const RegionBox& region, int64_t picture, bool* person) const;
  // Whether verdicts held on an earlier picture, run out or not, spoke for
  // the region, and all said nobody.
  bool FoundNobodyBefore(const RegionBox& region) const;
  // The slot of `verdicts` that expires first.
  static Verdict& SlotOf(Verdicts* verdicts);
  // Remembers a look's verdict, in the slot that expires first.
  void Remember(const RegionBox& region, int64_t picture, bool person);
  // Whether the sweep found nobody in the region within the last
  // kSweepHeld pictures, and remembers that it did on picture `picture`.
  bool SweptBefore(const RegionBox& region, int64_t picture) const;
  void HoldSweep(const RegionBox& region, int64_t picture);
  // Keeps the small regions that lie within the grown box of a kept one.
  void KeepSmallParts();
  // Clears the regions without evidence and their rims from selfie_prob,
  // and remembers the kept cells for the next Find.
  void Clear(float* selfie_prob);

  int width_ = 0;
  int height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  RegionLabeller regions_;  // of the selfie map's person cells
  std::vector<RegionBox> boxes_;
  std::vector<int> order_;  // indices of boxes_, the largest region first
  Verdicts verdicts_{};
  Verdicts sweeps_{};  // the sweep's nobody, awaiting a look
  // Per selfie map cell: 1 where a region (or its rim) went at the last
  // Check, and 1 where one was kept.
  std::vector<uint8_t> gone_cells_;
  std::vector<uint8_t> kept_cells_;
  bool any_gone_ = false;  // some cell of gone_cells_ is 1
  // Per selfie map cell, the person region it belongs to: none, one that
  // goes, one that stays, or a small one left as it is; and the search's
  // queue of cells.
  static constexpr uint8_t kNoOwner = 0, kGone = 1, kKept = 2, kSmall = 3;
  std::vector<uint8_t> owner_;
  std::vector<int> queue_;
};

}  // namespace orvane::engine
