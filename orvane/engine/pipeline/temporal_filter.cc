#include "orvane/engine/pipeline/temporal_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "orvane/engine/image/neighbourhood.h"

namespace orvane::engine {

namespace {

// a where `pick`, else b: a select of bits rather than a branch, so that
// the loops below run in vector lanes.
inline float Pick(bool pick, float a, float b) {
  const uint32_t mask = 0u - static_cast<uint32_t>(pick);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) |
                              (std::bit_cast<uint32_t>(b) & ~mask));
}

// The share of a change that passes (see BlendTowards): its least share
// and its slope per unit of change.
struct Pass {
  float base, slope;
};

inline Pass PassOf(TemporalResponse response) {
  return Pass{response.min_share, (1.0f - response.min_share) / response.full_change};
}

// One value's new state, moved from `from` towards `to`.
inline float BlendOne(float from, float to, uint8_t calm, Pass sure, Pass doubtful, Pass quiet,
                      Pass settled, float doubt_lo, float doubt_hi) {
  const float change = to - from;
  const bool up = to < from;
  // Both compared, no short circuit: a branch would stop the lanes.
  const bool doubt = (static_cast<int>(Pick(up, to, from) > doubt_lo) &
                      static_cast<int>(Pick(up, from, to) < doubt_hi)) != 0;
  const bool quiet_here = calm == TemporalFilter::kStill;
  const bool settled_here = calm == TemporalFilter::kSettled;
  const float base =
      Pick(settled_here, settled.base,
           Pick(quiet_here, quiet.base, Pick(doubt, doubtful.base, sure.base)));
  const float slope =
      Pick(settled_here, settled.slope,
           Pick(quiet_here, quiet.slope, Pick(doubt, doubtful.slope, sure.slope)));
  const float share = base + slope * std::fabs(change);
  return from + Pick(share < 1.0f, share, 1.0f) * change;
}

// state moves towards prob by a share that grows with |prob - state|; prob
// receives the new state. Where both lie in (doubt_lo, doubt_hi) the
// network is unsure either way, and the change passes by the doubtful
// response instead: half-confident regions swing widely from one picture to
// the next, while a moving edge crosses that range within a picture or two.
__attribute__((target_clones("avx2", "default")))
void BlendTowards(float* __restrict state, float* __restrict prob,
                  const uint8_t* __restrict still, int n, TemporalResponse sure,
                  TemporalResponse doubtful, TemporalResponse quiet, TemporalResponse settled,
                  float doubt_lo, float doubt_hi) {
  const Pass sure_pass = PassOf(sure), doubt_pass = PassOf(doubtful);
  const Pass quiet_pass = PassOf(quiet), settled_pass = PassOf(settled);
  if (still == nullptr) {
    for (int i = 0; i < n; ++i) {
      state[i] = BlendOne(state[i], prob[i], TemporalFilter::kMoving, sure_pass, doubt_pass,
                          quiet_pass, settled_pass, doubt_lo, doubt_hi);
      prob[i] = state[i];
    }
  } else {
    for (int i = 0; i < n; ++i) {
      state[i] = BlendOne(state[i], prob[i], still[i], sure_pass, doubt_pass, quiet_pass,
                          settled_pass, doubt_lo, doubt_hi);
      prob[i] = state[i];
    }
  }
}

// Changes are counted in steps of 1/kBinsPerUnit, those past the last
// step in it.
constexpr float kBinsPerUnit = 4096.0f;
constexpr float kLastStep = 255.0f;

// Per cell, the largest change of its three channels from prev_rgb to
// src_rgb: its level into dst_motion (TemporalFilter::kMoving above moved,
// kStill above noise, else kSettled) and its step into dst_steps.
__attribute__((target_clones("avx2", "default")))
void MeasureChanges(const float* prev_rgb, const float* src_rgb, int cells, float moved,
                    float noise, uint8_t* __restrict dst_motion, uint8_t* __restrict dst_steps) {
  for (int i = 0; i < cells; ++i) {
    const float* a = prev_rgb + 3 * static_cast<ptrdiff_t>(i);
    const float* b = src_rgb + 3 * static_cast<ptrdiff_t>(i);
    const float change =
        std::max(std::max(std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1])), std::fabs(a[2] - b[2]));
    dst_steps[i] = static_cast<uint8_t>(std::min(change * kBinsPerUnit, kLastStep));
    dst_motion[i] = change > moved   ? TemporalFilter::kMoving
                    : change > noise ? TemporalFilter::kStill
                                     : TemporalFilter::kSettled;
  }
}

}  // namespace

void TemporalFilter::Reset(int size, TemporalResponse sure, TemporalResponse doubtful, float doubt_lo,
                           float doubt_hi) {
  state_.assign(size, 0.0f);
  sure_ = sure;
  doubtful_ = doubtful;
  still_ = settled_ = doubtful;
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
               still_, settled_, doubt_lo_, doubt_hi_);
}

float CompareCells(float* prev_rgb, const float* src_rgb, int width, int height, float moved,
                   float noise, uint8_t* dst_motion, uint8_t* steps) {
  const int cells = width * height;
  MeasureChanges(prev_rgb, src_rgb, cells, moved, noise, dst_motion, steps);
  std::copy_n(src_rgb, 3 * static_cast<size_t>(cells), prev_rgb);
  // The histogram of the steps, in four parts so that runs of one step do
  // not wait on each other's counts.
  std::array<std::array<int, 256>, 4> parts{};
  int i = 0;
  for (; i + 4 <= cells; i += 4) {
    ++parts[0][steps[i]];
    ++parts[1][steps[i + 1]];
    ++parts[2][steps[i + 2]];
    ++parts[3][steps[i + 3]];
  }
  for (; i < cells; ++i) ++parts[0][steps[i]];
  // The least of each cell's neighbourhood.
  LeastOfNeighbours(dst_motion, width, height);
  int seen = 0;
  size_t bin = 0;
  const auto count = [&](size_t b) { return parts[0][b] + parts[1][b] + parts[2][b] + parts[3][b]; };
  while (bin + 1 < parts[0].size() && (seen += count(bin)) < (cells + 1) / 2) ++bin;
  return (static_cast<float>(bin) + 0.5f) / kBinsPerUnit;
}

void SpreadMotion(const uint8_t* src_motion, int src_width, int src_height, uint8_t* dst_motion,
                  int dst_width, int dst_height) {
  for (int v = 0; v < dst_height; ++v) {
    const uint8_t* src = src_motion + static_cast<size_t>(v * src_height / dst_height) * src_width;
    uint8_t* dst = dst_motion + static_cast<size_t>(v) * dst_width;
    // The source column u * src_width / dst_width, stepped without a division.
    int column = 0, rest = 0;
    for (int u = 0; u < dst_width; ++u) {
      dst[u] = src[column];
      rest += src_width;
      while (rest >= dst_width) {
        rest -= dst_width;
        ++column;
      }
    }
  }
}

}  // namespace orvane::engine
