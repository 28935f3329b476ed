/*
 * Covers a tall picture with several views stacked from top to bottom and joins their maps and
 * motion levels into planes of the network's input size; other pictures get a single view. Reset
 * places the views and works out, for each joined row, which view rows feed it and by what weight.
 * Join only follows that table, so it needs the looks to hold the current picture's maps, and at
 * least two views, as Reset empties the table for one.
 */
#include "orvane/engine/pipeline/whole_look.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "orvane/engine/pipeline/temporal_filter.h"

namespace orvane::engine {

void WholeLook::Reset(int width, int height, int in_width, int in_height) {
  in_width_ = in_width;
  in_height_ = in_height;
  int squares = 1;
  if (static_cast<float>(height) >= kTallShare * static_cast<float>(width)) {
    // Rounded up: 250 rows at width 100 ask for 3 views, which kMaxSquares may lower.
    squares = std::min(kMaxSquares, (height + width - 1) / width);
  }
  // Views as tall as the picture is wide, or taller where kMaxSquares of
  // those would leave rows out.
  rows_ = squares == 1 ? height : std::max(width, (height + squares - 1) / squares);
  tops_.assign(static_cast<size_t>(squares), 0);
  for (int k = 1; k < squares; ++k) {
    // The last view ends at the picture's bottom. With 3 views of 100 rows in 250, the tops are 0,
    // 75 and 150.
    tops_[static_cast<size_t>(k)] = static_cast<int>(
        std::lround(static_cast<double>(k) * (height - rows_) / (squares - 1)));
  }
  looks_.resize(static_cast<size_t>(squares));
  for (SelfieLook& look : looks_) {
    look.Reset(in_width, in_height, kMapDoubtful, kMapDoubtHigh, kStillLook);
  }
  joined_motion_ = false;
  if (squares == 1) {
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<std::array<RowSource, kMaxSquares>>().swap(sources_);
    std::vector<float>().swap(prob_);
    std::vector<uint8_t>().swap(levels_);
    return;
  }
  const size_t cells = static_cast<size_t>(in_width) * in_height;
  prob_.assign(cells, 0.0f);
  levels_.assign(cells, 0);
  sources_.assign(static_cast<size_t>(in_height), {});
  // Where views overlap, each one's weight falls to 0 at the edge where it
  // cuts the picture (a person it sees cut off there, the gap between their
  // legs filled), so that the map passes from one to the next.
  const int last = std::max(0, in_height - 2);
  for (int v = 0; v < in_height; ++v) {
    const double y = (v + 0.5) * height / in_height;
    int found = 0;
    double total = 0;
    for (int k = 0; k < squares; ++k) {
      const int top = tops_[static_cast<size_t>(k)];
      if (y < top || y >= top + rows_) continue;
      // Row centres lie at halves, hence the 0.5; the clamp repeats a view's first or last row
      // beyond its centre.
      const double s = std::clamp((y - top) / rows_ * in_height - 0.5, 0.0,
                                  static_cast<double>(in_height - 1));
      // Stops one row early so that lo + 1 exists; the last row is then reached with a fraction of
      // 1.
      const int lo = std::min(static_cast<int>(s), last);
      double weight = std::numeric_limits<double>::max();
      // With those tops, y = 85 lies 15 rows above the first view's end and 10 below the second's
      // top: weights 0.6 and 0.4 after the division by total.
      if (k > 0) weight = y - top;
      if (k < squares - 1) weight = std::min(weight, top + rows_ - y);
      sources_[static_cast<size_t>(v)][static_cast<size_t>(found++)] =
          RowSource{k, lo, static_cast<float>(s - lo), static_cast<float>(weight)};
      total += weight;
    }
    for (int i = 0; i < found; ++i) {
      RowSource& source = sources_[static_cast<size_t>(v)][static_cast<size_t>(i)];
      source.weight = static_cast<float>(source.weight / total);
    }
  }
}

void WholeLook::View(int view, int* top, int* rows) const {
  *top = tops_[static_cast<size_t>(view)];
  *rows = rows_;
}

void WholeLook::Join() {
  // Motion: the least still view's.
  joined_motion_ = std::all_of(looks_.begin(), looks_.end(),
                               [](const SelfieLook& look) { return look.motion.levels(); });
  // With a single row, lower is upper itself, not a row past the end.
  const int next = in_height_ > 1 ? in_width_ : 0;
  for (int v = 0; v < in_height_; ++v) {
    float* dst_prob = prob_.data() + static_cast<ptrdiff_t>(v) * in_width_;
    uint8_t* dst_levels = levels_.data() + static_cast<ptrdiff_t>(v) * in_width_;
    std::fill_n(dst_prob, in_width_, 0.0f);
    // The highest level, so any view's lower one replaces it. Unless joined_motion_ is set, this
    // fill says nothing about the picture.
    std::fill_n(dst_levels, in_width_, TemporalFilter::kSettled);
    for (const RowSource& source : sources_[static_cast<size_t>(v)]) {
      if (source.view < 0) break;
      const SelfieLook& look = looks_[static_cast<size_t>(source.view)];
      const float* upper = look.prob.data() + static_cast<ptrdiff_t>(source.lo) * in_width_;
      const float* lower = upper + next;
      for (int u = 0; u < in_width_; ++u) {
        dst_prob[u] += source.weight * (upper[u] + (lower[u] - upper[u]) * source.frac);
      }
      if (!joined_motion_) continue;
      // Levels are classes and cannot be blended, so the nearer row's is taken, whatever the
      // view's weight.
      const int nearest = std::min(source.lo + (source.frac >= 0.5f ? 1 : 0), in_height_ - 1);
      const uint8_t* levels = look.motion.levels() + static_cast<ptrdiff_t>(nearest) * in_width_;
      for (int u = 0; u < in_width_; ++u) dst_levels[u] = std::min(dst_levels[u], levels[u]);
    }
  }
}

}  // namespace orvane::engine
