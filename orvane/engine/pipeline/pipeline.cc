/*
 * Scales both sides of a size by one ratio in integer arithmetic; sizes that already fit pass
 * unchanged.
 */
#include "orvane/engine/pipeline/pipeline.h"

#include <algorithm>
#include <cstdint>

namespace orvane::engine {

void FitLongSide(int width, int height, int max_side, int* fit_width, int* fit_height) {
  const int long_side = std::max(width, height);
  if (long_side <= max_side) {
    *fit_width = width;
    *fit_height = height;
    return;
  }
  const auto scaled = [&](int side) {
    // Adding long_side before dividing by twice it rounds to nearest, in 64 bits against overflow.
    // 4000 x 3 at 512 gives 512 x 1: the 3 rounds to 0, which max lifts.
    return std::max(1, static_cast<int>((static_cast<int64_t>(side) * max_side * 2 + long_side) /
                                        (2 * static_cast<int64_t>(long_side))));
  };
  *fit_width = scaled(width);
  *fit_height = scaled(height);
}

}  // namespace orvane::engine
