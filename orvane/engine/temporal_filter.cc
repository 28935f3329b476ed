#include "orvane/engine/temporal_filter.h"

#include <algorithm>
#include <cmath>

namespace orvane::engine {

namespace {

// state moves towards prob by a share that grows with |prob - state|; prob
// receives the new state. Where both lie in (doubt_lo, doubt_hi) the
// network is unsure either way, and the change passes by the doubtful
// response instead: half-confident regions swing widely from one picture to
// the next, while a moving edge crosses that range within a picture or two.
__attribute__((target_clones("avx2", "default")))
void BlendTowards(float* state, float* prob, int n, TemporalResponse sure,
                  TemporalResponse doubtful, float doubt_lo, float doubt_hi) {
  const float sure_slope = (1.0f - sure.min_share) / sure.full_change;
  const float doubt_slope = (1.0f - doubtful.min_share) / doubtful.full_change;
  for (int i = 0; i < n; ++i) {
    const float change = prob[i] - state[i];
    const bool doubt = std::min(prob[i], state[i]) > doubt_lo && std::max(prob[i], state[i]) < doubt_hi;
    const float base = doubt ? doubtful.min_share : sure.min_share;
    const float slope = doubt ? doubt_slope : sure_slope;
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
  doubt_lo_ = doubt_lo;
  doubt_hi_ = doubt_hi;
  primed_ = false;
}

void TemporalFilter::Apply(float* prob) {
  if (!primed_) {
    std::copy(prob, prob + state_.size(), state_.begin());
    primed_ = true;
    return;
  }
  BlendTowards(state_.data(), prob, static_cast<int>(state_.size()), sure_, doubtful_, doubt_lo_,
               doubt_hi_);
}

}  // namespace orvane::engine
