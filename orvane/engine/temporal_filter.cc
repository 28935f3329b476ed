#include "orvane/engine/temporal_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvane::engine {

namespace {

// state moves towards prob by a share that grows with |prob - state|; prob
// receives the new state. Where both lie in (doubt_lo, doubt_hi) the
// network is unsure either way, and the change passes by the doubtful
// response instead: half-confident regions swing widely from one picture to
// the next, while a moving edge crosses that range within a picture or two.
__attribute__((target_clones("avx2", "default")))
void BlendTowards(float* state, float* prob, const uint8_t* still, int n, TemporalResponse sure,
                  TemporalResponse doubtful, TemporalResponse quiet, float doubt_lo,
                  float doubt_hi) {
  const float sure_slope = (1.0f - sure.min_share) / sure.full_change;
  const float doubt_slope = (1.0f - doubtful.min_share) / doubtful.full_change;
  const float quiet_slope = (1.0f - quiet.min_share) / quiet.full_change;
  for (int i = 0; i < n; ++i) {
    const float change = prob[i] - state[i];
    const bool doubt = std::min(prob[i], state[i]) > doubt_lo && std::max(prob[i], state[i]) < doubt_hi;
    const bool calm = still != nullptr && still[i] != 0;
    const float base = calm ? quiet.min_share : doubt ? doubtful.min_share : sure.min_share;
    const float slope = calm ? quiet_slope : doubt ? doubt_slope : sure_slope;
    const float share = std::min(base + slope * std::fabs(change), 1.0f);
    state[i] += share * change;
    prob[i] = state[i];
  }
}

}  // namespace

void TemporalFilter::Reset(int size, TemporalResponse sure, TemporalResponse doubtful, float doubt_lo,
                           float doubt_hi) {
  state_.assign(size, 0.0f);
  sure_ = sure;
  doubtful_ = doubtful;
  still_ = doubtful;
  doubt_lo_ = doubt_lo;
  doubt_hi_ = doubt_hi;
  primed_ = false;
}

void TemporalFilter::Apply(float* prob, const uint8_t* still) {
  if (!primed_) {
    std::copy(prob, prob + state_.size(), state_.begin());
    primed_ = true;
    return;
  }
  BlendTowards(state_.data(), prob, still, static_cast<int>(state_.size()), sure_, doubtful_,
               still_, doubt_lo_, doubt_hi_);
}

void FindStillCells(const float* src_prev_rgb, const float* src_rgb, int width, int height,
                    float threshold, uint8_t* dst_still) {
  // Moved cells first, then each cell is still when no neighbour moved.
  for (int i = 0; i < width * height; ++i) {
    const float* a = src_prev_rgb + 3 * static_cast<ptrdiff_t>(i);
    const float* b = src_rgb + 3 * static_cast<ptrdiff_t>(i);
    const float change =
        std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
    dst_still[i] = change > threshold ? 0 : 1;
  }
  // A row pass and a column pass of a 3-wide minimum.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst_still + static_cast<ptrdiff_t>(y) * width;
    uint8_t left = 1;
    for (int x = 0; x < width; ++x) {
      const uint8_t here = row[x];
      row[x] = static_cast<uint8_t>(left & here & (x + 1 < width ? row[x + 1] : 1));
      left = here;
    }
  }
  for (int x = 0; x < width; ++x) {
    uint8_t up = 1;
    for (int y = 0; y < height; ++y) {
      uint8_t* cell = dst_still + static_cast<ptrdiff_t>(y) * width + x;
      const uint8_t here = *cell;
      *cell = static_cast<uint8_t>(up & here & (y + 1 < height ? cell[width] : 1));
      up = here;
    }
  }
}

}  // namespace orvane::engine
