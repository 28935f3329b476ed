/*
 * Gives CompareCells' per-picture levels a memory: the first input after Reset or Restart is only
 * stored, and each later one is compared, sets the noise limit for the next comparison and updates
 * the cells' quiet counts.
 */
#include "orvane/engine/pipeline/motion.h"

#include <algorithm>
#include <cstddef>

#include "orvane/engine/pipeline/temporal_filter.h"

namespace orvane::engine {

void Motion::Reset(int width, int height) {
  width_ = width;
  height_ = height;
  const size_t cells = static_cast<size_t>(width) * height;
  previous_.assign(3 * cells, 0.0f);
  still_.assign(cells, TemporalFilter::kMoving);
  steps_.assign(cells, 0);
  calm_.assign(cells, 0);
  primed_ = compared_ = false;
}

const uint8_t* Motion::Update(const float* input) {
  if (!primed_) {
    std::copy_n(input, previous_.size(), previous_.begin());
    std::fill(calm_.begin(), calm_.end(), uint8_t{0});
    // Until a comparison has measured the noise, quiet is still: settling
    // takes several quiet pictures in a row, the later ones measured.
    noise_ = kStillInput;
    primed_ = true;
    compared_ = false;
    return nullptr;
  }
  const float median = CompareCells(previous_.data(), input, width_, height_, kStillInput, noise_,
                                    still_.data(), steps_.data());
  // A median change of 0.005 gives 0.02, while 0.03 would give 0.12 and is cut to 0.08.
  noise_ = std::clamp(kNoiseFactor * median, kNoiseFloor, kStillInput);
  for (size_t i = 0; i < still_.size(); ++i) {
    const bool quiet = still_[i] == TemporalFilter::kSettled;
    // Stopping at 3 keeps a long quiet spell from wrapping the byte. Three quiet pictures count 1,
    // 2, 3 and read kStill, kStill, kSettled; one that is not quiet restarts at 0.
    calm_[i] = quiet ? std::min<uint8_t>(calm_[i] + 1, kSettledPictures) : 0;
    if (quiet && calm_[i] < kSettledPictures) still_[i] = TemporalFilter::kStill;
  }
  compared_ = true;
  return still_.data();
}

}  // namespace orvane::engine
