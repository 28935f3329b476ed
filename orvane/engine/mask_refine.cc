#include "orvane/engine/mask_refine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace orvane::engine {

namespace {

// Cells at or above kLow form regions; a region whose peak reaches kSure
// is kept whole, one whose peak stays below kDoubt goes, and between the two
// it is scaled down in proportion.
constexpr float kLow = 0.3f;
constexpr float kDoubt = 0.45f;
constexpr float kSure = 0.55f;

// Grey weights of red, green and blue.
constexpr float kRed = 0.299f, kGreen = 0.587f, kBlue = 0.114f;

// dst = clamp(a * guide + b, 0, 1), over n values.
__attribute__((target_clones("avx2", "default")))
void CombineRow(const float* a, const float* b, const float* guide, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = std::clamp(a[i] * guide[i] + b[i], 0.0f, 1.0f);
}

// dst += src, over n floats.
__attribute__((target_clones("avx2", "default")))
void AddRow(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] += src[i];
}

// dst -= src, over n floats.
__attribute__((target_clones("avx2", "default")))
void SubtractRow(const float* src, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] -= src[i];
}

// dst = sums * column_scale * row_scale, over n floats.
__attribute__((target_clones("avx2", "default")))
void ScaleRow(const float* sums, const float* column_scale, float row_scale, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = sums[i] * column_scale[i] * row_scale;
}

// Window sums of `rows` consecutive rows from first_row, by running sums:
// the window enters, slides along, then leaves each row.
template <int rows>
void HorizontalSums(const float* src, int w, int first_row, int radius, float* dst) {
  const float* s[rows];
  float* r[rows];
  float sum[rows];
  for (int k = 0; k < rows; ++k) {
    s[k] = src + static_cast<ptrdiff_t>(first_row + k) * w;
    r[k] = dst + static_cast<ptrdiff_t>(first_row + k) * w;
    sum[k] = 0;
    for (int x = 0; x < std::min(radius, w); ++x) sum[k] += s[k][x];
  }
  int x = 0;
  for (; x < w && x <= radius; ++x) {
    for (int k = 0; k < rows; ++k) {
      if (x + radius < w) sum[k] += s[k][x + radius];
      r[k][x] = sum[k];
    }
  }
  for (; x + radius < w; ++x) {
    for (int k = 0; k < rows; ++k) {
      sum[k] += s[k][x + radius] - s[k][x - radius - 1];
      r[k][x] = sum[k];
    }
  }
  for (; x < w; ++x) {
    for (int k = 0; k < rows; ++k) {
      sum[k] -= s[k][x - radius - 1];
      r[k][x] = sum[k];
    }
  }
}

}  // namespace

void GhostSuppressor::Reset(int width, int height) {
  width_ = width;
  height_ = height;
  const size_t cells = static_cast<size_t>(width) * height;
  regions_.Reset(width, height);
  gain_.clear();
  gain_.reserve(cells);
}

void GhostSuppressor::Apply(float* prob) {
  // Number the 8-connected regions above kLow, with their peaks.
  gain_.clear();
  float peak = 0;
  regions_.Label(
      prob, kLow, Connectivity::kEight, [&](int cell) { peak = std::max(peak, prob[cell]); },
      [&] {
        gain_.push_back(std::clamp((peak - kDoubt) / (kSure - kDoubt), 0.0f, 1.0f));
        peak = 0;
        return true;
      });
  const int n = width_ * height_;
  for (int i = 0; i < n; ++i) {
    const int region = regions_.region(i);
    if (region >= 0) prob[i] *= gain_[static_cast<size_t>(region)];
  }
}

void GuidedFilter::Reset(int width, int height) {
  width_ = width;
  height_ = height;
  const size_t n = static_cast<size_t>(width) * height;
  rows_.assign(n, 0.0f);
  columns_.assign(static_cast<size_t>(width), 0.0f);
  inv_columns_.assign(static_cast<size_t>(width), 0.0f);
  for (std::vector<float>* plane : {&mean_i_, &mean_p_, &mean_ip_, &mean_ii_, &product_}) {
    plane->assign(n, 0.0f);
  }
}

void GuidedFilter::BoxMean(const float* src, int radius, float* dst) {
  const int w = width_, h = height_;
  // Horizontal window sums by running sums, four rows at a time so that
  // their additions overlap.
  int y = 0;
  for (; y + 4 <= h; y += 4) HorizontalSums<4>(src, w, y, radius, rows_.data());
  for (; y < h; ++y) HorizontalSums<1>(src, w, y, radius, rows_.data());
  // 1 / pixels per window column, cut at the borders.
  float* inv_columns = inv_columns_.data();
  for (int x = 0; x < w; ++x) {
    inv_columns[x] =
        1.0f / static_cast<float>(std::min(x + radius, w - 1) - std::max(x - radius, 0) + 1);
  }
  // Vertical window sums of those, by running column sums, then scaled to
  // the window's mean.
  float* col = columns_.data();
  std::fill(col, col + w, 0.0f);
  for (y = 0; y < std::min(radius, h); ++y) {
    AddRow(rows_.data() + static_cast<ptrdiff_t>(y) * w, col, w);
  }
  for (y = 0; y < h; ++y) {
    if (y + radius < h) AddRow(rows_.data() + static_cast<ptrdiff_t>(y + radius) * w, col, w);
    if (y - radius - 1 >= 0) {
      SubtractRow(rows_.data() + static_cast<ptrdiff_t>(y - radius - 1) * w, col, w);
    }
    const int rows = std::min(y + radius, h - 1) - std::max(y - radius, 0) + 1;
    ScaleRow(col, inv_columns, 1.0f / static_cast<float>(rows),
             dst + static_cast<ptrdiff_t>(y) * w, w);
  }
}

void GuidedFilter::Coefficients(const float* guide, const float* prob, int radius, float eps,
                                float* a, float* b) {
  const size_t n = static_cast<size_t>(width_) * height_;
  BoxMean(guide, radius, mean_i_.data());
  BoxMean(prob, radius, mean_p_.data());
  for (size_t i = 0; i < n; ++i) product_[i] = guide[i] * prob[i];
  BoxMean(product_.data(), radius, mean_ip_.data());
  for (size_t i = 0; i < n; ++i) product_[i] = guide[i] * guide[i];
  BoxMean(product_.data(), radius, mean_ii_.data());
  for (size_t i = 0; i < n; ++i) {
    const float variance = mean_ii_[i] - mean_i_[i] * mean_i_[i];
    const float covariance = mean_ip_[i] - mean_i_[i] * mean_p_[i];
    const float slope = covariance / (variance + eps);
    a[i] = slope;
    b[i] = mean_p_[i] - slope * mean_i_[i];
  }
  // The coefficients of every window covering a pixel, averaged.
  BoxMean(a, radius, mean_ip_.data());
  BoxMean(b, radius, mean_ii_.data());
  std::copy_n(mean_ip_.data(), n, a);
  std::copy_n(mean_ii_.data(), n, b);
}

void RgbToGrey(const float* src_rgb, int n, float* dst_grey) {
  for (int i = 0; i < n; ++i) {
    dst_grey[i] = kRed * src_rgb[3 * i] + kGreen * src_rgb[3 * i + 1] + kBlue * src_rgb[3 * i + 2];
  }
}

void ApplyCoefficients(const float* a, const float* b, const float* guide, int n, float* dst) {
  CombineRow(a, b, guide, dst, n);
}

}  // namespace orvane::engine
