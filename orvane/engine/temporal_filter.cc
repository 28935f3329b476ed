#include "orvane/engine/temporal_filter.h"

#include <algorithm>
#include <cmath>

namespace orvane::engine {

namespace {

// Share of a change that passes when the change is tiny.
constexpr float kMinShare = 0.25f;
// A change of this size or more passes whole; below, the share falls linearly
// towards kMinShare.
constexpr float kFullChange = 0.3f;

// state moves towards prob by a share that grows with |prob - state|; prob
// receives the new state.
__attribute__((target_clones("avx2", "default")))
void BlendTowards(float* state, float* prob, int n) {
  constexpr float kSlope = (1.0f - kMinShare) / kFullChange;
  for (int i = 0; i < n; ++i) {
    const float change = prob[i] - state[i];
    const float share = std::min(kMinShare + kSlope * std::fabs(change), 1.0f);
    state[i] += share * change;
    prob[i] = state[i];
  }
}

}  // namespace

void TemporalFilter::Reset(int size) {
  state_.assign(size, 0.0f);
  primed_ = false;
}

void TemporalFilter::Apply(float* prob) {
  if (!primed_) {
    std::copy(prob, prob + state_.size(), state_.begin());
    primed_ = true;
    return;
  }
  BlendTowards(state_.data(), prob, static_cast<int>(state_.size()));
}

}  // namespace orvane::engine
