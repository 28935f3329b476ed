// The whole segmenter on real photos: high on the people, low on the
// background, at places picked by looking at the photos and their masks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

// A box of picture pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};

// The boxes are in the photo's own pixels, whatever size the mask has; MeanIn does the conversion.
// The name ends up in a GoogleTest test name, so it may hold only letters, digits and underscores
// and must differ from the other entries' names.
struct PhotoCase {
  const char* name;
  std::string path;
  std::vector<Box> people;      // mean mask value must be high
  std::vector<Box> background;  // mean mask value must be low
};

// GoogleTest picks this overload up by argument-dependent lookup, also for a case inside a tuple,
// and so prints the name in place of the raw bytes of the struct.
void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }

// Mean mask value over a box given in picture pixels (the mask may be smaller).
double MeanIn(const Plane& mask, const Box& box, int width, int height) {
  // Integer division rounds both edges down. On a 640-wide photo with a 256-wide mask, x 520..600
  // becomes columns 208..239. A box from 10 to 11 would scale to 4 and 4, so the max widens it to
  // one column.
  const int x0 = box.x0 * mask.width / width, x1 = std::max(x0 + 1, box.x1 * mask.width / width);
  // Rows scale by their own ratio, so the mask need not have the photo's aspect ratio.
  const int y0 = box.y0 * mask.height / height, y1 = std::max(y0 + 1, box.y1 * mask.height / height);
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += mask.at(x, y);
  }
  // The two max calls keep both factors at 1 or more, so this never divides by zero. Boxes are not
  // clipped here and must lie inside the picture.
  return sum / ((x1 - x0) * (y1 - y0));
}

// Both limits apply to a box's mean on the 0..255 scale, not to each pixel: a box with 80% of its
// pixels at 255 and the rest at 0 averages 204 and passes as a person.
constexpr double kHigh = 200;
constexpr double kLow = 40;

class Photo : public testing::TestWithParam<std::tuple<PhotoCase, Quality>> {};

TEST_P(Photo, HighOnPeopleLowOnBackground) {
  const auto& [c, quality] = GetParam();
  const Picture photo = LoadPicture(c.path);
  // Stops the test here, because MeanIn divides by the width.
  ASSERT_GT(photo.width, 0) << c.path;
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  ASSERT_TRUE(segmenter) << error;
  MaskView view;
  ASSERT_TRUE(segmenter->Segment(photo.bgra.data(), photo.stride, photo.width, photo.height,
                                 &view, &error))
      << error;
  const Plane mask = CopyMask(view);
  // EXPECT rather than ASSERT, so one run reports each box that misses its limit.
  for (const Box& box : c.people) {
    EXPECT_GE(MeanIn(mask, box, photo.width, photo.height), kHigh)
        << "person at " << box.x0 << "," << box.y0;
  }
  for (const Box& box : c.background) {
    EXPECT_LE(MeanIn(mask, box, photo.width, photo.height), kLow)
        << "background at " << box.x0 << "," << box.y0;
  }
}

// Joins the photo's name and the quality, as in messi_accurate. Without the suffix the two
// qualities of one photo would get the same test name, which GoogleTest rejects.
std::string PhotoName(const testing::TestParamInfo<std::tuple<PhotoCase, Quality>>& param_info) {
  return std::string(std::get<0>(param_info.param).name) +
         (std::get<1>(param_info.param) == Quality::kAccurate ? "_accurate" : "_balanced");
}

// Combine crosses the four photos with both qualities, giving eight tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, Photo,
    testing::Combine(
        testing::Values(
            PhotoCase{"messi",
                      TEST_PHOTO_DIR "/messi5.jpg",
                      {{200, 120, 280, 220}, {220, 70, 260, 110}},
                      {{50, 290, 200, 340}, {420, 200, 540, 250}}},
            PhotoCase{"basketball",
                      TEST_PHOTO_DIR "/basketball1.png",
                      {{520, 200, 600, 380}, {530, 40, 590, 100}},
                      {{250, 100, 420, 350}, {200, 420, 400, 470}}},
            PhotoCase{"astronaut",
                      TEST_SKIMAGE_DIR "/astronaut.png",
                      {{180, 80, 260, 170}, {60, 300, 200, 450}},
                      {{310, 20, 370, 150}}},
            PhotoCase{"cameraman",
                      TEST_SKIMAGE_DIR "/camera.png",
                      {{50, 150, 200, 350}, {170, 80, 250, 130}},
                      {{350, 20, 500, 100}, {350, 300, 500, 450}}}),
        testing::Values(Quality::kBalanced, Quality::kAccurate)),
    PhotoName);

struct GhostCase {
  const char* name;
  std::string path;
  Box ghost;  // a half-confident background region
};

void PrintTo(const GhostCase& c, std::ostream* os) { *os << c.name; }

class Ghost : public testing::TestWithParam<std::tuple<GhostCase, Quality>> {};

// Background that the network finds half like a person (a flag, a model
// shuttle, a wall poster) beside a confident person is not kept.
TEST_P(Ghost, HalfConfidentBackgroundStaysLow) {
  const auto& [c, quality] = GetParam();
  const Picture photo = LoadPicture(c.path);
  ASSERT_GT(photo.width, 0) << c.path;
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  ASSERT_TRUE(segmenter) << error;
  MaskView view;
  ASSERT_TRUE(segmenter->Segment(photo.bgra.data(), photo.stride, photo.width, photo.height,
                                 &view, &error))
      << error;
  // A region held at half confidence would average about 128, twice this limit.
  EXPECT_LT(MeanIn(CopyMask(view), c.ghost, photo.width, photo.height), 64);
}

std::string GhostName(const testing::TestParamInfo<std::tuple<GhostCase, Quality>>& param_info) {
  return std::string(std::get<0>(param_info.param).name) +
         (std::get<1>(param_info.param) == Quality::kAccurate ? "_accurate" : "_balanced");
}

// The astronaut photo appears twice, with one box per entry, so a failing test's name tells which
// region was kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ghost,
    testing::Combine(
        testing::Values(GhostCase{"flag", TEST_SKIMAGE_DIR "/astronaut.png", {0, 0, 60, 250}},
                        GhostCase{"shuttle", TEST_SKIMAGE_DIR "/astronaut.png", {360, 20, 450, 240}},
                        GhostCase{"poster", TEST_PHOTO_DIR "/basketball2.png", {205, 125, 245, 170}}),
        testing::Values(Quality::kBalanced, Quality::kAccurate)),
    GhostName);

// A photo without people is mostly low.
TEST(Photo, FruitsAreMostlyBackground) {
  const Picture photo = LoadPicture(TEST_PHOTO_DIR "/fruits.jpg");
  ASSERT_GT(photo.width, 0);
  // Each quality gets a fresh segmenter, so the second mask can't depend on the first.
  for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
    std::string error;
    std::unique_ptr<Segmenter> segmenter;
    error = Segmenter::Create(quality, &segmenter).message();
    ASSERT_TRUE(segmenter) << error;
    MaskView view;
    ASSERT_TRUE(segmenter->Segment(photo.bgra.data(), photo.stride, photo.width, photo.height,
                                   &view, &error))
        << error;
    const Plane mask = CopyMask(view);
    size_t high = 0;
    for (const uint8_t v : mask.data) high += v >= 128;
    // An empty mask would give 0/0, a NaN, which fails the comparison instead of passing as
    // background.
    EXPECT_LT(static_cast<double>(high) / static_cast<double>(mask.data.size()), 0.3)
        << static_cast<int>(quality);
  }
}

}  // namespace
}  // namespace orvane::engine::test
