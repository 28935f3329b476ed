/*
 * Fits a picture into a network's float input and runs the network. Aim fixes the window and the
 * resampling taps, and Place uses both, so Aim must come before Place. PlaceLetterboxed does the
 * two in order and returns the geometry that callers need to map results back to picture pixels.
 */
#include "orvane/engine/models/model_io.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvane::engine {

void InputPlacement::Reserve(int max_src_width, int max_src_height, int max_window_side) {
  ReserveAreaTaps(max_src_width, max_window_side, &x_taps_);
  ReserveAreaTaps(max_src_height, max_window_side, &y_taps_);
  row_sums_.resize(4 * static_cast<size_t>(max_src_width));
}

void InputPlacement::Aim(int src_x, int src_width, int src_y, int src_height,
                         const InputWindow& window) {
  window_ = window;
  ComputeAreaTaps(src_x, src_width, window.x1 - window.x0, &x_taps_);
  ComputeAreaTaps(src_y, src_height, window.y1 - window.y0, &y_taps_);
}

void InputPlacement::Place(const uint8_t* src_bgra, int src_stride, float* input,
                           int input_width, int input_height, Outside outside, float value) {
  const ptrdiff_t stride = 3 * static_cast<ptrdiff_t>(input_width);
  const InputWindow& w = window_;
  if (outside == Outside::kConstant) {
    std::fill_n(input, static_cast<size_t>(stride) * input_height, value);
  }
  ScaleBgraToRgbFloat(src_bgra, src_stride, x_taps_, y_taps_, row_sums_.data(),
                      input + w.y0 * stride + 3 * w.x0, static_cast<int>(stride));
  if (outside != Outside::kEdges) return;
  for (int y = w.y0; y < w.y1; ++y) {
    float* row = input + y * stride;
    // Rows are widened sideways first, so the full-row copies below also fill the corners. The
    // window must hold at least one cell, as its edge cells are the source.
    for (int x = 0; x < w.x0; ++x) std::copy_n(row + 3 * w.x0, 3, row + 3 * x);
    for (int x = w.x1; x < input_width; ++x) std::copy_n(row + 3 * (w.x1 - 1), 3, row + 3 * x);
  }
  for (int y = 0; y < w.y0; ++y) std::copy_n(input + w.y0 * stride, stride, input + y * stride);
  for (int y = w.y1; y < input_height; ++y) {
    std::copy_n(input + (w.y1 - 1) * stride, stride, input + y * stride);
  }
}

Letterbox PlaceLetterboxed(InputPlacement& placement, const uint8_t* src_bgra, int src_stride,
                           int width, int height, Network& network, float bar,
                           bool signed_range) {
  const int in_w = network.input_width(), in_h = network.input_height();
  Letterbox box;
  box.scale = std::min(static_cast<float>(in_w) / static_cast<float>(width),
                       static_cast<float>(in_h) / static_cast<float>(height));
  // A 1920x1080 picture in a 256x256 input has scale 0.133 and content 256x144, with 56 rows of
  // bar above and below. The lower clamp keeps one cell for a very thin picture whose short side
  // would round to 0.
  const int content_w =
      std::clamp(static_cast<int>(std::lround(static_cast<float>(width) * box.scale)), 1, in_w);
  const int content_h =
      std::clamp(static_cast<int>(std::lround(static_cast<float>(height) * box.scale)), 1, in_h);
  const int pad_x = (in_w - content_w) / 2;
  const int pad_y = (in_h - content_h) / 2;
  box.window = InputWindow{pad_x, pad_y, pad_x + content_w, pad_y + content_h};
  placement.Aim(0, width, 0, height, box.window);
  float* input = network.input();
  placement.Place(src_bgra, src_stride, input, in_w, in_h, Outside::kConstant, bar);
  if (signed_range) {
    // Only the picture's cells are remapped, because `bar` is already in the final range: a bar of
    // -1 would otherwise become -3.
    for (int y = pad_y; y < pad_y + content_h; ++y) {
      float* dst = input + (static_cast<size_t>(y) * in_w + pad_x) * 3;
      for (int i = 0; i < content_w * 3; ++i) dst[i] = 2 * dst[i] - 1;
    }
  }
  return box;
}

bool RunModel(Network& network, std::string_view what, std::string* error) {
  if (Status status = network.Run(); !status.ok()) {
    *error = std::string(what) + status.message();
    return false;
  }
  return true;
}

}  // namespace orvane::engine
