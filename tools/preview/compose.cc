#include "tools/preview/compose.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvane::preview {
namespace {

// Two box passes of this radius (relative to the short side) look like a
// soft lens blur without a visible box shape.
constexpr int kBlurDivisor = 30;

}  // namespace

Compositor::Compositor(int width, int height, Background background)
    : width_(width),
      height_(height),
      background_(std::move(background)),
      alpha_(size_t(width) * size_t(height)),
      person_(size_t(width) * size_t(height) * 4),
      backdrop_(size_t(width) * size_t(height) * 4),
      blur_radius_(std::max(1, std::min(width, height) / kBlurDivisor)) {
  const int stride = width * 4;
  switch (background_.kind) {
    case Background::Kind::kColor: {
      // libyuv's ARGB is B, G, R, A in memory; our pixels are R, G, B, A.
      const uint32_t rgba = uint32_t{background_.rgb[0]} | uint32_t{background_.rgb[1]} << 8 |
                            uint32_t{background_.rgb[2]} << 16 | 0xff000000u;
      libyuv::ARGBRect(backdrop_.data(), stride, 0, 0, width, height, rgba);
      break;
    }
    case Background::Kind::kPicture:
      backdrop_ = std::move(background_.rgba);
      break;
    case Background::Kind::kBlur:
      blurred_.resize(backdrop_.size());
      // The blur keeps a ring of 2 * radius + 2 rows of running sums.
      cumsum_.resize(size_t(stride) * size_t(2 * blur_radius_ + 2));
      break;
  }
}

// Two box blurs of the picture into backdrop_; a copy when it is too small.
void Compositor::Blur(const uint8_t* src_rgba) {
  const int stride = width_ * 4;
  if (libyuv::ARGBBlur(src_rgba, stride, blurred_.data(), stride, cumsum_.data(), stride, width_,
                       height_, blur_radius_) != 0 ||
      libyuv::ARGBBlur(blurred_.data(), stride, backdrop_.data(), stride, cumsum_.data(), stride,
                       width_, height_, blur_radius_) != 0) {
    std::memcpy(backdrop_.data(), src_rgba, backdrop_.size());
  }
}

void Compositor::Compose(const uint8_t* src_rgba, const host::Mask& mask, uint8_t* dst_rgba) {
  const int stride = width_ * 4;
  const int dst_stride = stride * 2;
  if (mask.data.empty()) {
    std::fill(alpha_.begin(), alpha_.end(), uint8_t{0});
    libyuv::CopyPlane(src_rgba, stride, dst_rgba, dst_stride, stride, height_);
  } else {
    libyuv::ScalePlane(mask.data.data(), int(mask.width), int(mask.width), int(mask.height),
                       alpha_.data(), width_, width_, height_, libyuv::kFilterBilinear);
    if (background_.kind == Background::Kind::kBlur) Blur(src_rgba);
    // The person, premultiplied by the mask, over the background.
    libyuv::CopyPlane(src_rgba, stride, person_.data(), stride, stride, height_);
    libyuv::ARGBCopyYToAlpha(alpha_.data(), width_, person_.data(), stride, width_, height_);
    libyuv::ARGBAttenuate(person_.data(), stride, person_.data(), stride, width_, height_);
    libyuv::ARGBBlend(person_.data(), stride, backdrop_.data(), stride, dst_rgba, dst_stride,
                      width_, height_);
  }
  libyuv::J400ToARGB(alpha_.data(), width_, dst_rgba + stride, dst_stride, width_, height_);
}

}  // namespace orvane::preview
