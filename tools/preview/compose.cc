#include "tools/preview/compose.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvane::preview {
namespace {

// Two box passes of this radius (relative to the short side) look like a
// soft lens blur without a visible box shape.
constexpr int kBlurDivisor = 30;
// The background is blurred at a half or a quarter of the size, where the
// radius left at that size is still this many pixels: two box passes of
// four or more pixels look alike enlarged, for a quarter or a sixteenth of
// the work (1920 x 1080, radius 36: at a quarter, radius 9).
constexpr int kSmallestPassRadius = 4;

// The largest or smallest value within `radius` of each of the `count` bytes
// at src (`src_step` apart) into dst (`dst_step` apart), in three compares a
// byte whatever the radius: running extremes over blocks of the window's
// size, from the left (g) and from the right (h). `padded`, `g` and `h` hold
// count + 4 * radius + 2 bytes.
template <bool kMax>
void RunningExtreme(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int count,
                    int radius, uint8_t* padded, uint8_t* g, uint8_t* h) {
  const auto pick = [](uint8_t a, uint8_t b) { return kMax ? std::max(a, b) : std::min(a, b); };
  const uint8_t neutral = kMax ? 0 : 255;
  const int window = 2 * radius + 1;
  const int length = count + 2 * radius;
  const int blocks_end = (length + window - 1) / window * window;
  std::fill(padded, padded + blocks_end, neutral);
  for (int i = 0; i < count; ++i) padded[radius + i] = src[ptrdiff_t(i) * src_step];
  for (int block = 0; block < blocks_end; block += window) {
    g[block] = padded[block];
    for (int i = block + 1; i < block + window; ++i) g[i] = pick(g[i - 1], padded[i]);
    const int last = block + window - 1;
    h[last] = padded[last];
    for (int i = last - 1; i >= block; --i) h[i] = pick(h[i + 1], padded[i]);
  }
  for (int i = 0; i < count; ++i) dst[ptrdiff_t(i) * dst_step] = pick(h[i], g[i + window - 1]);
}

// Box blur of the `count` bytes at data: the mean over `radius` each side,
// over the bytes that exist at the ends. `line` holds count bytes.
void BoxLine(uint8_t* data, int count, int radius, uint8_t* line) {
  std::memcpy(line, data, size_t(count));
  // Inside, the window is whole: a multiply in 16.16 fixed point instead of
  // a division (sums stay below 2^16 * 255 for radii up to 1000).
  const uint32_t scale = (65536u + uint32_t(radius)) / uint32_t(2 * radius + 1);
  uint32_t sum = 0;
  for (int i = 0; i <= std::min(radius, count - 1); ++i) sum += line[i];
  // The window at i holds line[lo..hi]; it is cut at the ends.
  const auto cut = [&](int i) {
    const int lo = i - radius;
    const int hi = i + radius;
    const int n = std::min(count - 1, hi) - std::max(0, lo) + 1;
    data[i] = uint8_t((sum + uint32_t(n) / 2) / uint32_t(n));
    if (hi + 1 < count) sum += line[hi + 1];
    if (lo >= 0) sum -= line[lo];
  };
  const int inside_end = count - radius;  // windows from radius to here are whole
  int i = 0;
  for (; i < std::min(radius, count); ++i) cut(i);
  for (; i < inside_end - 1; ++i) {
    data[i] = uint8_t((sum * scale + 32768u) >> 16);
    sum += uint32_t(line[i + radius + 1]) - uint32_t(line[i - radius]);
  }
  for (; i < count; ++i) {
    if (i < inside_end) {
      data[i] = uint8_t((sum * scale + 32768u) >> 16);
      sum -= line[i - radius];
    } else {
      cut(i);
    }
  }
}

// The first index from `from` on where the `count` bytes at data change
// value (data[i] != data[i + 1]), or count: eight bytes at a time, as most
// of a shaped mask's line is one value.
int NextChange(const uint8_t* data, int from, int count) {
  int i = from;
  for (; i + 9 <= count; i += 8) {
    uint64_t here, next;
    std::memcpy(&here, data + i, 8);
    std::memcpy(&next, data + i + 1, 8);
    if (here != next) break;
  }
  for (; i + 1 < count; ++i) {
    if (data[i] != data[i + 1]) return i;
  }
  return count;
}

// A box blur of `radius` over the `count` bytes at data, as BoxLine, over
// the parts of the line it changes alone: around each run of changes of
// value, from 2 * radius + 1 before to as far after (it changes bytes within
// `radius` of a change, whose windows reach `radius` further; a window
// beyond that holds one value). A uniform line, above a person's head or
// beside them, and the stretch between two people, stay as they are.
// `line` holds count bytes.
void BoxLineNearChanges(uint8_t* data, int count, int radius, uint8_t* line) {
  const int margin = 2 * radius + 1;
  int lo = 0, hi = -1;  // the part gathered so far; none while hi < 0
  for (int at = NextChange(data, 0, count); at < count; at = NextChange(data, at + 1, count)) {
    // data[at] != data[at + 1]
    const int change_lo = std::max(0, at - margin);
    const int change_hi = std::min(count, at + 1 + margin);
    // Parts that do not touch are blurred apart; the next lies beyond what
    // this one changes, so it is read as it was.
    if (hi >= 0 && change_lo > hi) {
      BoxLine(data + lo, hi - lo, radius, line);
      hi = -1;
    }
    if (hi < 0) lo = change_lo;
    hi = change_hi;
  }
  if (hi >= 0) BoxLine(data + lo, hi - lo, radius, line);
}

}  // namespace

