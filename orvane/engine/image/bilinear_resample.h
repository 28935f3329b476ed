#pragma once

#include <cstdint>
#include <vector>

namespace orvane::engine {

// Linear interpolation along one axis, pixel centres aligned: output sample i
// reads source samples index[i] and index[i] + 1 (clamped), weighting the
// second by fraction[i].
struct LinearTaps {
  std::vector<int> index;
  std::vector<float> fraction;
};

// Fills taps mapping src_len source samples onto dst_len output samples.
void ComputeLinearTaps(int src_len, int dst_len, LinearTaps* taps);

// Bilinearly resamples a probability map (src_width x src_height floats in
// [0, 1], rows back to back) to mask bytes round(255 * p), rows dst_stride
// apart; the output size is that of the taps. rows needs 2 * dst_width floats.
void ScaleProbabilityToMask(const float* src, int src_width, int src_height,
                            const LinearTaps& x_taps, const LinearTaps& y_taps, float* rows,
                            uint8_t* dst, int dst_stride);

// Writes `count` probabilities as mask bytes round(255 * p), clamped to
// [0, 255], as ScaleProbabilityToMask does.
void ProbabilityToMask(const float* src, int count, uint8_t* dst);

// As ScaleProbabilityToMask, writing floats (rows dst_stride floats apart);
// the values need not lie in [0, 1].
void ScaleProbability(const float* src, int src_width, int src_height, const LinearTaps& x_taps,
                      const LinearTaps& y_taps, float* rows, float* dst, int dst_stride);

}  // namespace orvane::engine
