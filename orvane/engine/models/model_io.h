#pragma once

// Getting a picture into a network and running it: the stage every model
// wrapper shares.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/image/area_resample.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

// Input cells [x0, x1) x [y0, y1) of a network's input.
struct InputWindow {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

// What fills the input cells outside the window.
enum class Outside {
  kEdges,     // the window's edge cells repeated outwards
  kConstant,  // one value in every channel
};

// Places a rectangle of a BGRA picture into a window of a network's NHWC RGB
// float input (values byte / 255), area-averaged. Aimed once per rectangle
// and window; placing then allocates nothing.
class InputPlacement {
 public:
  // Reserves room for rectangles of up to max_src_width x max_src_height
  // pixels and windows of up to max_window_side cells a side.
  void Reserve(int max_src_width, int max_src_height, int max_window_side);

  // Aims picture columns [src_x, src_x + src_width) and rows
  // [src_y, src_y + src_height), all inside the picture, at `window`; needs
  // at most kMaxAreaRatio source samples per window cell along each axis.
  void Aim(int src_x, int src_width, int src_y, int src_height, const InputWindow& window);

  // Fills `input` (input_width x input_height cells): the window from the
  // picture (rows src_stride bytes apart), the cells outside it as `outside`
  // says (`value` for kConstant).
  void Place(const uint8_t* src_bgra, int src_stride, float* input, int input_width,
             int input_height, Outside outside, float value = 0.0f);

  const InputWindow& window() const { return window_; }

 private:
  AreaTaps x_taps_, y_taps_;
  std::vector<uint16_t> row_sums_;
  InputWindow window_;
};

// Runs `network` once. On failure sets *error to `what` followed by the
// network's message and returns false.
bool RunModel(Network& network, std::string_view what, std::string* error);

}  // namespace orvane::engine
