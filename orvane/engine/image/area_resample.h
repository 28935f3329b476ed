#pragma once

#include <cstdint>
#include <vector>

namespace orvane::engine {

// Area-average resampling along one axis: output sample i averages the source
// samples under its footprint, each weighted by how much of it lies inside;
// along an axis that grows, it interpolates linearly between the two source
// samples around its centre instead. Weights are integers in units of
// 1/unit of a source sample, so a column of summed bytes fits 16 bits.
struct AreaTaps {
  int src_start = 0;               // first source sample read
  int src_len = 0;                 // number of source samples read
  std::vector<int> first;          // first source sample of each output sample
  std::vector<int> count;          // how many source samples it reads
  std::vector<int> offset;         // where its weights start in `weights`
  std::vector<uint16_t> weights;   // integer weights, count[i] per output sample
  std::vector<float> scale;        // 1 / sum of its weights
};

// Largest ratio of source to output length that AreaTaps supports: beyond it a
// column of 16-bit weighted byte sums could overflow.
inline constexpr int kMaxAreaRatio = 256;

// Reserves room for taps of up to max_src source and max_dst output samples,
// so that later ComputeAreaTaps calls within those limits do not allocate.
void ReserveAreaTaps(int max_src, int max_dst, AreaTaps* taps);

// Fills taps mapping source samples [src_start, src_start + src_len) onto
// dst_len output samples (linear ones when dst_len > src_len). Needs
// 1 <= src_len <= kMaxAreaRatio * dst_len.
void ComputeAreaTaps(int src_start, int src_len, int dst_len, AreaTaps* taps);

// Area-averages a BGRA picture (rows src_stride bytes apart) to the float RGB
// input of a network: NHWC, red first, values byte / 255, dst row after row.
// row_sums needs 4 * x_taps.src_len entries.
void ScaleBgraToRgbFloat(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
                         const AreaTaps& y_taps, uint16_t* row_sums, float* dst_rgb);

// As above, with dst rows dst_stride floats apart (a window of a larger input).
void ScaleBgraToRgbFloat(const uint8_t* src_bgra, int src_stride, const AreaTaps& x_taps,
                         const AreaTaps& y_taps, uint16_t* row_sums, float* dst_rgb,
                         int dst_stride);

// Area-averages float RGB (rows src_stride floats apart, columns counted from
// x_taps.src_start) to float RGB rows back to back. rows needs
// 3 * x_taps.src_len floats.
void ScaleRgbFloat(const float* src_rgb, int src_stride, const AreaTaps& x_taps,
                   const AreaTaps& y_taps, float* rows, float* dst_rgb);

}  // namespace orvane::engine