MaskShaper::MaskShaper(int width, int height, MaskSettings settings)
    : width_(width), height_(height), settings_(settings) {
  const int side = std::max(width, height);
  const int radius = std::abs(settings.grow);
  line_.resize(size_t(side) + 4 * size_t(radius) + 2);
  copy_.resize(line_.size());
  g_.resize(line_.size());
  h_.resize(line_.size());
  scratch_.resize(size_t(width) * size_t(height));
}

// Runs `row` over every row of the width x height plane at data, then over
// every column: the plane is transposed so that columns are read as rows.
template <typename RowFunction>
void MaskShaper::Separable(uint8_t* data, RowFunction row) {
  for (int y = 0; y < height_; ++y) row(data + size_t(y) * size_t(width_), width_);
  libyuv::TransposePlane(data, width_, scratch_.data(), height_, width_, height_);
  for (int x = 0; x < width_; ++x) row(scratch_.data() + size_t(x) * size_t(height_), height_);
  libyuv::TransposePlane(scratch_.data(), height_, data, width_, height_, width_);
}

void MaskShaper::Shape(const host::Mask& mask, uint8_t* dst_alpha) {
  const size_t size = size_t(width_) * size_t(height_);
  if (mask.data.empty()) {
    std::fill(dst_alpha, dst_alpha + size, uint8_t{0});
    return;
  }
  libyuv::ScalePlane(mask.data.data(), int(mask.width), int(mask.width), int(mask.height),
                     dst_alpha, width_, width_, height_, libyuv::kFilterBilinear);
  if (settings_.grow != 0) {
    const int radius = std::abs(settings_.grow);
    const auto extreme = settings_.grow > 0 ? RunningExtreme<true> : RunningExtreme<false>;
    Separable(dst_alpha, [&](uint8_t* line, int count) {
      std::memcpy(copy_.data(), line, size_t(count));
      extreme(copy_.data(), 1, line, 1, count, radius, line_.data(), g_.data(), h_.data());
    });
  }
  if (settings_.threshold > 0) {
    const int cut = std::clamp(int(std::ceil(settings_.threshold * 255)), 1, 255);
    for (size_t i = 0; i < size; ++i) dst_alpha[i] = dst_alpha[i] >= cut ? 255 : 0;
  }
  if (settings_.feather > 0) {
    // Two box passes: a smooth ramp about `feather` pixels wide each side.
    const int radius = std::max(1, (settings_.feather + 1) / 2);
    Separable(dst_alpha, [&](uint8_t* line, int count) {
      BoxLineNearChanges(line, count, radius, line_.data());
      BoxLineNearChanges(line, count, radius, line_.data());
    });
  }
}

void RgbaToI420(const uint8_t* src_rgba, int width, int height, uint8_t* dst) {
  const int half_width = (width + 1) / 2;
  uint8_t* dst_u = dst + size_t(width) * size_t(height);
  uint8_t* dst_v = dst_u + size_t(half_width) * size_t((height + 1) / 2);
  // libyuv's ABGR is R, G, B, A in memory.
  libyuv::ABGRToI420(src_rgba, width * 4, dst, width, dst_u, half_width, dst_v, half_width, width,
                     height);
}

Compositor::Compositor(int width, int height, Output output, Background background,
                       MaskSettings mask)
    : width_(width),
      height_(height),
      output_(output),
      background_(std::move(background)),
      shaper_(width, height, mask),
      blur_radius_(background_.blur_radius > 0
                       ? background_.blur_radius
                       : std::max(1, std::min(width, height) / kBlurDivisor)),
      alpha_(size_t(width) * size_t(height)) {
  if (output_ == Output::kMask) return;
  const int stride = width * 4;
  person_.resize(size_t(stride) * size_t(height));
  if (output_ == Output::kTransparent) return;
  backdrop_.resize(person_.size());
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
    {
      weighted_.resize(backdrop_.size());
      blurred_.resize(backdrop_.size());
      const int shrink = blur_radius_ >= 4 * kSmallestPassRadius   ? 4
                         : blur_radius_ >= 2 * kSmallestPassRadius ? 2
                                                                   : 1;
      const bool smaller = shrink > 1;
      blur_width_ = (width + shrink - 1) / shrink;
      blur_height_ = (height + shrink - 1) / shrink;
      // The blur keeps a ring of 2 * radius + 2 rows of running sums; it
      // cannot reach further than the picture.
      blur_pass_radius_ = std::min(blur_radius_ / shrink,
                                   std::max(1, (std::min(blur_width_, blur_height_) - 1) / 2));
      cumsum_.resize(size_t(blur_width_) * 4 * size_t(2 * blur_pass_radius_ + 2));
      if (smaller) {
        small_in_.resize(size_t(blur_width_) * size_t(blur_height_) * 4);
        small_out_.resize(small_in_.size());
      }
      break;
    }
  }
}

