// The face detector, short and full range, on photos of faces against boxes
// drawn by hand, on head-and-shoulders composites (the face in a square view
// at the top of the person and in the whole picture), on person-free photos,
// and its refusal of a model whose anchors it cannot lay out.

#include "orvane/engine/models/face_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/models/embedded_models.h"
#include "tests/engine/allocation_counter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace orvane::engine::test {
namespace {

struct FaceBox {
  float x0, y0, x1, y1;
};

float IoU(const FaceBox& a, const FaceBox& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return 0;
  const float inter = w * h;
  return inter / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter);
}

// Both detectors, built once.
class FaceDetectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const Status short_status = FaceDetector::Create(FaceRange::kShort, &short_);
    ASSERT_TRUE(short_status.ok()) << short_status.message();
    const Status full_status = FaceDetector::Create(FaceRange::kFull, &full_);
    ASSERT_TRUE(full_status.ok()) << full_status.message();
  }
  static void TearDownTestSuite() {
    short_.reset();
    full_.reset();
  }

  // The faces of `picture` (or of its square view at x, y of `side` pixels)
  // above the model's floor.
  static std::vector<FaceDetection> Faces(FaceRange range, const Picture& picture, int x = 0,
                                          int y = 0, int side = 0) {
    FaceDetector& detector = range == FaceRange::kShort ? *short_ : *full_;
    const float floor = FaceDetector::MinScore(range);
    std::vector<FaceDetection> faces;
    std::string error;
    const uint8_t* src = picture.bgra.data() + static_cast<size_t>(y) * picture.stride + 4 * x;
    const int width = side > 0 ? side : picture.width;
    const int height = side > 0 ? side : picture.height;
    EXPECT_TRUE(detector.Detect(src, picture.stride, width, height, floor, &faces, &error))
        << error;
    // Back to picture pixels when a view was given.
    for (FaceDetection& f : faces) {
      f.x0 += static_cast<float>(x), f.x1 += static_cast<float>(x);
      f.y0 += static_cast<float>(y), f.y1 += static_cast<float>(y);
      for (int k = 0; k < FaceDetection::kPoints; ++k) {
        f.points[2 * k] += static_cast<float>(x);
        f.points[2 * k + 1] += static_cast<float>(y);
      }
    }
    return faces;
  }

  static std::unique_ptr<FaceDetector> short_, full_;
};

std::unique_ptr<FaceDetector> FaceDetectorTest::short_;
std::unique_ptr<FaceDetector> FaceDetectorTest::full_;

// A face seen from the front or half side: its eyes inside the upper part of
// its box, the person's right eye left of the left one in the picture, and
// the mouth below the eyes.
void ExpectFrontalPoints(const FaceDetection& f) {
  const float* p = f.points;
  for (int eye = 0; eye < 2; ++eye) {
    EXPECT_GT(p[2 * eye], f.x0);
    EXPECT_LT(p[2 * eye], f.x1);
    EXPECT_GT(p[2 * eye + 1], f.y0);
    EXPECT_LT(p[2 * eye + 1], (f.y0 + f.y1) / 2);
  }
  EXPECT_LT(p[0], p[2]);                  // right eye, left eye
  EXPECT_GT(p[7], std::max(p[1], p[3]));  // mouth below the eyes
}

// A photo, the model, and the one face it holds, boxed by hand (brow to chin,
// ear to ear) and checked by eye.
struct FacePhoto {
  const char* path;
  FaceRange range;
  FaceBox face;
};

void PrintTo(const FacePhoto& p, std::ostream* os) {
  *os << p.path << (p.range == FaceRange::kShort ? " short" : " full");
}

