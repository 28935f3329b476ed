#pragma once

// What the preview writes for one frame: the person over a new background
// (the picture blurred, a colour or another picture), optionally with the
// mask beside it; the mask alone; or the person over transparency. The mask
// is orvane's answer scaled to the picture and shaped by MaskSettings.

#include <cstdint>
#include <vector>

#include "clients/cpp/frame_client.h"

namespace orvane::preview {

enum class Output {
  kComposite,    // width x height RGBA: the person over the background
  kSideBySide,   // 2 width x height RGBA: the composite, the mask beside it
  kMask,         // width x height grey: the mask
  kTransparent,  // width x height RGBA: the picture, the mask as its alpha
};

struct Background {
  enum class Kind { kBlur, kColor, kPicture };
  Kind kind = Kind::kBlur;
  uint8_t rgb[3] = {0, 0, 0};  // kColor
  std::vector<uint8_t> rgba;   // kPicture: width x height RGBA, rows back to back
  int blur_radius = 0;         // kBlur: pixels; 0 picks one from the picture's size
};

// How orvane's soft mask becomes the alpha of the person, in this order:
// grown (or shrunk) by whole pixels, cut at a threshold, feathered.
struct MaskSettings {
  int grow = 0;            // pixels; negative shrinks
  double threshold = 0.5;  // 0 to 1: at or above is person; 0 keeps the soft mask
  int feather = 2;         // pixels of soft edge; 0 keeps the edge hard
};

// Shapes masks at width x height.
class MaskShaper {
 public:
  MaskShaper(int width, int height, MaskSettings settings);

  // Writes `mask` (any size) scaled and shaped into dst_alpha (width x
  // height). The empty answer gives all zeros.
  void Shape(const host::Mask& mask, uint8_t* dst_alpha);

 private:
  template <typename RowFunction>
  void Separable(uint8_t* data, RowFunction row);

  int width_;
  int height_;
  MaskSettings settings_;
  std::vector<uint8_t> scratch_;  // the plane transposed
  std::vector<uint8_t> line_;     // one line, padded for the running extremes
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> g_;
  std::vector<uint8_t> h_;
};

// The size of a width x height picture in 4:2:0 (I420): a full-size luma
// plane, then two chroma planes of half the size (rounded up).
inline size_t I420Size(int width, int height) {
  return size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
}

// Converts a width x height RGBA picture (rows back to back) to I420 in dst
// (I420Size bytes), BT.601 limited range as ffmpeg's own conversion: the
// encoder then reads a third of the bytes and converts nothing.
void RgbaToI420(const uint8_t* src_rgba, int width, int height, uint8_t* dst);

class Compositor {
 public:
  // For pictures of width x height; a kPicture background has that size.
  Compositor(int width, int height, Output output, Background background, MaskSettings mask);

  // Writes the output frame for `src_rgba` and its answer `mask` into dst
  // (output_size() bytes). The empty answer leaves the picture as it is
  // (opaque; a black mask beside it or alone).
  void Compose(const uint8_t* src_rgba, const host::Mask& mask, uint8_t* dst);

  int output_width() const { return output_ == Output::kSideBySide ? width_ * 2 : width_; }
  int output_height() const { return height_; }
  int output_channels() const { return output_ == Output::kMask ? 1 : 4; }
  size_t output_size() const {
    return size_t(output_width()) * size_t(height_) * size_t(output_channels());
  }

 private:
  void BlurBackground(const uint8_t* src_rgba);

  int width_;
  int height_;
  Output output_;
  Background background_;
  MaskShaper shaper_;
  int blur_radius_;
  std::vector<uint8_t> alpha_;     // the shaped mask at the picture's size
  std::vector<uint8_t> person_;    // the picture, premultiplied by alpha_
  std::vector<uint8_t> backdrop_;  // the background of this frame
  std::vector<uint8_t> weighted_;  // the blur's input: the picture weighted by 255 - alpha_
  std::vector<uint8_t> blurred_;   // the first pass of the blur
  std::vector<int32_t> cumsum_;    // the blur's running sums
  // Wide blurs run at a half or a quarter of the size: the same look for a
  // quarter or a sixteenth of the work.
  int blur_width_ = 0;
  int blur_height_ = 0;
  int blur_pass_radius_ = 0;
  std::vector<uint8_t> small_in_;
  std::vector<uint8_t> small_out_;
};

}  // namespace orvane::preview
