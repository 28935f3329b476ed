#pragma once

// When the person detector looks for new people, and where. It searches
// every one of its views on a sequence's first picture (the whole picture,
// squares of the short side along a wide or tall picture's long side, and
// smaller tiles for distant people), then one view at a time every
// kDetectEvery pictures, and sooner (from kDetectSoonest pictures on) while
// nobody is followed or the selfie map shows a sizeable region that no
// followed person covers. A run that finds nobody while such a region is in
// view doubles the wait before the next early run for it (up to
// kDetectEvery): a region that no model confirms (a person seen from
// behind, cut by the picture's edge) would otherwise cost a run every
// kDetectSoonest pictures for good. A patient schedule (where looks are
// dear) also doubles the clock's wait, up to kDetectLongest, after each run
// that finds nobody new while everyone in view is followed (or nobody is in
// view): a video call's one person, or an empty room, then costs a run every
// few seconds. It runs early only for sizeable regions no followed person
// covers, also while nobody is followed.

#include <cstdint>

namespace orvane::engine {

class DetectionSchedule {
 public:
  static constexpr int kDetectEvery = 15;
  static constexpr int kDetectSoonest = 5;
  static constexpr int kDetectLongest = 60;

  // Starts afresh for pictures of width x height: picture 1 of the sequence
  // is searched at once, in every view. A patient schedule backs its clock off.
  void Reset(int width, int height, bool patient);

  // Whether a run is due by the clock on picture `picture`.
  bool DueByClock(int64_t picture) const { return picture - last_run_ >= every_; }

  // Whether the detector runs on picture `picture`, with `uncovered`
  // sizeable selfie regions in view that no followed person covers and
  // `people` people followed.
  bool Due(int64_t picture, int uncovered, int people);

  // Starts a run on picture `picture`: the views to search are
  // [*first_view, *last_view).
  void Start(int64_t picture, int* first_view, int* last_view);

  // Ends a run that found someone new or not, with `uncovered` and `people`
  // as given to Due.
  void Finish(bool found, int uncovered, int people);

  // The views: 0 the whole picture, then squares of the short side along a
  // wide or tall picture's long side, then smaller tiles over the whole
  // picture, in rows.
  int views() const;
  // View `view`'s rectangle: left, top, width and height, in pixels.
  void View(int view, int* x, int* y, int* side_x, int* side_y) const;

  // Views narrower than this (pixels) are not made.
  static constexpr int kMinViewSide = 112;

 private:
  int squares() const;
  int tile_side() const;  // 0 when the picture is too small for tiles
  int tiles_along(int length) const;

  int width_ = 0;
  int height_ = 0;
  bool patient_ = false;
  int64_t last_run_ = 0;                 // the picture of the last run
  int every_ = kDetectEvery;             // pictures from one run by the clock to the next
  int detect_soonest_ = kDetectSoonest;  // pictures before an early run for an uncovered region
  int fruitless_uncovered_ = 0;          // uncovered regions at the last run that found nobody
  bool first_search_ = true;             // the sequence's first search looks in every view
  int next_view_ = 0;
};

}  // namespace orvane::engine
