// The multi-person detector on a street seen from a first floor (frames of
// opencv-doc's vtest.avi, people 70 to 145 px tall, many from behind or the
// side) against people boxed by hand, and on person-free photos.

#include "orvane/engine/models/multi_person_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/allocation_counter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

constexpr int kFrameWidth = 768;
constexpr int kFrameHeight = 576;
// The size the street is checked at: people 70 px tall are 35 px in it.
constexpr int kInputWidth = 512;
constexpr int kInputHeight = 384;

// The frame at `seconds` into vtest.avi, decoded by ffmpeg; width 0 on failure.
Picture VideoFrame(int seconds) {
  const std::string command = "ffmpeg -v error -ss " + std::to_string(seconds) + " -i " +
                              TEST_PHOTO_DIR "/vtest.avi -frames:v 1 -f rawvideo -pix_fmt bgra -";
  Picture frame;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return frame;
  frame.bgra.resize(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4);
  const size_t read = std::fread(frame.bgra.data(), 1, frame.bgra.size(), pipe);
  if (pclose(pipe) == 0 && read == frame.bgra.size()) {
    frame.width = kFrameWidth;
    frame.height = kFrameHeight;
    frame.stride = kFrameWidth * 4;
  }
  return frame;
}

struct Box {
  float x0, y0, x1, y1;
};

float IoU(const Box& a, const Box& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return 0;
  const float inter = w * h;
  return inter / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter);
}

// A frame and its people, boxed by hand (head top to soles), checked by eye.
struct Street {
  int seconds;
  std::vector<Box> people;
};

void PrintTo(const Street& street, std::ostream* os) {
  *os << "vtest.avi at " << street.seconds << " s";
}

const Street kStreets[] = {
    // Three people apart: one walking left, one towards us, one away.
    {0, {{253, 219, 283, 308}, {498, 157, 530, 233}, {640, 240, 684, 321}}},
    // Six: three walking in a row on the far path, one in front of them, a couple on the right.
    {30,
     {{186, 158, 218, 235},
      {243, 158, 270, 220},
      {298, 158, 323, 230},
      {315, 210, 345, 296},
      {582, 160, 610, 236},
      {618, 160, 643, 234}}},
    // Six: one far on the left, one near the bottom edge, four on the road.
    {60,
     {{188, 145, 210, 215},
      {450, 303, 497, 420},
      {287, 435, 327, 576},
      {636, 300, 672, 410},
      {566, 200, 595, 285},
      {672, 197, 726, 293}}},
};

class StreetTest : public ::testing::TestWithParam<Street> {};

// Most people are found (at most one missed), nothing else is, boxes match
// the hand's, and keypoints sit where a body's parts are: the nose in the top
// quarter of its person's box, the lower ankle in the bottom quarter.
TEST_P(StreetTest, FindsThePeopleWithTheirBoxesAndKeypoints) {
  const Street& street = GetParam();
  const Picture frame = VideoFrame(street.seconds);
  ASSERT_GT(frame.width, 0) << "ffmpeg cannot read vtest.avi";
  std::unique_ptr<MultiPersonDetector> detector;
  const Status status = MultiPersonDetector::Create(kInputWidth, kInputHeight, &detector);
  ASSERT_TRUE(status.ok()) << status.message();
  std::vector<KeypointPerson> people;
  std::string error;
  ASSERT_TRUE(detector->Detect(frame.bgra.data(), frame.stride, frame.width, frame.height,
                               MultiPersonDetector::kMinScore, &people, &error))
      << error;
  std::vector<bool> matched(street.people.size(), false);
  for (const KeypointPerson& person : people) {
    const Box found = {person.x0, person.y0, person.x1, person.y1};
    size_t best = 0;
    for (size_t i = 1; i < street.people.size(); ++i) {
      if (IoU(found, street.people[i]) > IoU(found, street.people[best])) best = i;
    }
    const Box& truth = street.people[best];
    ASSERT_GE(IoU(found, truth), 0.5f)
        << "a find (score " << person.score << ") at " << found.x0 << "," << found.y0 << " - "
        << found.x1 << "," << found.y1 << " matches no person boxed by hand";
    ASSERT_FALSE(matched[best]) << "two finds of the person at " << truth.x0 << "," << truth.y0;
    matched[best] = true;
    const float height = truth.y1 - truth.y0;
    const PersonKeypoint& nose = person.keypoints[0];
    const float ankle_y = std::max(person.keypoints[15].y, person.keypoints[16].y);
    EXPECT_TRUE(nose.y >= truth.y0 - 0.05f * height && nose.y <= truth.y0 + 0.25f * height &&
                nose.x >= truth.x0 && nose.x <= truth.x1)
        << "nose at " << nose.x << "," << nose.y << " of the person at " << truth.x0 << ","
        << truth.y0;
    EXPECT_TRUE(ankle_y >= truth.y1 - 0.25f * height && ankle_y <= truth.y1 + 0.05f * height)
        << "ankles at y " << ankle_y << " of the person at " << truth.x0 << "," << truth.y0;
  }
  EXPECT_GE(people.size() + 1, street.people.size()) << "more than one person missed";
}

