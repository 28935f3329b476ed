/*
 * Resamples float maps bilinearly in two separable passes: ExpandRow stretches a source row to the
 * output width, then a blend of two such rows gives an output row. ComputeLinearTaps must first
 * fill the taps of both axes for the same source and output sizes that are passed on later.
 * Resample drives both public scalers and hands each finished row pair to a lambda, which writes
 * either mask bytes or floats. The caller's rows buffer holds the two stretched rows, so scaling
 * itself allocates nothing.
 */
#include "orvane/engine/image/bilinear_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace orvane::engine {

namespace {

// Interpolates one source row horizontally into dst_width floats.
void ExpandRow(const float* src, int src_width, const LinearTaps& x_taps, float* dst) {
  const int dst_width = static_cast<int>(x_taps.index.size());
  for (int i = 0; i < dst_width; ++i) {
    const int x0 = x_taps.index[i];
    // The last source column has no right neighbour, so it pairs with itself: with src_width 4 and
    // index 3, x1 is 3 too and the difference below is zero.
    const int x1 = std::min(x0 + 1, src_width - 1);
    dst[i] = src[x0] + x_taps.fraction[i] * (src[x1] - src[x0]);
  }
}

// A probability as a mask byte round(255 * p), clamped to [0, 255].
inline uint8_t ToMaskByte(float p) {
  // Adding 0.5 before the truncating cast rounds to nearest: p = 0.5 gives 127.5 + 0.5 = 128. The
  // clamp works on the int, before the narrowing to a byte could wrap.
  return static_cast<uint8_t>(std::clamp(static_cast<int>(p * 255.0f + 0.5f), 0, 255));
}

// Blends two expanded rows and writes them as mask bytes.
__attribute__((target_clones("avx2", "default")))
void BlendRowToBytes(const float* top, const float* bottom, float fraction, uint8_t* dst,
                     int width) {
  // Interpolated probabilities stay within [0, 1]; the clamp only guards
  // against rounding.
  for (int i = 0; i < width; ++i) dst[i] = ToMaskByte(top[i] + fraction * (bottom[i] - top[i]));
}

// Blends two expanded rows into floats.
__attribute__((target_clones("avx2", "default")))
void BlendRowToFloats(const float* top, const float* bottom, float fraction, float* dst,
                      int width) {
  for (int i = 0; i < width; ++i) dst[i] = top[i] + fraction * (bottom[i] - top[i]);
}

// Bilinear resampling; write(top, bottom, fraction, j) stores output row j.
template <typename WriteRow>
void Resample(const float* src, int src_width, int src_height, const LinearTaps& x_taps,
              const LinearTaps& y_taps, float* rows, WriteRow write) {
  const int dst_width = static_cast<int>(x_taps.index.size());
  const int dst_height = static_cast<int>(y_taps.index.size());
  // The two source rows that the current output row reads, expanded once and
  // reused while consecutive output rows read the same pair.
  float* top = rows;
  float* bottom = rows + dst_width;
  // No source row is numbered -1, so the first output row always expands what it needs.
  int top_y = -1;
  int bottom_y = -1;
  for (int j = 0; j < dst_height; ++j) {
    const int y0 = y_taps.index[j];
    const int y1 = std::min(y0 + 1, src_height - 1);
    if (y0 != top_y) {
      // Moving down by one source row turns the old bottom row into the new top row. Swapping
      // pointers and row numbers together reuses it, so one expansion is enough.
      if (y0 == bottom_y) {
        std::swap(top, bottom);
        std::swap(top_y, bottom_y);
      } else {
        ExpandRow(src + static_cast<ptrdiff_t>(y0) * src_width, src_width, x_taps, top);
        top_y = y0;
      }
    }
    // Tested after the top row is settled, because a swap leaves the outdated row here. On the
    // last source row y1 equals y0, and that row is then held in both halves.
    if (y1 != bottom_y) {
      ExpandRow(src + static_cast<ptrdiff_t>(y1) * src_width, src_width, x_taps, bottom);
      bottom_y = y1;
    }
    write(top, bottom, y_taps.fraction[j], j);
  }
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void ProbabilityToMask(const float* src, int count, uint8_t* dst) {
  for (int i = 0; i < count; ++i) dst[i] = ToMaskByte(src[i]);
}

void ComputeLinearTaps(int src_len, int dst_len, LinearTaps* taps) {
  taps->index.resize(dst_len);
  taps->fraction.resize(dst_len);
  const double step = static_cast<double>(src_len) / dst_len;
  for (int i = 0; i < dst_len; ++i) {
    // The half-pixel shifts align sample centres, and the clamp holds border samples at the edge.
    // For src_len 2 and dst_len 4 the step is 0.5 and x runs 0, 0.25, 0.75, 1, giving indices 0,
    // 0, 0, 1 and fractions 0, 0.25, 0.75, 0.
    const double x = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(src_len - 1));
    const double x0 = std::floor(x);
    taps->index[i] = static_cast<int>(x0);
    taps->fraction[i] = static_cast<float>(x - x0);
  }
}

void ScaleProbabilityToMask(const float* src, int src_width, int src_height,
                            const LinearTaps& x_taps, const LinearTaps& y_taps, float* rows,
                            uint8_t* dst, int dst_stride) {
  const int dst_width = static_cast<int>(x_taps.index.size());
  Resample(src, src_width, src_height, x_taps, y_taps, rows,
           [&](const float* top, const float* bottom, float fraction, int j) {
             BlendRowToBytes(top, bottom, fraction, dst + static_cast<ptrdiff_t>(j) * dst_stride,
                             dst_width);
           });
}

void ScaleProbability(const float* src, int src_width, int src_height, const LinearTaps& x_taps,
                      const LinearTaps& y_taps, float* rows, float* dst, int dst_stride) {
  const int dst_width = static_cast<int>(x_taps.index.size());
  Resample(src, src_width, src_height, x_taps, y_taps, rows,
           [&](const float* top, const float* bottom, float fraction, int j) {
             BlendRowToFloats(top, bottom, fraction, dst + static_cast<ptrdiff_t>(j) * dst_stride,
                              dst_width);
           });
}

}  // namespace orvane::engine