// The background blurred without the person: a normalised convolution. The
// picture, weighted by how much each pixel is background (255 - alpha_), and
// that weight are blurred together; dividing one by the other leaves the
// person's colours out of the blurred background, so no halo forms around
// them. Where no background is near, the person covers the result.
void Compositor::BlurBackground(const uint8_t* src_rgba) {
  const int stride = width_ * 4;
  libyuv::CopyPlane(src_rgba, stride, weighted_.data(), stride, stride, height_);
  uint8_t* weight = blurred_.data();  // free until the first pass
  for (size_t i = 0; i < alpha_.size(); ++i) weight[i] = uint8_t(255 - alpha_[i]);
  libyuv::ARGBCopyYToAlpha(weight, width_, weighted_.data(), stride, width_, height_);
  libyuv::ARGBAttenuate(weighted_.data(), stride, weighted_.data(), stride, width_, height_);
  // Both the weighted picture and the weight scale linearly, so their ratio
  // survives the trip to the smaller size and back.
  const bool smaller = !small_in_.empty();
  const int blur_stride = blur_width_ * 4;
  uint8_t* first = smaller ? small_in_.data() : weighted_.data();
  uint8_t* second = smaller ? small_out_.data() : blurred_.data();
  uint8_t* last = smaller ? small_in_.data() : backdrop_.data();
  if (smaller) {
    libyuv::ARGBScale(weighted_.data(), stride, width_, height_, first, blur_stride, blur_width_,
                      blur_height_, libyuv::kFilterBox);
  }
  if (libyuv::ARGBBlur(first, blur_stride, second, blur_stride, cumsum_.data(), blur_stride,
                       blur_width_, blur_height_, blur_pass_radius_) != 0 ||
      libyuv::ARGBBlur(second, blur_stride, last, blur_stride, cumsum_.data(), blur_stride,
                       blur_width_, blur_height_, blur_pass_radius_) != 0) {
    std::memcpy(backdrop_.data(), src_rgba, backdrop_.size());
    return;
  }
  if (smaller) {
    libyuv::ARGBScale(last, blur_stride, blur_width_, blur_height_, backdrop_.data(), stride,
                      width_, height_, libyuv::kFilterBilinear);
  }
  libyuv::ARGBUnattenuate(backdrop_.data(), stride, backdrop_.data(), stride, width_, height_);
}

void Compositor::Compose(const uint8_t* src_rgba, const host::Mask& mask, uint8_t* dst) {
  const int stride = width_ * 4;
  const bool empty = mask.data.empty();
  shaper_.Shape(mask, alpha_.data());
  switch (output_) {
    case Output::kMask:
      std::memcpy(dst, alpha_.data(), alpha_.size());
      return;
    case Output::kTransparent:
      libyuv::CopyPlane(src_rgba, stride, dst, stride, stride, height_);
      if (!empty) libyuv::ARGBCopyYToAlpha(alpha_.data(), width_, dst, stride, width_, height_);
      return;
    case Output::kComposite:
    case Output::kSideBySide:
      break;
  }
  const int dst_stride = output_ == Output::kSideBySide ? stride * 2 : stride;
  if (empty) {
    libyuv::CopyPlane(src_rgba, stride, dst, dst_stride, stride, height_);
  } else {
    if (background_.kind == Background::Kind::kBlur) BlurBackground(src_rgba);
    // The person, premultiplied by the mask, over the background.
    libyuv::CopyPlane(src_rgba, stride, person_.data(), stride, stride, height_);
    libyuv::ARGBCopyYToAlpha(alpha_.data(), width_, person_.data(), stride, width_, height_);
    libyuv::ARGBAttenuate(person_.data(), stride, person_.data(), stride, width_, height_);
    libyuv::ARGBBlend(person_.data(), stride, backdrop_.data(), stride, dst, dst_stride, width_,
                      height_);
  }
  if (output_ == Output::kSideBySide) {
    libyuv::J400ToARGB(alpha_.data(), width_, dst + stride, dst_stride, width_, height_);
  }
}

}  // namespace orvane::preview
