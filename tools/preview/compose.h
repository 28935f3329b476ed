#pragma once

// The preview picture: the person over a new background (the picture blurred,
// a colour or another picture), with the mask beside it in grey.

#include <cstdint>
#include <vector>

#include "clients/cpp/frame_client.h"

namespace orvane::preview {

struct Background {
  enum class Kind { kBlur, kColor, kPicture };
  Kind kind = Kind::kBlur;
  uint8_t rgb[3] = {0, 0, 0};  // kColor
  std::vector<uint8_t> rgba;   // kPicture: width x height RGBA, rows back to back
};

class Compositor {
 public:
  // For pictures of width x height; a kPicture background has that size.
  Compositor(int width, int height, Background background);

  // Writes into dst_rgba (2 * width x height) `src_rgba` over the background
  // as `mask` (any size, scaled to the picture's) says, and the mask beside
  // it. The empty answer leaves the picture as it is beside a black mask.
  void Compose(const uint8_t* src_rgba, const host::Mask& mask, uint8_t* dst_rgba);

  int output_width() const { return width_ * 2; }
  int output_height() const { return height_; }

 private:
  void Blur(const uint8_t* src_rgba);

  int width_;
  int height_;
  Background background_;
  std::vector<uint8_t> alpha_;     // the mask at the picture's size
  std::vector<uint8_t> person_;    // the picture, premultiplied by alpha_
  std::vector<uint8_t> backdrop_;  // the background of this frame
  std::vector<uint8_t> blurred_;   // the first pass of the blur
  std::vector<int32_t> cumsum_;    // the blur's running sums
  int blur_radius_;
};

}  // namespace orvane::preview
