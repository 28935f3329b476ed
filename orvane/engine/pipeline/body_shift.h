#pragma once

// How far a followed person moved since the previous picture, read off the
// pictures themselves: the person's silhouette in the previous picture (its
// body map over its box, in grey cells) is matched against the new picture
// within a window around where it was. Between the body model's looks a
// person walks on; a pace measured between two looks knows nothing of a
// person looked at once, and the street scene's people (10 pictures a
// second, a look at each every 15 to 20 pictures in balanced) had walked
// out of their box by the second look and were lost.

#include <cstdint>
#include <vector>

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

class BodyShift {
 public:
  // Cells along the side of the person's box, and cells searched each way
  // (an eighth of the box: a runner at 10 pictures a second crosses about
  // a tenth of their box a picture).
  static constexpr int kGrid = 48;
  static constexpr int kReach = 6;
  // The body map's cells that count as the person (with their four
  // neighbours: the outline's cells hold background too), and the least of
  // them for a match (a silhouette of a few cells matches anything).
  static constexpr float kBodyCell = 0.5f;
  static constexpr int kLeastCells = 40;
  // A match is taken when its mean difference is at most kMostDifference
  // grey levels a cell (a person hidden by another or lit anew is not), and
  // not on the window's rim (the person moved further).
  static constexpr int kMostDifference = 24;

  // Sizes the buffers, so that nothing else allocates. Allocates.
  void Reserve();

  // Remembers the person where `look` puts them in this picture (BGRA,
  // rows src_stride bytes apart, width x height); forgets them when their
  // silhouette is too small.
  void Capture(const uint8_t* src_bgra, int src_stride, int width, int height,
               const BodyResult& look);

  // Forgets the person: the next Find finds nothing.
  void Forget() { captured_ = false; }

  // Where the remembered person went in a new picture of the same size,
  // searched around the shift (expect_x, expect_y) their pace predicts:
  // their shift in picture pixels into *dx, *dy. False when nobody is
  // remembered or no match is sure. Between whole cells the shift is
  // fitted from the neighbouring shifts' differences; around a good
  // prediction the match is nearly exact.
  bool Find(const uint8_t* src_bgra, int src_stride, int width, int height, float expect_x,
            float expect_y, float* dx, float* dy);

 private:
  // Fills `cells` (side x side) with the grey levels of the cells of `step`
  // picture pixels from (x0, y0); cells outside the picture are kOutside.
  static void Sample(const uint8_t* src_bgra, int src_stride, int width, int height, float x0,
                     float y0, float step, int side, std::vector<uint16_t>* cells);

  static constexpr uint16_t kOutside = 0xffff;

  std::vector<uint16_t> gray_;  // kGrid x kGrid, the captured person
  // The person's cells: their grey levels, and their places in the window
  // at no shift (kReach cells from its left and top).
  std::vector<uint16_t> body_gray_;
  std::vector<int> body_at_;
  std::vector<uint16_t> window_;      // (kGrid + 2 kReach)^2, the new picture
  std::vector<int> differences_;      // per shift, (2 kReach + 1)^2
  float x0_ = 0, y0_ = 0, step_ = 0;  // the captured grid in picture pixels
  bool captured_ = false;
};

}  // namespace orvane::engine
