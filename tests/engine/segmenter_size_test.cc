// The segmenter's contract at the edges: every picture size and row stride it
// accepts gives a mask of the promised size, bad arguments give a one-line
// error, a change of size starts afresh, and steady state allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/allocation_counter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace orvane::engine::test {
namespace {

// A picture of the given size: a pasted person on a background, so that the
// accurate quality also takes its closer look where the size allows.
Picture Scene(int width, int height, int stride_pad) {
  static const Cutout astronaut = LoadAstronaut();
  static const Picture background = LoadPicture(TEST_PHOTO_DIR "/building.jpg");
  Composite scene = StartComposite(background, width, height);
  Paste(astronaut, width / 3, height / 2, std::max(1, height / 2), false, &scene);
  return WithPaddedRows(scene.picture, stride_pad);
}

std::unique_ptr<Segmenter> Make(Quality quality) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  EXPECT_TRUE(segmenter) << error;
  return segmenter;
}

struct SizeCase {
  const char* name;
  int width, height, stride_pad;
  int balanced_width, balanced_height;  // accurate: the picture's own size
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class Sizes : public testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, MaskHasThePromisedSize) {
  const SizeCase& c = GetParam();
  const Picture picture = Scene(c.width, c.height, c.stride_pad);
  for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
    const bool balanced = quality == Quality::kBalanced;
    const std::unique_ptr<Segmenter> segmenter = Make(quality);
    MaskView mask;
    std::string error;
    ASSERT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                   picture.height, &mask, &error))
        << error;
    ASSERT_NE(mask.data, nullptr);
    EXPECT_EQ(mask.width, balanced ? c.balanced_width : c.width) << static_cast<int>(quality);
    EXPECT_EQ(mask.height, balanced ? c.balanced_height : c.height) << static_cast<int>(quality);
    EXPECT_GE(mask.stride, mask.width);
  }
}

std::string SizeName(const testing::TestParamInfo<SizeCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sizes,
    testing::Values(SizeCase{"one_pixel", 1, 1, 0, 1, 1},
                    SizeCase{"one_column", 1, 4096, 0, 1, 512},
                    SizeCase{"one_row", 4096, 1, 0, 512, 1},
                    SizeCase{"very_wide", 4096, 9, 0, 512, 1},
                    SizeCase{"small_odd_padded", 333, 17, 12, 333, 17},
                    SizeCase{"hd_padded", 1920, 1080, 64, 512, 288},
                    SizeCase{"portrait", 1080, 1920, 4, 288, 512},
                    SizeCase{"largest", 4096, 4096, 0, 512, 512}),
    SizeName);

struct BadCase {
  const char* name;
  bool null_picture;
  int width, height, stride;
};

TEST(Segmenter, RefusesBadArgumentsWithOneLine) {
  const BadCase cases[] = {{"null_picture", true, 8, 8, 32},
                           {"zero_width", false, 0, 8, 32},
                           {"zero_height", false, 8, 0, 32},
                           {"negative_width", false, -1, 8, 32},
                           {"too_wide", false, 4097, 8, 4 * 4097},
                           {"too_tall", false, 8, 4097, 32},
                           {"short_stride", false, 8, 8, 31}};
  const std::vector<uint8_t> pixels(4 * 4097 * 8, 128);
  const std::unique_ptr<Segmenter> segmenter = Make(Quality::kBalanced);
  for (const BadCase& c : cases) {
    MaskView mask;
    std::string error;
    EXPECT_FALSE(segmenter->Segment(c.null_picture ? nullptr : pixels.data(), c.stride, c.width,
                                    c.height, &mask, &error))
        << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    for (const char ch : error) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.name;
  }
  // A refusal leaves the segmenter working.
  const Picture picture = Scene(64, 48, 0);
  MaskView mask;
  std::string error;
  EXPECT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, 64, 48, &mask, &error))
      << error;
}

class Afresh : public testing::TestWithParam<Quality> {};