const FacePhoto kFacePhotos[] = {
    // The astronaut, facing us.
    {TEST_SKIMAGE_DIR "/astronaut.png", FaceRange::kShort, {178, 75, 275, 175}},
    {TEST_SKIMAGE_DIR "/astronaut.png", FaceRange::kFull, {178, 75, 275, 175}},
    // The photographer, seen from the side, his eye at the camera.
    {TEST_SKIMAGE_DIR "/camera.png", FaceRange::kShort, {200, 122, 272, 202}},
    {TEST_SKIMAGE_DIR "/camera.png", FaceRange::kFull, {200, 122, 272, 202}},
    // The footballer's face, 33 px wide: beyond the short range (its best
    // score there is 0.28), found by the full one.
    {TEST_PHOTO_DIR "/messi5.jpg", FaceRange::kFull, {220, 90, 257, 128}},
};

class FacePhotoTest : public FaceDetectorTest, public ::testing::WithParamInterface<FacePhoto> {};

TEST_P(FacePhotoTest, FindsTheOneFaceWhereDrawn) {
  const FacePhoto& photo = GetParam();
  const Picture picture = LoadPicture(photo.path);
  ASSERT_GT(picture.width, 0) << photo.path;
  const std::vector<FaceDetection> faces = Faces(photo.range, picture);
  ASSERT_EQ(faces.size(), 1u);
  const FaceDetection& f = faces[0];
  EXPECT_GT(IoU({f.x0, f.y0, f.x1, f.y1}, photo.face), 0.5f)
      << f.x0 << "," << f.y0 << " - " << f.x1 << "," << f.y1;
  // The eyes lie between the box's sides and in its upper half.
  for (int eye = 0; eye < 2; ++eye) {
    EXPECT_GT(f.points[2 * eye], f.x0);
    EXPECT_LT(f.points[2 * eye], f.x1);
    EXPECT_GT(f.points[2 * eye + 1], f.y0);
    EXPECT_LT(f.points[2 * eye + 1], (f.y0 + f.y1) / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, FacePhotoTest, ::testing::ValuesIn(kFacePhotos),
                         [](const auto& test_info) {
                           std::string photo = test_info.param.path;
                           photo = photo.substr(photo.rfind('/') + 1);
                           photo = photo.substr(0, photo.find('.'));
                           return photo +
                                  (test_info.param.range == FaceRange::kShort ? "_short" : "_full");
                         });

// The head-and-shoulders composites of the "large" group made wide (the
// person's head inside the picture; in the tall 1080x1920 ones the head lies
// past the right edge and no face is there to find) and square: one face, in
// the upper part of the person's box, found in a square view of 1.2 times the
// person's width (clipped to the picture) from a twentieth of the person's
// height above the box, and in the whole picture.
TEST_F(FaceDetectorTest, FindsTheFaceOfLargeComposites) {
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1080, 1080}}) {
    int scenes = 0;
    for (const QualityScene& scene : QualityScenes(width, height, 0)) {
      if (scene.group != "large") continue;
      ++scenes;
      ASSERT_EQ(scene.people.size(), 1u) << scene.name;
      const Box& person = scene.people[0];
      const Picture& picture = scene.composite.picture;
      const int side = std::min({person.width * 6 / 5, picture.width, picture.height});
      const int x = std::clamp(person.x + person.width / 2 - side / 2, 0, picture.width - side);
      const int y = std::clamp(person.y - person.height / 20, 0, picture.height - side);
      for (const FaceRange range : {FaceRange::kShort, FaceRange::kFull}) {
        for (const bool view : {true, false}) {
          SCOPED_TRACE(scene.name + " at " + std::to_string(width) + "x" + std::to_string(height) +
                       (range == FaceRange::kShort ? " short" : " full") +
                       (view ? " in the view" : " in the picture"));
          const std::vector<FaceDetection> faces =
              view ? Faces(range, picture, x, y, side) : Faces(range, picture);
          ASSERT_EQ(faces.size(), 1u);
          const FaceDetection& f = faces[0];
          const float cx = (f.x0 + f.x1) / 2, cy = (f.y0 + f.y1) / 2;
          EXPECT_GT(cx, static_cast<float>(person.x));
          EXPECT_LT(cx, static_cast<float>(person.x + person.width));
          EXPECT_GT(cy, static_cast<float>(person.y));
          EXPECT_LT(cy, static_cast<float>(person.y) + static_cast<float>(person.height) / 2);
          // The face is a sixth to a half of the person's width.
          EXPECT_GT(f.x1 - f.x0, static_cast<float>(person.width) / 6);
          EXPECT_LT(f.x1 - f.x0, static_cast<float>(person.width) / 2);
          ExpectFrontalPoints(f);
        }
      }
    }
    EXPECT_EQ(scenes, 2) << "large composites at " << width << "x" << height;
  }
}

