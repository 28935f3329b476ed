#include "orvane/engine/models/body_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/models/person_detector.h"
#include "orvane/engine/pipeline/body_merge.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

// Landmarks of the body model: the nose and the ankles.
constexpr int kNose = 0;
constexpr int kLeftAnkle = 27;
constexpr int kRightAnkle = 28;

struct BodyCase {
  const char* name;
  BodyModel model;
};

void PrintTo(const BodyCase& body_case, std::ostream* os) { *os << body_case.name; }

class BodyOnPhoto : public ::testing::TestWithParam<BodyCase> {};

// The man on the left of basketball1.png, whom the selfie model masks only
// down to the waist: in a box padded a quarter around him, the body model
// finds him, his head and feet, and a body probability from head to feet
// that stays off the other man and the wall.
TEST_P(BodyOnPhoto, LeftManOfBasketball1HeadToFeet) {
  const Picture picture = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
  ASSERT_EQ(picture.width, 640);
  std::string error;
  std::unique_ptr<BodySegmenter> body;
  error = BodySegmenter::Create(GetParam().model, &body).message();
  ASSERT_NE(body, nullptr) << error;
  // The man stands in x 35..160, y 80..478.
  const PersonBox box = BoxAround(35, 80, 125, 398, 0.25f);
  BodyResult result;
  ASSERT_TRUE(body->Run(picture.bgra.data(), picture.stride, picture.width, picture.height, box,
                        &result, &error))
      << error;
  EXPECT_GE(result.presence, 0.9f);
  EXPECT_LT(result.landmarks[kNose].y, 150.0f);
  EXPECT_NEAR(result.landmarks[kNose].x, 88.0f, 30.0f);
  EXPECT_GT(result.landmarks[kLeftAnkle].y, 420.0f);
  EXPECT_GT(result.landmarks[kRightAnkle].y, 420.0f);
  // The next box still holds him.
  EXPECT_NEAR(result.next_box.center_x, box.center_x, 0.15f * box.side);
  EXPECT_NEAR(result.next_box.center_y, box.center_y, 0.15f * box.side);

  std::vector<float> mask(static_cast<size_t>(picture.width) * picture.height, 0.0f);
  MergeBody(result, 1.0f, 0.0f, picture.width, picture.height, mask.data(), picture.width,
            picture.height);
  const auto at = [&](int x, int y) { return mask[static_cast<size_t>(y) * picture.width + x]; };
  // Every row from the top of his head to his feet holds some of him.
  int rows_with_him = 0;
  for (int y = 95; y < 465; ++y) {
    int count = 0;
    for (int x = 30; x < 170; ++x) count += at(x, y) >= 0.5f;
    rows_with_him += count >= 8;
  }
  EXPECT_GE(rows_with_him, (465 - 95) * 95 / 100);
  // The wall to his right and the man on the right are not him.
  int stray = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 220; x < picture.width; ++x) stray += at(x, y) >= 0.5f;
  }
  EXPECT_EQ(stray, 0);
  // A plane of half the picture's size gets the same body at its samples,
  // which sit at the centres of 2x2 pixel blocks.
  const int half_w = picture.width / 2, half_h = picture.height / 2;
  std::vector<float> half(static_cast<size_t>(half_w) * half_h, 0.0f);
  MergeBody(result, 1.0f, 0.0f, picture.width, picture.height, half.data(), half_w, half_h);
  int differ = 0, inside = 0;
  for (int v = 0; v < half_h; ++v) {
    for (int u = 0; u < half_w; ++u) {
      const float p = half[static_cast<size_t>(v) * half_w + u];
      const float q = (at(2 * u, 2 * v) + at(2 * u + 1, 2 * v + 1)) / 2;
      inside += p >= 0.5f;
      differ += std::abs(p - q) > 0.15f;
    }
  }
  EXPECT_GT(inside, 2000);
  EXPECT_LT(differ, inside / 50);

  // Capped to the body, a plane sure of a person everywhere keeps him, loses
  // the wall beside him inside his box, and keeps everything outside the box.
  std::vector<float> capped(mask.size(), 1.0f);
  CapToBody(result, 1.0f, 0.02f, 0.3f, picture.width, picture.height, capped.data(),
            picture.width, picture.height);
  const auto kept = [&](int x0, int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += capped[static_cast<size_t>(y) * picture.width + x];
    }
    return sum / ((x1 - x0) * (y1 - y0));
  };
  EXPECT_GT(kept(80, 100, 150, 300), 0.9);   // his chest and belly
  EXPECT_LT(kept(180, 210, 100, 400), 0.1);  // the wall right of him, in his box
  EXPECT_EQ(kept(400, 640, 0, 480), 1.0);    // beyond his box
}

