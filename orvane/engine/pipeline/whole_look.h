#pragma once

// The selfie network's look at the whole picture over a sequence. A tall
// picture is looked at in squares of its width spread down its height, each
// with a history of its own, and their maps are joined into one map over the
// whole picture, passing from one view to the next where they overlap.
// Squeezed whole into the network's square input, the people of a 1080 x
// 1920 picture look twice as wide as they are, and the network missed them
// (a man seen from behind, basketball1's, in a portrait picture; the smaller
// people of the whole-body composites at that size).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/selfie_look.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

class WholeLook {
 public:
  // Pictures at least this many times as tall as wide are looked at in
  // squares, at most kMaxSquares of them: a portrait video (9:16, 1.78).
  // A man standing in 300 x 480 (1.6), seen whole either way, lost the gap
  // between his legs to squares in balanced, whose finer map of him left
  // his body to the selfie map.
  static constexpr float kTallShare = 1.7f;
  static constexpr int kMaxSquares = 3;

  // Sizes the look for pictures of width x height and a network input of
  // in_width x in_height cells, and starts afresh.
  void Reset(int width, int height, int in_width, int in_height);

  // The views the network looks at: the whole picture, or the squares.
  int views() const { return static_cast<int>(looks_.size()); }
  // View `view`'s picture rows: [*top, *top + *rows); it spans the
  // picture's width.
  void View(int view, int* top, int* rows) const;

  // Runs the network once per view, after fill(view) has filled its input
  // with that view, and joins the maps, each smoothed with its own history
  // and faded by `ghosts` away from confident people. False with *error set
  // when the network fails.
  template <typename Fill>
  bool Run(Network& network, GhostSuppressor& ghosts, Fill fill, std::string* error) {
    for (int view = 0; view < views(); ++view) {
      fill(view);
      if (!RunSelfieLook(network, ghosts, &looks_[static_cast<size_t>(view)], error)) {
        return false;
      }
    }
    if (views() > 1) Join();
    return true;
  }

  // The joined map: in_width x in_height cells stretched over the whole
  // picture, rows back to back. Later stages may clear regions of it.
  float* prob() { return views() == 1 ? looks_[0].prob.data() : prob_.data(); }
  // The input's motion levels on the same cells; null before a second look.
  const uint8_t* motion_levels() const {
    return views() == 1 ? looks_[0].motion.levels() : (joined_motion_ ? levels_.data() : nullptr);
  }

 private:
  // Where a row of the joined map lies in one view's map: between rows lo
  // and lo + 1, frac of the way; and its weight there.
  struct RowSource {
    int view = -1;
    int lo = 0;
    float frac = 0;
    float weight = 0;
  };

  // looks_ -> prob_, levels_: each row the views' values, weighted.
  void Join();

  int in_width_ = 0;
  int in_height_ = 0;
  std::vector<SelfieLook> looks_;
  std::vector<int> tops_;  // each view's first picture row
  int rows_ = 0;           // picture rows per view
  std::vector<std::array<RowSource, kMaxSquares>> sources_;  // per row of the joined map
  std::vector<float> prob_;
  std::vector<uint8_t> levels_;
  bool joined_motion_ = false;
};

}  // namespace orvane::engine
