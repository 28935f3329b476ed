// Real photos through the real program: masks of the promised size, high on
// the people and low elsewhere.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/orvane/child_process.h"

namespace orvane::testing {
namespace {

// A region of a picture in fractions of its width and height.
struct Box {
  double x0, y0, x1, y1;
};

struct PhotoCase {
  const char* path;
  std::vector<Box> people;      // mean mask value at least 128: more person than not
  std::vector<Box> background;  // mean mask value at most 48
};

// Fractions become pixel indexes by truncation, and the end index is left out: on a mask 512 wide,
// 0.38 to 0.52 covers columns 194 to 265. A box has to span at least one pixel each way, since
// otherwise the division is 0 by 0 and the NaN fails either comparison.
double MeanIn(const Answer& answer, const Box& box) {
  const auto x0 = size_t(box.x0 * answer.width), x1 = size_t(box.x1 * answer.width);
  const auto y0 = size_t(box.y0 * answer.height), y1 = size_t(box.y1 * answer.height);
  double sum = 0;
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) sum += answer.mask[y * answer.width + x];
  }
  return sum / double((x1 - x0) * (y1 - y0));
}

TEST(RealPicturesTest, MasksShowThePeopleWhereTheyAre) {
  const std::string photos = TEST_PHOTO_DIR;
  const std::string skimage = TEST_SKIMAGE_DIR;
  const std::vector<PhotoCase> cases = {
      {"messi5.jpg", {{0.40, 0.40, 0.50, 0.60}}, {{0.02, 0.02, 0.20, 0.20}}},
      {"basketball1.png",
       {{0.82, 0.40, 0.95, 0.70}, {0.08, 0.32, 0.16, 0.40}},
       {{0.40, 0.10, 0.70, 0.60}}},
      {"fruits.jpg", {}, {{0.75, 0.0, 1.0, 0.35}}},
      {"astronaut.png", {{0.38, 0.18, 0.52, 0.30}}, {{0.62, 0.02, 0.72, 0.20}}},
  };
  for (const PhotoCase& c : cases) {
    const std::string path = (std::string(c.path) == "astronaut.png" ? skimage : photos) + "/" + c.path;
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels gives four bytes per pixel whatever the file holds, which the size of
    // the copy below relies on.
    stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(rgba, nullptr) << path;
    const std::string request =
        Request(uint32_t(width), uint32_t(height),
                std::vector<uint8_t>(rgba, rgba + size_t(width) * size_t(height) * 4));
    // The request holds its own copy of the pixels, so both runs can still send it.
    stbi_image_free(rgba);
    for (const bool accurate : {false, true}) {
      SCOPED_TRACE(std::string(c.path) + (accurate ? " accurate" : " balanced"));
      std::vector<std::string> argv = {"orvane"};
      if (accurate) argv.push_back("--accurate");
      const ChildResult result = RunChild(ORVANE_PROGRAM, argv, {.pieces = {request}});
      EXPECT_EQ(result.err, "");
      std::vector<Answer> answers;
      ASSERT_TRUE(ParseAnswers(result.out, &answers));
      ASSERT_EQ(answers.size(), 1u);
      const Answer& answer = answers[0];
      const int long_side = std::max(width, height);
      // Balanced masks are only ever scaled down: a 1024 x 768 picture gives 0.5 and so 512 x 384,
      // while a long side of 512 or less keeps its size. The tolerance of one pixel allows for
      // rounding.
      const double scale = accurate ? 1.0 : std::min(1.0, 512.0 / long_side);
      EXPECT_NEAR(answer.width, width * scale, 1.0);
      EXPECT_NEAR(answer.height, height * scale, 1.0);
      // MeanIn indexes the mask without a bounds check, so an empty one must end the test here.
      ASSERT_GT(answer.mask.size(), 0u);
      for (const Box& box : c.people) EXPECT_GE(MeanIn(answer, box), 128.0);
      for (const Box& box : c.background) EXPECT_LE(MeanIn(answer, box), 48.0);
    }
  }
}

}  // namespace
}  // namespace orvane::testing
