// The preview's frames: the person over the background, the mask beside it
// or alone, the person over transparency; the mask's shaping; the blur.
#include "tools/preview/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace orvane::preview {
namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 4;
using Rgb = std::array<int, 3>;
constexpr Rgb kPerson = {10, 200, 30};
constexpr Rgb kColor = {0, 177, 64};
constexpr Rgb kBackdrop = {250, 5, 120};
// orvane's soft mask as it is: no threshold, no feather.
constexpr MaskSettings kRawMask = {0, 0, 0};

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
  Compositor compositor(kWidth, kHeight, Output::kSideBySide, Make(c.background), kRawMask);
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
  Compositor compositor(kSide, kSide, Output::kSideBySide, Background{}, kRawMask);
  std::vector<uint8_t> out(board.size() * 2);
  compositor.Compose(board.data(), MaskOf(1, 1, {0}), out.data());
  const uint8_t* centre = out.data() + (size_t(kSide / 2) * 2 * kSide + kSide / 2) * 4;
  EXPECT_NEAR(centre[0], 128, 16);
  EXPECT_NEAR(centre[4], 128, 16);
}

// A grey picture with a red square for the person, masked exactly: the
// blurred background around the square stays grey (no red halo), and the
// square itself is the person's red.
TEST(ComposeBlur, NoHaloAroundThePerson) {
  constexpr int kSide = 96;
  constexpr int kLo = 32;
  constexpr int kHi = 64;
  std::vector<uint8_t> picture = Uniform({128, 128, 128}, kSide, kSide);
  host::Mask mask{kSide, kSide, std::vector<uint8_t>(size_t(kSide) * kSide, 0)};
  for (int y = kLo; y < kHi; ++y) {
    for (int x = kLo; x < kHi; ++x) {
      uint8_t* pixel = picture.data() + (y * kSide + x) * 4;
      pixel[0] = 250;
      pixel[1] = 10;
      pixel[2] = 10;
      mask.data[size_t(y) * kSide + size_t(x)] = 255;
    }
  }
  Background background;
  background.blur_radius = 12;
  Compositor compositor(kSide, kSide, Output::kComposite, background, kRawMask);
  ASSERT_EQ(compositor.output_size(), picture.size());
  std::vector<uint8_t> out(picture.size());
  compositor.Compose(picture.data(), mask, out.data());
  int worst = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int outside = std::max({kLo - x, x - (kHi - 1), kLo - y, y - (kHi - 1)});
      if (outside < 4 || outside > 20) continue;
      for (int ch = 0; ch < 3; ++ch) {
        worst = std::max(worst, std::abs(out[size_t(y * kSide + x) * 4 + size_t(ch)] - 128));
      }
    }
  }
  EXPECT_LE(worst, 3);
  EXPECT_EQ(out[size_t(48 * kSide + 48) * 4], 250);
}

// The outputs other than side by side: their sizes and what they hold.
TEST(ComposeOutputs, CompositeMaskAndTransparent) {
  const host::Mask mask = MaskOf(2, 1, {0, 255});  // background left, person right
  const std::vector<uint8_t> picture = Uniform(kPerson);
  const struct {
    Output output;
    int width;
    int channels;
    std::vector<int> left;   // the first pixel's bytes
    std::vector<int> right;  // the last pixel's bytes
  } cases[] = {
      {Output::kComposite, kWidth, 4, {kColor[0], kColor[1], kColor[2], 255},
       {kPerson[0], kPerson[1], kPerson[2], 255}},
      {Output::kMask, kWidth, 1, {0}, {255}},
      // The picture's colours everywhere, the mask as alpha.
      {Output::kTransparent, kWidth, 4, {kPerson[0], kPerson[1], kPerson[2], 0},
       {kPerson[0], kPerson[1], kPerson[2], 255}},
  };
  for (const auto& c : cases) {
    Compositor compositor(kWidth, kHeight, c.output, Make(Background::Kind::kColor), kRawMask);
    ASSERT_EQ(compositor.output_width(), c.width);
    ASSERT_EQ(compositor.output_channels(), c.channels);
    std::vector<uint8_t> out(compositor.output_size());
    compositor.Compose(picture.data(), mask, out.data());
    const uint8_t* last = out.data() + out.size() - size_t(c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_NEAR(out[size_t(ch)], c.left[size_t(ch)], 3) << int(c.output) << " channel " << ch;
      EXPECT_NEAR(last[ch], c.right[size_t(ch)], 3) << int(c.output) << " channel " << ch;
    }
  }
}