// After a change of size the mask is what a fresh segmenter gives: nothing
// from the earlier pictures leaks into it. The sizes differ a little, so that
// the network sees nearly the same picture and leftover state would show.
TEST_P(Afresh, SizeChangeStartsAfresh) {
  const Picture sizes[] = {AddNoise(Scene(640, 360, 0), 4.0, 1),
                           AddNoise(Scene(600, 360, 0), 4.0, 2),
                           AddNoise(Scene(640, 352, 0), 4.0, 3)};
  const std::unique_ptr<Segmenter> segmenter = Make(GetParam());
  MaskView mask;
  std::string error;
  for (int i = 0; i < 7; ++i) {
    const Picture& p = sizes[i / 2 % 3];  // each size twice, then back to the first
    ASSERT_TRUE(segmenter->Segment(p.bgra.data(), p.stride, p.width, p.height, &mask, &error));
    if (i % 2 == 1) continue;
    const Plane continued = CopyMask(mask);
    const std::unique_ptr<Segmenter> fresh = Make(GetParam());
    ASSERT_TRUE(fresh->Segment(p.bgra.data(), p.stride, p.width, p.height, &mask, &error));
    EXPECT_TRUE(continued.data == CopyMask(mask).data) << "picture " << i;
  }
}

// Same size, picture after picture: no heap allocation in the segmenter.
TEST_P(Afresh, SteadyStateAllocatesNothing) {
  std::vector<Picture> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(AddNoise(Scene(1280, 720, 0), 4.0, i));
  const std::unique_ptr<Segmenter> segmenter = Make(GetParam());
  MaskView mask;
  std::string error;
  ASSERT_TRUE(segmenter->Segment(frames[0].bgra.data(), frames[0].stride, 1280, 720, &mask,
                                 &error));
  const size_t before = AllocationCount();
  for (int i = 0; i < 6; ++i) {
    const Picture& p = frames[i % frames.size()];
    ASSERT_TRUE(segmenter->Segment(p.bgra.data(), p.stride, 1280, 720, &mask, &error));
  }
  EXPECT_EQ(AllocationCount(), before);
}

// The same with whole bodies in view: several people followed, their body
// looks taken in turn, regions checked and crops hinted, all without a heap
// allocation once the sequence has started.
TEST(AccurateSteadyState, SeveralWholeBodiesAllocateNothing) {
  const std::vector<QualityScene> scenes = QualityScenes(1280, 720);
  const auto most = std::max_element(
      scenes.begin(), scenes.end(), [](const QualityScene& a, const QualityScene& b) {
        return (a.group == "body") * a.people.size() < (b.group == "body") * b.people.size();
      });
  ASSERT_TRUE(most != scenes.end() && most->group == "body" && most->people.size() >= 2u);
  std::vector<Picture> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(AddNoise(most->composite.picture, 4.0, i));
  const std::unique_ptr<Segmenter> segmenter = Make(Quality::kAccurate);
  MaskView mask;
  std::string error;
  const Picture& first = frames[0];
  ASSERT_TRUE(segmenter->Segment(first.bgra.data(), first.stride, first.width, first.height,
                                 &mask, &error));
  const size_t before = AllocationCount();
  for (int i = 0; i < 20; ++i) {
    const Picture& p = frames[static_cast<size_t>(i) % frames.size()];
    ASSERT_TRUE(segmenter->Segment(p.bgra.data(), p.stride, p.width, p.height, &mask, &error));
  }
  EXPECT_EQ(AllocationCount(), before);
}

std::string QualityName(const testing::TestParamInfo<Quality>& param_info) {
  return param_info.param == Quality::kAccurate ? "accurate" : "balanced";
}

INSTANTIATE_TEST_SUITE_P(Qualities, Afresh,
                         testing::Values(Quality::kBalanced, Quality::kAccurate), QualityName);

}  // namespace
}  // namespace orvane::engine::test
