#pragma once

#include <cstdint>
#include <vector>

namespace orvane::engine {

// Where a look's network input is still (no input cell or neighbour moved by
// more than kStillInput, about three times the noise left in an input cell
// of a 640x480 picture with sensor noise of 10 levels) and where it has
// settled (no input cell or neighbour moved beyond the picture's own noise
// for kSettledPictures pictures in a row). The noise is kNoiseFactor times
// the median change of an input cell, within [kNoiseFloor, kStillInput]:
// with sensor noise of 4 levels at 1280x720 that is about 0.03 (7 levels),
// so a low-contrast edge of a moving person moves and is not held back; with
// noise of 10 levels it is kStillInput.
class Motion {
 public:
  static constexpr float kStillInput = 0.08f;
  static constexpr uint8_t kSettledPictures = 3;
  static constexpr float kNoiseFactor = 4.0f;
  static constexpr float kNoiseFloor = 0.004f;

  // Prepares for inputs of width x height RGB cells; the next Update starts afresh.
  void Reset(int width, int height);
  // Forgets the last input without changing the size.
  void Restart() { primed_ = compared_ = false; }
  // Compares `input` with the last one; returns per cell whether it moved,
  // is still or has settled (TemporalFilter's values), or null when there
  // is no last one. The noise is the last comparison's: it holds from one
  // picture to the next, and one pass does the comparing.
  const uint8_t* Update(const float* input);
  // The last Update's result.
  const uint8_t* levels() const { return compared_ ? still_.data() : nullptr; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<float> previous_;
  std::vector<uint8_t> still_;
  std::vector<uint8_t> steps_;  // CompareCells' scratch
  std::vector<uint8_t> calm_;  // pictures in a row quiet (within the noise), up to kSettledPictures
  float noise_ = kStillInput;
  bool primed_ = false;
  bool compared_ = false;  // the last Update compared two inputs
};

}  // namespace orvane::engine