INSTANTIATE_TEST_SUITE_P(Frames, StreetTest, ::testing::ValuesIn(kStreets), [](const auto& frame) {
  return "at_" + std::to_string(frame.param.seconds) + "s";
});

// Photos without people find nobody at kMinScore, at the smallest and the
// checked input sizes.
TEST(MultiPersonDetector, FindsNobodyInPersonFreePhotos) {
  const std::string photo_dir = TEST_PHOTO_DIR;
  const std::string skimage_dir = TEST_SKIMAGE_DIR;
  const std::string photos[] = {
      photo_dir + "/apple.jpg",        photo_dir + "/fruits.jpg",
      photo_dir + "/home.jpg",         photo_dir + "/orange.jpg",
      photo_dir + "/squirrel_cls.jpg", photo_dir + "/chicky_512.png",
      photo_dir + "/box_in_scene.png", skimage_dir + "/chelsea.png",
      skimage_dir + "/coins.png",      skimage_dir + "/coffee.png",
  };
  for (const auto& [width, height] : {std::pair{256, 192}, std::pair{kInputWidth, kInputHeight}}) {
    std::unique_ptr<MultiPersonDetector> detector;
    ASSERT_TRUE(MultiPersonDetector::Create(width, height, &detector).ok());
    for (const std::string& path : photos) {
      const Picture photo = LoadPicture(path);
      ASSERT_GT(photo.width, 0) << path;
      std::vector<KeypointPerson> people;
      std::string error;
      ASSERT_TRUE(detector->Detect(photo.bgra.data(), photo.stride, photo.width, photo.height,
                                   MultiPersonDetector::kMinScore, &people, &error))
          << error;
      EXPECT_TRUE(people.empty()) << path << " at " << width << "x" << height
                                  << ": a find of score " << people[0].score;
    }
  }
}

// After creation, finding people allocates nothing: the second call on a
// frame of six people, into a reserved vector.
TEST(MultiPersonDetector, DetectsWithoutAllocating) {
  const Picture frame = VideoFrame(60);
  ASSERT_GT(frame.width, 0);
  std::unique_ptr<MultiPersonDetector> detector;
  ASSERT_TRUE(MultiPersonDetector::Create(256, 192, &detector).ok());
  std::vector<KeypointPerson> people;
  MultiPersonDetector::reserve_people(&people);
  std::string error;
  ASSERT_TRUE(detector->Detect(frame.bgra.data(), frame.stride, frame.width, frame.height, 0.0f,
                               &people, &error));
  const size_t before = AllocationCount();
  ASSERT_TRUE(detector->Detect(frame.bgra.data(), frame.stride, frame.width, frame.height, 0.0f,
                               &people, &error));
  EXPECT_EQ(AllocationCount(), before);
  EXPECT_EQ(people.size(), static_cast<size_t>(MultiPersonDetector::kMaxPeople));
}

// Input sizes off the network's stride are refused, naming the size and the rule.
TEST(MultiPersonDetector, RefusesSizesOffItsStride) {
  for (const auto& [width, height] :
       {std::pair{250, 192}, std::pair{256, 0}, std::pair{2048, 256}}) {
    std::unique_ptr<MultiPersonDetector> detector;
    const Status status = MultiPersonDetector::Create(width, height, &detector);
    EXPECT_EQ(status.code(), ErrorCode::kUnsupported);
    EXPECT_NE(status.message().find(std::to_string(width) + "x" + std::to_string(height)),
              std::string::npos)
        << status.message();
    EXPECT_NE(status.message().find("multiples of 32"), std::string::npos) << status.message();
    EXPECT_EQ(detector, nullptr);
  }
}

}  // namespace
}  // namespace orvane::engine::test
