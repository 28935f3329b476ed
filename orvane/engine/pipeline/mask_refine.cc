#include "orvane/engine/pipeline/mask_refine.h"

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

// The colour pairs whose products the filter averages: rr, rg, rb, gg, gb, bb.
constexpr size_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};

// Halves a plane of w x h cells (one value each, or one of `step`
// interleaved values) by 2 x 2 means; a last odd row or column is its own
// pair. dst is ceil(w / 2) x ceil(h / 2).
void HalvePlane(const float* src, int step, int w, int h, float* __restrict dst) {
  const int half_w = (w + 1) / 2, half_h = (h + 1) / 2;
  for (int j = 0; j < half_h; ++j) {
    const float* top = src + static_cast<ptrdiff_t>(2 * j) * w * step;
    const float* bottom = 2 * j + 1 < h ? top + static_cast<ptrdiff_t>(w) * step : top;
    float* out = dst + static_cast<ptrdiff_t>(j) * half_w;
    for (int i = 0; i < half_w; ++i) {
      const int a = 2 * i * step, b = (2 * i + 1 < w ? 2 * i + 1 : 2 * i) * step;
      out[i] = 0.25f * (top[a] + top[b] + bottom[a] + bottom[b]);
    }
  }
}

// dst = a * b, over n floats.
__attribute__((target_clones("avx2", "default")))
void MultiplyRows(const float* a, const float* b, float* __restrict dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}

// Per window, from the means of the colours (r, g, b), of their products
// and of their products with prob (pr..pb, in) and of prob (p, in): the
// fit prob ~ a . colour + b, written over pr..pb (a) and p (b).
// a = (covariance of the colours + eps I)^-1 (covariance of the colours
// with prob), by the adjugate of the symmetric 3x3 matrix.
__attribute__((target_clones("avx2", "default")))
void FitWindows(const float* r, const float* g, const float* b, const float* rr, const float* rg,
                const float* rb, const float* gg, const float* gb, const float* bb, float eps,
                float* __restrict pr, float* __restrict pg, float* __restrict pb,
                float* __restrict p, int n) {
  for (int i = 0; i < n; ++i) {
    const float mp = p[i];
    const float srr = rr[i] - r[i] * r[i] + eps, srg = rg[i] - r[i] * g[i],
                srb = rb[i] - r[i] * b[i], sgg = gg[i] - g[i] * g[i] + eps,
                sgb = gb[i] - g[i] * b[i], sbb = bb[i] - b[i] * b[i] + eps;
    const float cr = pr[i] - r[i] * mp, cg = pg[i] - g[i] * mp, cb = pb[i] - b[i] * mp;
    const float c00 = sgg * sbb - sgb * sgb, c01 = sgb * srb - srg * sbb,
                c02 = srg * sgb - sgg * srb;
    const float c11 = srr * sbb - srb * srb, c12 = srb * srg - srr * sgb,
                c22 = srr * sgg - srg * srg;
    const float inv_det = 1.0f / (srr * c00 + srg * c01 + srb * c02);
    const float ar = (c00 * cr + c01 * cg + c02 * cb) * inv_det;
    const float ag = (c01 * cr + c11 * cg + c12 * cb) * inv_det;
    const float ab = (c02 * cr + c12 * cg + c22 * cb) * inv_det;
    pr[i] = ar;
    pg[i] = ag;
    pb[i] = ab;
    p[i] = mp - ar * r[i] - ag * g[i] - ab * b[i];
  }
}

