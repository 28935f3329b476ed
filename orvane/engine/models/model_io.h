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

// A width x height picture letterboxed into a network's input: the whole
// picture, its aspect kept, centred in `window`; `scale` input cells per
// picture pixel.
struct Letterbox {
  InputWindow window;
  float scale = 1;

  // The picture coordinate of an input coordinate along each axis.
  float PictureX(float input_x) const { return (input_x - static_cast<float>(window.x0)) / scale; }
  float PictureY(float input_y) const { return (input_y - static_cast<float>(window.y0)) / scale; }
};

// Places a BGRA picture (rows src_stride bytes apart) letterboxed into
// `network`'s input through `placement`, the bars at `bar`; with `signed_range`
// the picture's cells go from [0, 1] to [-1, 1], as some models take them.
Letterbox PlaceLetterboxed(InputPlacement& placement, const uint8_t* src_bgra, int src_stride,
                           int width, int height, Network& network, float bar,
                           bool signed_range);

// Runs `network` once. On failure sets *error to `what` followed by the
// network's message and returns false.
bool RunModel(Network& network, std::string_view what, std::string* error);

}  // namespace orvane::engine
