// The preview picture: the person over the background and the mask beside it.
#include "tools/preview/compose.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace orvane::preview {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;
using Rgb = std::array<int, 3>;
constexpr Rgb kPerson = {10, 200, 30};
constexpr Rgb kColor = {0, 177, 64};
constexpr Rgb kBackdrop = {250, 5, 120};

std::vector<uint8_t> Uniform(Rgb rgb, int width = kWidth, int height = kHeight) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < width * height; ++i)
    rgba.insert(rgba.end(), {uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), 255});
  return rgba;
}

host::Mask MaskOf(uint32_t width, uint32_t height, std::vector<uint8_t> data) {
  return host::Mask{width, height, std::move(data)};
}

Background Make(Background::Kind kind) {
  Background background{kind, {uint8_t(kColor[0]), uint8_t(kColor[1]), uint8_t(kColor[2])}, {}};
  if (kind == Background::Kind::kPicture) background.rgba = Uniform(kBackdrop);
  return background;
}

struct ComposeCase {
  const char* name;
  Background::Kind background;
  host::Mask mask;
  Rgb left_column;   // the composed picture's first column
  Rgb right_column;  // its last column
  int mask_left;     // the mask panel's first column
  int mask_right;    // its last column
};

void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class ComposeTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, PersonOverBackgroundAndMaskBeside) {
  const ComposeCase& c = GetParam();
  Compositor compositor(kWidth, kHeight, Make(c.background));
  ASSERT_EQ(compositor.output_width(), 2 * kWidth);
  std::vector<uint8_t> out(size_t(2 * kWidth) * kHeight * 4);
  compositor.Compose(Uniform(kPerson).data(), c.mask, out.data());
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = out.data() + size_t(y) * 2 * kWidth * 4;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(row[ch], c.left_column[size_t(ch)], 2) << "row " << y;
      EXPECT_NEAR(row[(kWidth - 1) * 4 + ch], c.right_column[size_t(ch)], 2) << "row " << y;
      EXPECT_NEAR(row[kWidth * 4 + ch], c.mask_left, 3) << "row " << y;
      EXPECT_NEAR(row[(2 * kWidth - 1) * 4 + ch], c.mask_right, 3) << "row " << y;
    }
  }
}

using Kind = Background::Kind;

INSTANTIATE_TEST_SUITE_P(
    Preview, ComposeTest,
    ::testing::Values(
        ComposeCase{"all_person", Kind::kColor,
                    MaskOf(kWidth, kHeight, std::vector<uint8_t>(32, 255)), kPerson, kPerson, 255,
                    255},
        ComposeCase{"no_person_color", Kind::kColor,
                    MaskOf(kWidth, kHeight, std::vector<uint8_t>(32, 0)), kColor, kColor, 0, 0},
        ComposeCase{"no_person_picture", Kind::kPicture,
                    MaskOf(kWidth, kHeight, std::vector<uint8_t>(32, 0)), kBackdrop, kBackdrop, 0,
                    0},
        // A uniform picture stays uniform under the blur.
        ComposeCase{"no_person_blur", Kind::kBlur,
                    MaskOf(kWidth, kHeight, std::vector<uint8_t>(32, 0)), kPerson, kPerson, 0, 0},
        // A smaller mask is scaled to the picture: background left, person right.
        ComposeCase{"small_mask_scaled", Kind::kColor, MaskOf(2, 1, {0, 255}), kColor, kPerson, 0,
                    255},
        // The empty answer: the picture as it is, beside a black mask.
        ComposeCase{"empty_answer", Kind::kColor, host::Mask{}, kPerson, kPerson, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A checkerboard behind nobody comes out as an even grey.
TEST(ComposeBlur, BackgroundIsBlurred) {
  constexpr int kSide = 64;
  std::vector<uint8_t> board(size_t(kSide) * kSide * 4, 255);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint8_t value = (x + y) % 2 == 0 ? 0 : 255;
      std::fill_n(board.begin() + (y * kSide + x) * 4, 3, value);
    }
  }
  Compositor compositor(kSide, kSide, Background{});
  std::vector<uint8_t> out(board.size() * 2);
  compositor.Compose(board.data(), MaskOf(1, 1, {0}), out.data());
  const uint8_t* centre = out.data() + (size_t(kSide / 2) * 2 * kSide + kSide / 2) * 4;
  EXPECT_NEAR(centre[0], 128, 16);
  EXPECT_NEAR(centre[4], 128, 16);
}

}  // namespace
}  // namespace orvane::preview