// Photos without people: fruit, a squirrel, a chick, a cat, coins, coffee,
// a house, a box on a desk, a fish drawing and three nature backgrounds. The
// short model's highest score among them is 0.60 (orange.jpg), the full
// model's 0.34 (home.jpg): both below their floors.
TEST_F(FaceDetectorTest, FindsNoFaceInPersonFreePhotos) {
  const char* photos[] = {TEST_PHOTO_DIR "/apple.jpg",        TEST_PHOTO_DIR "/fruits.jpg",
                          TEST_PHOTO_DIR "/home.jpg",         TEST_PHOTO_DIR "/orange.jpg",
                          TEST_PHOTO_DIR "/squirrel_cls.jpg", TEST_PHOTO_DIR "/chicky_512.png",
                          TEST_PHOTO_DIR "/box_in_scene.png", TEST_PHOTO_DIR "/HappyFish.jpg",
                          TEST_SKIMAGE_DIR "/chelsea.png",    TEST_SKIMAGE_DIR "/coins.png",
                          TEST_SKIMAGE_DIR "/coffee.png",     TEST_NATURE_DIR "/LadyBird.jpg",
                          TEST_NATURE_DIR "/TwoWings.jpg",    TEST_NATURE_DIR "/Aqua.jpg"};
  for (const char* path : photos) {
    const Picture picture = LoadPicture(path);
    ASSERT_GT(picture.width, 0) << path;
    for (const FaceRange range : {FaceRange::kShort, FaceRange::kFull}) {
      const std::vector<FaceDetection> faces = Faces(range, picture);
      EXPECT_TRUE(faces.empty()) << path << (range == FaceRange::kShort ? " short" : " full")
                                 << ": a face of score " << faces[0].score;
    }
  }
}

// After creation, detecting allocates nothing, whatever the picture's size.
TEST_F(FaceDetectorTest, DetectsWithoutAllocating) {
  const Picture astronaut = LoadPicture(TEST_SKIMAGE_DIR "/astronaut.png");
  ASSERT_GT(astronaut.width, 0);
  const Picture wide = Resize(astronaut, 1920, 1080);
  std::vector<FaceDetection> faces;
  FaceDetector::reserve_faces(&faces);
  std::string error;
  for (FaceDetector* detector : {short_.get(), full_.get()}) {
    const size_t before = AllocationCount();
    for (const Picture* p : {&astronaut, &wide}) {
      // A floor of 0 keeps every anchor a candidate and fills the result.
      ASSERT_TRUE(
          detector->Detect(p->bgra.data(), p->stride, p->width, p->height, 0.0f, &faces, &error));
      EXPECT_EQ(faces.size(), static_cast<size_t>(FaceDetector::kMaxFaces));
    }
    EXPECT_EQ(AllocationCount(), before);
  }
}

// A model whose outputs fit no anchor layout of the face models at its input
// size (the person detector: 224x224, 2254 anchors of 12 values) is refused.
TEST(FaceDetectorModel, RefusesAModelOfOtherAnchors) {
  std::unique_ptr<FaceDetector> detector;
  const Status status = FaceDetector::Create(PoseDetectorModel(), &detector);
  EXPECT_EQ(status.code(), ErrorCode::kUnsupported);
  EXPECT_EQ(detector, nullptr);
  EXPECT_NE(status.message().find("2254 anchors"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace orvane::engine::test
