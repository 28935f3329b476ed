// The two resamplers against plain double-precision references: the area
// average (linear where an axis grows) that feeds the network, and the
// bilinear scaling of its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "orvane/engine/image/area_resample.h"
#include "orvane/engine/image/bilinear_resample.h"

namespace orvane::engine {
namespace {

// Names a parameterised case after its table entry.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

// The weights of the source samples [0, len) under output sample i of
// dst_len: along an axis that shrinks, each sample's overlap with the output
// sample's footprint (an exact area average); along one that grows, linear
// interpolation between the two samples around the output sample's centre.
std::vector<double> ReferenceWeights(int len, int dst_len, int i) {
  std::vector<double> weights(static_cast<size_t>(len), 0.0);
  if (dst_len > len) {
    const double at = std::clamp((i + 0.5) * len / dst_len - 0.5, 0.0, len - 1.0);
    const int first = static_cast<int>(at);
    weights[static_cast<size_t>(first)] = 1 - (at - first);
    if (first + 1 < len) weights[static_cast<size_t>(first) + 1] = at - first;
    return weights;
  }
  const double scale = static_cast<double>(len) / dst_len;
  const double left = i * scale, right = (i + 1) * scale;
  for (int x = static_cast<int>(left); x < len && x < right; ++x) {
    weights[static_cast<size_t>(x)] =
        (std::min<double>(x + 1, right) - std::max<double>(x, left)) / scale;
  }
  return weights;
}

// The reference value of channel c at output sample (i, j).
double ReferenceSample(const std::vector<uint8_t>& bgra, int stride, int x0, int y0, int w, int h,
                       int dst_w, int dst_h, int i, int j, int c) {
  const std::vector<double> wx = ReferenceWeights(w, dst_w, i);
  const std::vector<double> wy = ReferenceWeights(h, dst_h, j);
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    if (wy[static_cast<size_t>(y)] == 0) continue;
    for (int x = 0; x < w; ++x) {
      sum += wx[static_cast<size_t>(x)] * wy[static_cast<size_t>(y)] *
             bgra[static_cast<size_t>(y0 + y) * stride + 4 * (x0 + x) + c];
    }
  }
  return sum / 255.0;
}

struct AreaCase {
  const char* name;
  int width, height, stride_pad;     // the whole picture
  int crop_x, crop_y, crop_w, crop_h;  // the part that is resampled
  int dst_w, dst_h;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class AreaAverage : public testing::TestWithParam<AreaCase> {};

// Random content makes any other sampling scheme (two-tap bilinear where an
// axis shrinks, nearest or blocks where it grows, misplaced boxes) miss by
// many levels.
TEST_P(AreaAverage, MatchesReference) {
  const AreaCase& t = GetParam();
  const int stride = 4 * t.width + t.stride_pad;
  std::vector<uint8_t> bgra(static_cast<size_t>(stride) * t.height);
  std::mt19937 rng(7);
  for (uint8_t& v : bgra) v = static_cast<uint8_t>(rng());

  AreaTaps x_taps, y_taps;
  ComputeAreaTaps(t.crop_x, t.crop_w, t.dst_w, &x_taps);
  ComputeAreaTaps(t.crop_y, t.crop_h, t.dst_h, &y_taps);
  std::vector<uint16_t> row_sums(4 * static_cast<size_t>(t.crop_w));
  std::vector<float> rgb(3 * static_cast<size_t>(t.dst_w) * t.dst_h);
  ScaleBgraToRgbFloat(bgra.data(), stride, x_taps, y_taps, row_sums.data(), rgb.data());

  // Footprint edges and interpolation weights are placed to 1/256 of a
  // source pixel or finer, which moves a value by well under one level.
  double worst = 0;
  for (int j = 0; j < t.dst_h; ++j) {
    for (int i = 0; i < t.dst_w; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double want = ReferenceSample(bgra, stride, t.crop_x, t.crop_y, t.crop_w, t.crop_h,
                                          t.dst_w, t.dst_h, i, j, 2 - c);
        worst = std::max(worst, std::fabs(rgb[(static_cast<size_t>(j) * t.dst_w + i) * 3 + c] - want));
      }
    }
  }
  EXPECT_LT(worst * 255, 1.0) << t.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AreaAverage,
    testing::Values(AreaCase{"hd_to_square", 1920, 1080, 0, 0, 0, 1920, 1080, 256, 256},
                    AreaCase{"largest_picture", 4096, 4096, 0, 0, 0, 4096, 4096, 256, 256},
                    AreaCase{"upscale_one_axis", 300, 200, 0, 0, 0, 300, 200, 256, 256},
                    AreaCase{"single_pixel", 1, 1, 0, 0, 0, 1, 1, 256, 256},
                    AreaCase{"thin_column", 7, 4096, 12, 0, 0, 7, 4096, 256, 256},
                    AreaCase{"crop_of_padded_rows", 640, 480, 20, 101, 57, 333, 77, 256, 256},
                    AreaCase{"landscape_input", 1280, 720, 0, 0, 0, 1280, 720, 256, 144}),
    CaseName<AreaCase>);

struct LinearCase {
  const char* name;
  int src_w, src_h, dst_w, dst_h, dst_x, dst_y, dst_stride;  // dst rect inside a wider buffer
};

void PrintTo(const LinearCase& c, std::ostream* os) { *os << c.name; }

class Bilinear : public testing::TestWithParam<LinearCase> {};

// Every output byte equals round(255 * p) of the reference interpolation (one
// level of slack for float rounding), and nothing outside the rect is touched.
TEST_P(Bilinear, MatchesReferenceInsideRectOnly) {
  const LinearCase& t = GetParam();
  std::vector<float> prob(static_cast<size_t>(t.src_w) * t.src_h);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (float& p : prob) p = unit(rng);

  LinearTaps x_taps, y_taps;
  ComputeLinearTaps(t.src_w, t.dst_w, &x_taps);
  ComputeLinearTaps(t.src_h, t.dst_h, &y_taps);
  constexpr uint8_t kUntouched = 77;
  const int buffer_h = t.dst_y + t.dst_h + 1;
  std::vector<uint8_t> buffer(static_cast<size_t>(t.dst_stride) * buffer_h, kUntouched);
  std::vector<float> rows(2 * static_cast<size_t>(t.dst_w));
  ScaleProbabilityToMask(prob.data(), t.src_w, t.src_h, x_taps, y_taps, rows.data(),
                         buffer.data() + t.dst_y * t.dst_stride + t.dst_x, t.dst_stride);

  const auto source = [&](double len, double dst_len, int i) {
    return std::clamp((i + 0.5) * len / dst_len - 0.5, 0.0, len - 1);
  };
  int worst = 0, touched_outside = 0;
  for (int y = 0; y < buffer_h; ++y) {
    for (int x = 0; x < t.dst_stride; ++x) {
      const int got = buffer[static_cast<size_t>(y) * t.dst_stride + x];
      const int i = x - t.dst_x, j = y - t.dst_y;
      if (i < 0 || j < 0 || i >= t.dst_w || j >= t.dst_h) {
        touched_outside += got != kUntouched;
        continue;
      }
      const double sx = source(t.src_w, t.dst_w, i), sy = source(t.src_h, t.dst_h, j);
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, t.src_w - 1), y1 = std::min(y0 + 1, t.src_h - 1);
      const auto at = [&](int px, int py) { return double{prob[static_cast<size_t>(py) * t.src_w + px]}; };
      const double top = at(x0, y0) + (sx - x0) * (at(x1, y0) - at(x0, y0));
      const double bottom = at(x0, y1) + (sx - x0) * (at(x1, y1) - at(x0, y1));
      const double p = top + (sy - y0) * (bottom - top);
      worst = std::max(worst, std::abs(got - static_cast<int>(std::lround(255 * p))));
    }
  }
  EXPECT_LE(worst, 1) << t.name;
  EXPECT_EQ(touched_outside, 0) << t.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bilinear,
    testing::Values(LinearCase{"balanced_hd", 256, 256, 512, 288, 0, 0, 512},
                    LinearCase{"identity", 256, 256, 256, 256, 0, 0, 256},
                    LinearCase{"downscale", 256, 256, 100, 37, 0, 0, 100},
                    LinearCase{"single_pixel", 256, 256, 1, 1, 0, 0, 1},
                    LinearCase{"paste_into_wider_mask", 256, 256, 333, 517, 41, 9, 400},
                    LinearCase{"landscape_source", 256, 144, 1920, 13, 0, 0, 1920}),
    CaseName<LinearCase>);

// The extreme probabilities map to the extreme bytes and 0.5 rounds up.
TEST(Bilinear, RoundsProbabilityToNearestByte) {
  const std::vector<float> prob = {0.0f, 0.5f, 1.0f, 0.2f};
  LinearTaps x_taps, y_taps;
  ComputeLinearTaps(4, 4, &x_taps);
  ComputeLinearTaps(1, 1, &y_taps);
  std::vector<float> rows(8);
  std::vector<uint8_t> mask(4);
  ScaleProbabilityToMask(prob.data(), 4, 1, x_taps, y_taps, rows.data(), mask.data(), 4);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 128, 255, 51}));
}

}  // namespace
}  // namespace orvane::engine