// dst = clamp(ar * r + ag * g + ab * b + dst, 0, 1) over n cells, with r,
// g, b each cell's colour from src_rgb: the fits applied.
__attribute__((target_clones("avx2", "default")))
void ApplyFits(const float* ar, const float* ag, const float* ab, const float* src_rgb,
               float* __restrict dst, int n) {
  for (int i = 0; i < n; ++i) {
    const float fit = ar[i] * src_rgb[3 * i] + ag[i] * src_rgb[3 * i + 1] +
                      ab[i] * src_rgb[3 * i + 2] + dst[i];
    dst[i] = std::clamp(fit, 0.0f, 1.0f);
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
  // Number the 8-connected regions above kLow; each keeps the share of
  // itself that its peak is sure of.
  const int count = regions_.Label(prob, kLow, Connectivity::kEight);
  gain_.assign(static_cast<size_t>(count), 0.0f);
  const std::vector<RegionRun>& runs = regions_.runs();
  for (const RegionRun& run : runs) {
    const float* row = prob + static_cast<ptrdiff_t>(run.y) * width_;
    float& peak = gain_[static_cast<size_t>(run.region)];
    peak = std::max(peak, *std::max_element(row + run.x0, row + run.x1));
  }
  for (float& gain : gain_) gain = std::clamp((gain - kDoubt) / (kSure - kDoubt), 0.0f, 1.0f);
  for (const RegionRun& run : runs) {
    float* row = prob + static_cast<ptrdiff_t>(run.y) * width_;
    const float gain = gain_[static_cast<size_t>(run.region)];
    for (int x = run.x0; x < run.x1; ++x) row[x] *= gain;
  }
}

void GuidedFilter::Reset(int width, int height) {
  width_ = width;
  height_ = height;
  half_width_ = (width + 1) / 2;
  half_height_ = (height + 1) / 2;
  const size_t n = static_cast<size_t>(half_width_) * half_height_;
  rows_.assign(n, 0.0f);
  columns_.assign(static_cast<size_t>(half_width_), 0.0f);
  inv_columns_.assign(static_cast<size_t>(half_width_), 0.0f);
  plane_.assign(n, 0.0f);
  prob_.assign(n, 0.0f);
  mean_p_.assign(n, 0.0f);
  for (std::vector<float>& plane : channels_) plane.assign(n, 0.0f);
  for (std::vector<float>& plane : mean_c_) plane.assign(n, 0.0f);
  for (std::vector<float>& plane : mean_cp_) plane.assign(n, 0.0f);
  for (std::vector<float>& plane : mean_cc_) plane.assign(n, 0.0f);
  const size_t full = static_cast<size_t>(width) * height;
  for (std::vector<float>& plane : slopes_) plane.assign(full, 0.0f);
  ComputeLinearTaps(half_width_, width, &x_taps_);
  ComputeLinearTaps(half_height_, height, &y_taps_);
  expanded_.assign(2 * static_cast<size_t>(width), 0.0f);
}

void GuidedFilter::BoxMean(const float* src, int radius, float* dst) {
  const int w = half_width_, h = half_height_;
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

void GuidedFilter::Apply(const float* src_rgb, int radius, float eps, float* prob) {
  const int n = half_width_ * half_height_;
  const int half_radius = std::max(1, (radius + 1) / 2);
  std::array<float*, 3> channel = {channels_[0].data(), channels_[1].data(), channels_[2].data()};
  for (size_t c = 0; c < 3; ++c) HalvePlane(src_rgb + c, 3, width_, height_, channel[c]);
  HalvePlane(prob, 1, width_, height_, prob_.data());
  // The window means of the channels, of prob, and of their products.
  BoxMean(prob_.data(), half_radius, mean_p_.data());
  for (size_t c = 0; c < 3; ++c) {
    BoxMean(channel[c], half_radius, mean_c_[c].data());
    MultiplyRows(channel[c], prob_.data(), plane_.data(), n);
    BoxMean(plane_.data(), half_radius, mean_cp_[c].data());
  }
  for (size_t k = 0; k < 6; ++k) {
    MultiplyRows(channel[kPairs[k][0]], channel[kPairs[k][1]], plane_.data(), n);
    BoxMean(plane_.data(), half_radius, mean_cc_[k].data());
  }
  // The fit of each window; a and b overwrite the means of the products
  // with prob and of prob.
  FitWindows(mean_c_[0].data(), mean_c_[1].data(), mean_c_[2].data(), mean_cc_[0].data(),
             mean_cc_[1].data(), mean_cc_[2].data(), mean_cc_[3].data(), mean_cc_[4].data(),
             mean_cc_[5].data(), eps, mean_cp_[0].data(), mean_cp_[1].data(), mean_cp_[2].data(),
             mean_p_.data(), n);
  // The fits of every window covering a cell, averaged, enlarged bilinearly
  // (the offset into prob) and applied to each full cell's colour.
  for (size_t c = 0; c < 3; ++c) {
    BoxMean(mean_cp_[c].data(), half_radius, mean_cc_[c].data());
    ScaleProbability(mean_cc_[c].data(), half_width_, half_height_, x_taps_, y_taps_,
                     expanded_.data(), slopes_[c].data(), width_);
  }
  BoxMean(mean_p_.data(), half_radius, mean_cc_[3].data());
  ScaleProbability(mean_cc_[3].data(), half_width_, half_height_, x_taps_, y_taps_,
                   expanded_.data(), prob, width_);
  ApplyFits(slopes_[0].data(), slopes_[1].data(), slopes_[2].data(), src_rgb, prob,
            width_ * height_);
}

}  // namespace orvane::engine