// The mask controls on a 32 x 1 mask: soft values 100 and 200 around a
// solid run from 12 to 19.
TEST(MaskShaper, ThresholdGrowShrinkFeather) {
  constexpr int kLength = 32;
  std::vector<uint8_t> row(kLength, 0);
  for (int x = 12; x < 20; ++x) row[size_t(x)] = 255;
  row[10] = 100;
  row[11] = 200;
  const host::Mask mask{kLength, 1, row};
  const struct {
    const char* name;
    MaskSettings settings;
    std::vector<std::pair<int, int>> expected;  // {x, value}
  } cases[] = {
      {"raw", {0, 0, 0}, {{10, 100}, {11, 200}, {12, 255}, {20, 0}}},
      {"threshold_cuts_half_confident", {0, 0.5, 0}, {{10, 0}, {11, 255}, {20, 0}}},
      {"threshold_high", {0, 0.9, 0}, {{11, 0}, {12, 255}}},
      {"grow_moves_the_edge_out", {2, 0.5, 0}, {{8, 0}, {9, 255}, {21, 255}, {22, 0}}},
      {"shrink_moves_the_edge_in", {-2, 0.5, 0}, {{12, 0}, {13, 255}, {17, 255}, {18, 0}}},
      {"feather_softens_only_the_edge",
       {0, 0.5, 4},
       {{2, 0}, {15, 255}, {28, 0}}},
  };
  for (const auto& c : cases) {
    MaskShaper shaper(kLength, 1, c.settings);
    std::vector<uint8_t> alpha(kLength);
    shaper.Shape(mask, alpha.data());
    for (const auto& [x, value] : c.expected) {
      EXPECT_EQ(alpha[size_t(x)], value) << c.name << " at " << x;
    }
    if (c.settings.feather > 0) {
      EXPECT_GT(alpha[20], 0) << c.name;
      EXPECT_LT(alpha[20], 255) << c.name;
      EXPECT_GT(alpha[10], 0) << c.name;
    }
  }
}

// A mask drawn as rows of text: '#' is 255, '.' is 0.
host::Mask Drawn(const std::vector<std::string>& rows) {
  host::Mask mask{uint32_t(rows[0].size()), uint32_t(rows.size()), {}};
  for (const std::string& row : rows) {
    for (const char c : row) mask.data.push_back(c == '#' ? 255 : 0);
  }
  return mask;
}

// Growing and shrinking in two dimensions, on a plane wider than it is tall:
// the column pass moves the top and bottom edges as the row pass moves the
// left and right ones, up to the plane's borders.
TEST(MaskShaper, GrowAndShrinkActOnColumnsToo) {
  const struct {
    const char* name;
    int grow;
    std::vector<std::string> mask;
    std::vector<std::string> expected;
  } cases[] = {
      {"point_grows_to_a_square",
       2,
       {"...........",
        "...........",
        "...........",
        ".....#.....",
        "...........",
        "...........",
        "..........."},
       {"...........",
        "...#####...",
        "...#####...",
        "...#####...",
        "...#####...",
        "...#####...",
        "..........."}},
      {"grows_up_to_the_corner",
       2,
       {"...........",
        ".#.........",
        "...........",
        "...........",
        "...........",
        "...........",
        "..........."},
       {"####.......",
        "####.......",
        "####.......",
        "####.......",
        "...........",
        "...........",
        "..........."}},
      {"block_shrinks_on_all_sides",
       -1,
       {"...........",
        "..#######..",
        "..#######..",
        "..#######..",
        "..#######..",
        "..#######..",
        "..........."},
       {"...........",
        "...........",
        "...#####...",
        "...#####...",
        "...#####...",
        "...........",
        "..........."}},
      // A bar across the whole width keeps its length: only the column pass
      // can thin it.
      {"bar_thins_to_one_row",
       -1,
       {"...........",
        "...........",
        "###########",
        "###########",
        "###########",
        "...........",
        "..........."},
       {"...........",
        "...........",
        "...........",
        "###########",
        "...........",
        "...........",
        "..........."}},
  };
  for (const auto& c : cases) {
    const host::Mask mask = Drawn(c.mask);
    const host::Mask expected = Drawn(c.expected);
    MaskShaper shaper(int(mask.width), int(mask.height), {c.grow, 0.5, 0});
    std::vector<uint8_t> alpha(mask.data.size());
    shaper.Shape(mask, alpha.data());
    for (size_t i = 0; i < alpha.size(); ++i) {
      EXPECT_EQ(alpha[i], expected.data[i])
          << c.name << " at x " << i % mask.width << ", y " << i / mask.width;
    }
  }
}

