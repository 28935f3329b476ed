#include "orvane/engine/image/area_resample.h"

#include <algorithm>
#include <cstddef>

namespace orvane::engine {

namespace {

// row_sums = weight * src, over n bytes.
__attribute__((target_clones("avx2", "default")))
void SetRowWeighted(const uint8_t* src, uint16_t weight, uint16_t* row_sums, int n) {
  for (int i = 0; i < n; ++i) {
    // The product is computed as int and narrowed; it fits because one column's weights sum to at
    // most 257, and 257 * 255 = 65535 is the largest uint16_t.
    row_sums[i] = static_cast<uint16_t>(weight * src[i]);
  }
}

// row_sums += weight * src, over n bytes.
__attribute__((target_clones("avx2", "default")))
void AddRowWeighted(const uint8_t* src, uint16_t weight, uint16_t* row_sums, int n) {
  for (int i = 0; i < n; ++i) {
    row_sums[i] = static_cast<uint16_t>(row_sums[i] + weight * src[i]);
  }
}

// Sums one output row of weighted source rows into row_sums (4 per pixel).
void SumRows(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
             const AreaTaps& y_taps, int dst_y, uint16_t* row_sums) {
  const int n = 4 * x_taps.src_len;
  // first already counts from the top of the picture, so y needs no src_start here. In x the
  // scratch row holds just the columns from src_start on, hence the added offset of 4 bytes per
  // pixel.
  const uint8_t* src = src_bgra + static_cast<ptrdiff_t>(y_taps.first[dst_y]) * src_stride +
                       4 * x_taps.src_start;
  const uint16_t* weights = &y_taps.weights[y_taps.offset[dst_y]];
  // The first row overwrites what the previous output row left in row_sums, so no clearing is
  // needed. This relies on count being at least 1, which ComputeAreaTaps ensures.
  SetRowWeighted(src, weights[0], row_sums, n);
  for (int k = 1; k < y_taps.count[dst_y]; ++k) {
    AddRowWeighted(src + static_cast<ptrdiff_t>(k) * src_stride, weights[k], row_sums, n);
  }
}

// Four 32-bit lanes: the B, G, R, A sums of one output pixel.
typedef uint32_t Lanes __attribute__((vector_size(16)));

// Averages row_sums horizontally into one row of RGB floats.
__attribute__((target_clones("avx2", "default")))
void AverageColumns(const uint16_t* row_sums, const AreaTaps& x_taps, float row_scale,
                    float* dst_rgb) {
  const int dst_width = static_cast<int>(x_taps.first.size());
  for (int i = 0; i < dst_width; ++i) {
    // first is a picture column while row_sums begins at src_start, so the difference is the index
    // into the scratch row.
    const uint16_t* sums = row_sums + 4 * (x_taps.first[i] - x_taps.src_start);
    const uint16_t* weights = &x_taps.weights[x_taps.offset[i]];
    Lanes bgra = {0, 0, 0, 0};
    for (int k = 0; k < x_taps.count[i]; ++k) {
      const Lanes pixel = {sums[4 * k + 0], sums[4 * k + 1], sums[4 * k + 2], sums[4 * k + 3]};
      // 32-bit lanes are needed: a column sum of up to 65535 times weights adding up to 257 is
      // about 16.8 million.
      bgra += pixel * weights[k];
    }
    // Undoes both weight sums and the byte range in one multiplication. With all bytes 255 and
    // weights adding up to 255 on each axis, the lane holds 255 * 255 * 255 and the result is 1.0.
    const float scale = row_scale * x_taps.scale[i];
    // Lane 2 is red, so the order turns from BGR to RGB here; alpha is summed but not written.
    dst_rgb[3 * i + 0] = static_cast<float>(bgra[2]) * scale;
    dst_rgb[3 * i + 1] = static_cast<float>(bgra[1]) * scale;
    dst_rgb[3 * i + 2] = static_cast<float>(bgra[0]) * scale;
  }
}

// rows = weight * src, over n floats.
__attribute__((target_clones("avx2", "default")))
void WeightRow(const float* src, uint16_t weight, float* rows, int n) {
  const float w = weight;
  for (int i = 0; i < n; ++i) rows[i] = w * src[i];
}

// rows += weight * src, over n floats.
__attribute__((target_clones("avx2", "default")))
void AddWeightedRow(const float* src, uint16_t weight, float* rows, int n) {
  const float w = weight;
  for (int i = 0; i < n; ++i) rows[i] += w * src[i];
}

// Enlarging: each output sample interpolates linearly between the two
// source samples around its centre (pixel centres aligned, clamped at the
// ends), in weights of 1/kMaxAreaRatio. An area average there repeats each
// source sample in blocks, and the body model, looking at a person 60 px
// tall enlarged four times, saw nobody in those blocks (presence 0.00,
// against 1.00 interpolated).
void ComputeEnlargingTaps(int src_start, int src_len, int dst_len, AreaTaps* taps) {
  constexpr int64_t unit = kMaxAreaRatio;
  for (int i = 0; i < dst_len; ++i) {
    // The centre of output sample i in source samples, times 2 * dst_len * unit.
    const int64_t centre = (2 * int64_t{i} + 1) * src_len * unit - dst_len * unit;
    const int64_t at = std::clamp<int64_t>(centre, 0, 2 * int64_t{dst_len} * unit * (src_len - 1));
    const int64_t first = at / (2 * int64_t{dst_len} * unit);
    const auto second = static_cast<uint16_t>(
        (at - first * 2 * dst_len * unit + dst_len) / (2 * int64_t{dst_len}));
    taps->offset[i] = static_cast<int>(taps->weights.size());
    taps->first[i] = src_start + static_cast<int>(first);
    taps->scale[i] = 1.0f / static_cast<float>(unit);
    if (second == 0 || first + 1 >= src_len) {
      taps->count[i] = 1;
      taps->weights.push_back(static_cast<uint16_t>(unit));
      continue;
    }
    taps->count[i] = 2;
    taps->weights.push_back(static_cast<uint16_t>(unit - second));
    taps->weights.push_back(second);
  }
}

}  // namespace

// Reserving for the largest sizes up front lets later ComputeAreaTaps calls within them refill the
// vectors without allocating.
void ReserveAreaTaps(int max_src, int max_dst, AreaTaps* taps) {
  taps->first.reserve(max_dst);
  taps->count.reserve(max_dst);
  taps->offset.reserve(max_dst);
  taps->scale.reserve(max_dst);
  // Every output sample reads its interior source samples plus at most one
  // shared sample at each end.
  taps->weights.reserve(static_cast<size_t>(max_src) + 2 * static_cast<size_t>(max_dst));
}

void ComputeAreaTaps(int src_start, int src_len, int dst_len, AreaTaps* taps) {
  taps->src_start = src_start;
  taps->src_len = src_len;
  taps->first.resize(dst_len);
  taps->count.resize(dst_len);
  taps->offset.resize(dst_len);
  taps->scale.resize(dst_len);
  taps->weights.clear();
  if (dst_len > src_len) {
    ComputeEnlargingTaps(src_start, src_len, dst_len, taps);
    return;
  }
  // Positions are counted in 1/unit of a source sample, with unit as fine as
  // the 16-bit column sums allow: an output sample's weights add up to at most
  // unit * src_len / dst_len + 1 <= 257, and 257 * 255 fits 16 bits.
  const int64_t unit = std::clamp<int64_t>(int64_t{kMaxAreaRatio} * dst_len / src_len, 1,
                                           kMaxAreaRatio);
  const int64_t span = unit * src_len;
  int64_t begin = 0;
  for (int i = 0; i < dst_len; ++i) {
    const int64_t end = (2 * (i + 1) * span + dst_len) / (2 * dst_len);
    taps->offset[i] = static_cast<int>(taps->weights.size());
    if (end <= begin) {
      // A footprint thinner than one unit (upscaling past kMaxAreaRatio): take
      // the source sample it lies in.
      taps->first[i] =
          src_start + static_cast<int>(std::min(begin / unit, static_cast<int64_t>(src_len) - 1));
      taps->count[i] = 1;
      taps->weights.push_back(1);
      taps->scale[i] = 1.0f;
      continue;
    }
    const int64_t first = begin / unit;
    const int64_t last = (end - 1) / unit;
    taps->first[i] = src_start + static_cast<int>(first);
    taps->count[i] = static_cast<int>(last - first + 1);
    for (int64_t k = first; k <= last; ++k) {
      const int64_t overlap = std::min((k + 1) * unit, end) - std::max(k * unit, begin);
      taps->weights.push_back(static_cast<uint16_t>(overlap));
    }
    taps->scale[i] = 1.0f / static_cast<float>(end - begin);
    begin = end;
  }
}

void ScaleBgraToRgbFloat(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
                         const AreaTaps& y_taps, uint16_t* row_sums, float* dst_rgb) {
  ScaleBgraToRgbFloat(src_bgra, src_stride, x_taps, y_taps, row_sums, dst_rgb,
                      3 * static_cast<int>(x_taps.first.size()));
}

void ScaleBgraToRgbFloat(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
                         const AreaTaps& y_taps, uint16_t* row_sums, float* dst_rgb,
                         int dst_stride) {
  const int dst_height = static_cast<int>(y_taps.first.size());
  for (int j = 0; j < dst_height; ++j) {
    SumRows(src_bgra, src_stride, x_taps, y_taps, j, row_sums);
    // dst_stride counts floats, not bytes, as dst_rgb is a float pointer. row_sums needs room for
    // 4 * x_taps.src_len values.
    AverageColumns(row_sums, x_taps, y_taps.scale[j] / 255.0f,
                   dst_rgb + static_cast<ptrdiff_t>(j) * dst_stride);
  }
}

// Works like the byte version but on three channels, with src_stride in floats and output rows
// packed tightly. Values keep their source range, since nothing divides by 255, and rows must hold
// 3 * x_taps.src_len floats.
void ScaleRgbFloat(const float* src_rgb, int src_stride, const AreaTaps& x_taps,
                   const AreaTaps& y_taps, float* rows, float* dst_rgb) {
  const int dst_width = static_cast<int>(x_taps.first.size());
  const int dst_height = static_cast<int>(y_taps.first.size());
  const int n = 3 * x_taps.src_len;
  for (int j = 0; j < dst_height; ++j) {
    const float* src = src_rgb + static_cast<ptrdiff_t>(y_taps.first[j]) * src_stride +
                       3 * x_taps.src_start;
    const uint16_t* weights = &y_taps.weights[y_taps.offset[j]];
    WeightRow(src, weights[0], rows, n);
    for (int k = 1; k < y_taps.count[j]; ++k) {
      AddWeightedRow(src + static_cast<ptrdiff_t>(k) * src_stride, weights[k], rows, n);
    }
    float* dst = dst_rgb + static_cast<ptrdiff_t>(j) * dst_width * 3;
    for (int i = 0; i < dst_width; ++i) {
      const float* sums = rows + 3 * (x_taps.first[i] - x_taps.src_start);
      const uint16_t* w = &x_taps.weights[x_taps.offset[i]];
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < x_taps.count[i]; ++k) {
        r += w[k] * sums[3 * k + 0];
        g += w[k] * sums[3 * k + 1];
        b += w[k] * sums[3 * k + 2];
      }
      // One over the product of both weight sums, which makes the result a mean: a constant source
      // comes out unchanged up to rounding.
      const float scale = y_taps.scale[j] * x_taps.scale[i];
      dst[3 * i + 0] = r * scale;
      dst[3 * i + 1] = g * scale;
      dst[3 * i + 2] = b * scale;
    }
  }
}

}  // namespace orvane::engine