INSTANTIATE_TEST_SUITE_P(Models, BodyOnPhoto,
                         ::testing::Values(BodyCase{"full", BodyModel::kFull},
                                           BodyCase{"lite", BodyModel::kLite}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A box reaching past every edge of the picture still runs: the part outside is black.
TEST(BodyBox, PastThePictureEdges) {
  const Picture picture = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
  std::string error;
  std::unique_ptr<BodySegmenter> body;
  error = BodySegmenter::Create(BodyModel::kLite, &body).message();
  ASSERT_NE(body, nullptr) << error;
  BodyResult result;
  for (const PersonBox& box : {PersonBox{320, 240, 2000}, PersonBox{-50, -50, 120},
                               PersonBox{639, 479, 3}, PersonBox{700, 500, 40}}) {
    ASSERT_TRUE(body->Run(picture.bgra.data(), picture.stride, picture.width, picture.height, box,
                          &result, &error))
        << error;
    std::vector<float> mask(static_cast<size_t>(picture.width) * picture.height, 0.0f);
    MergeBody(result, 1.0f, 0.0f, picture.width, picture.height, mask.data(), picture.width,
              picture.height);
    // And into a coarser plane spread over the picture.
    std::vector<float> grid(static_cast<size_t>(64) * 48, 0.0f);
    MergeBody(result, 1.0f, 0.0f, picture.width, picture.height, grid.data(), 64, 48);
  }
}

// The detector finds people by their upper body and puts a body box, from
// its alignment points, around each whole person; none on a fruit bowl.
struct DetectorCase {
  const char* photo;
  std::vector<float> body_centers_x;  // of the people it must find, left to right
};

void PrintTo(const DetectorCase& detector_case, std::ostream* os) { *os << detector_case.photo; }

class DetectorOnPhoto : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(DetectorOnPhoto, FindsThePeople) {
  const Picture picture = LoadPicture(std::string(TEST_PHOTO_DIR "/") + GetParam().photo);
  ASSERT_GT(picture.width, 0);
  std::string error;
  std::unique_ptr<PersonDetector> detector;
  error = PersonDetector::Create(&detector).message();
  ASSERT_NE(detector, nullptr) << error;
  std::vector<PersonDetection> people;
  ASSERT_TRUE(detector->Detect(picture.bgra.data(), picture.stride, picture.width, picture.height,
                               &people, &error))
      << error;
  ASSERT_EQ(people.size(), GetParam().body_centers_x.size());
  std::sort(people.begin(), people.end(), [](const PersonDetection& a, const PersonDetection& b) {
    return a.body_box.center_x < b.body_box.center_x;
  });
  for (size_t i = 0; i < people.size(); ++i) {
    const PersonBox& box = people[i].body_box;
    EXPECT_NEAR(box.center_x, GetParam().body_centers_x[i], 0.1f * static_cast<float>(picture.width))
        << i;
    // A standing body: a box taller than the detector's head box, reaching below it.
    EXPECT_GT(box.side, 2.0f * (people[i].y1 - people[i].y0)) << i;
    EXPECT_GT(box.top() + box.side, people[i].y1 + box.side / 2) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, DetectorOnPhoto,
                         ::testing::Values(DetectorCase{"basketball2.png", {80, 600}},
                                           DetectorCase{"messi5.jpg", {260}},
                                           DetectorCase{"fruits.jpg", {}}),
                         [](const auto& test_info) {
                           std::string name = test_info.param.photo;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace orvane::engine::test