// Feathering a bar across the whole width ramps it up and down the columns:
// two box passes of radius 1 weigh the rows by 1, 2, 3, 2, 1 (ninths), and
// every column comes out the same.
TEST(MaskShaper, FeatherRampsAcrossRows) {
  const host::Mask mask = Drawn({"...........",
                                 "...........",
                                 "...........",
                                 "###########",
                                 "###########",
                                 "###########",
                                 "...........",
                                 "...........",
                                 "..........."});
  // 255 times the ninths that fall on the bar, row by row.
  const int expected[] = {0, 28, 85, 170, 198, 170, 85, 28, 0};
  MaskShaper shaper(int(mask.width), int(mask.height), {0, 0.5, 2});
  std::vector<uint8_t> alpha(mask.data.size());
  shaper.Shape(mask, alpha.data());
  for (size_t i = 0; i < alpha.size(); ++i) {
    const size_t row = i / mask.width;
    EXPECT_NEAR(alpha[i], expected[row], 1) << "at x " << i % mask.width << ", y " << row;
  }
}

// Two box passes of `radius` over each line of a width x height plane, the
// mean over the bytes that exist at the ends: what feathering must give.
std::vector<uint8_t> FeatheredByHand(std::vector<uint8_t> plane, int width, int height,
                                     int radius) {
  const auto pass = [&](int count, auto at) {
    std::vector<int> line(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) line[size_t(i)] = at(i);
    for (int i = 0; i < count; ++i) {
      int sum = 0, n = 0;
      for (int j = std::max(0, i - radius); j <= std::min(count - 1, i + radius); ++j, ++n) {
        sum += line[size_t(j)];
      }
      at(i) = uint8_t((sum + n / 2) / n);
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int y = 0; y < height; ++y) {
      pass(width, [&](int x) -> uint8_t& { return plane[size_t(y) * width + x]; });
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (int x = 0; x < width; ++x) {
      pass(height, [&](int y) -> uint8_t& { return plane[size_t(y) * width + x]; });
    }
  }
  return plane;
}

// Feathering works on the parts of lines near an edge alone: a plane with a
// person near a corner, one cut by the edge and a speck gives what two
// passes over every whole line give.
TEST(MaskShaper, FeatherOfWholeLinesAndOfTheirChangingPartsAgree) {
  constexpr int kPlaneWidth = 97, kPlaneHeight = 61;
  host::Mask mask{kPlaneWidth, kPlaneHeight, std::vector<uint8_t>(size_t(kPlaneWidth) * kPlaneHeight, 0)};
  const auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) mask.data[size_t(y) * kPlaneWidth + x] = 255;
    }
  };
  fill(3, 2, 20, 40);        // near the top left corner
  fill(70, 30, 97, 61);      // cut by the right and bottom edges
  fill(45, 50, 46, 51);      // a speck
  for (const int feather : {2, 5, 9}) {
    MaskShaper shaper(kPlaneWidth, kPlaneHeight, {0, 0.5, feather});
    std::vector<uint8_t> alpha(mask.data.size());
    shaper.Shape(mask, alpha.data());
    const std::vector<uint8_t> expected =
        FeatheredByHand(mask.data, kPlaneWidth, kPlaneHeight, std::max(1, (feather + 1) / 2));
    int worst = 0;
    for (size_t i = 0; i < alpha.size(); ++i) {
      worst = std::max(worst, std::abs(int(alpha[i]) - int(expected[i])));
    }
    EXPECT_LE(worst, 1) << "feather " << feather;
  }
}

}  // namespace
}  // namespace orvane::preview
