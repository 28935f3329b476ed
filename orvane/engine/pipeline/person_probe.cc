#include "orvane/engine/pipeline/person_probe.h"

#include <algorithm>
#include <cstddef>

namespace orvane::engine {

namespace {

// A region whose centre lies in the box of a person the keypoint model finds
// (grown by this share of its sides) is part of them.
constexpr float kSweepReach = 0.1f;

// The side of the keypoint model's input along a picture side of `length`
// when the long side is `long_side`: in proportion, the long side at
// kSweepLongSide or the picture's own (a smaller picture gains nothing from
// a larger input), rounded up to the model's step.
int SweepInputSide(int length, int long_side) {
  const int step = MultiPersonDetector::kInputStep;
  const int input_long = std::min(PersonProbe::kSweepLongSide, long_side);
  const int side = (input_long * length + long_side - 1) / long_side;
  return std::max(step, (side + step - 1) / step * step);
}

// The body model looks in boxes around the region padded by these shares
// of its long side, and finds a person when its presence is at least
// kPersonPresence in every one. On things the presence swings with the
// box: over the selfie map's regions on 36 person-free photos, one padding
// alone let through a cat's face (0.92 at a quarter), a butterfly and a
// squirrel (0.51, 0.56 at 0.4), a wall (0.80 at a tenth); no region passed
// all three. On people in photos and a street scene all three were 0.63 or
// more, but for a small player at a tenth (0.28), whom the keypoint model
// finds.
constexpr float kPaddings[] = {0.25f, 0.1f, 0.4f};
constexpr float kPersonPresence = 0.5f;

// The face detector looks in a square of kFaceSquare the region's width,
// from kFaceMargin of its side above the region's top: a head and
// shoulders' face, large or small, fills a good part of it.
constexpr float kFaceSquare = 1.2f;
constexpr float kFaceMargin = 0.1f;
// The full-range model: its person-free scores stay further below its faces'
// than the short-range one's (0.34 against 0.77; 0.60 against 0.74).
constexpr FaceRange kFaceRange = FaceRange::kFull;
// The most pixels along the side of a square mirrored for the face detector:
// twice its input's.
constexpr int kMirroredSide = 384;

}  // namespace

Status PersonProbe::Create(BodySegmenter* body, std::unique_ptr<PersonProbe>* probe) {
  probe->reset();
  std::unique_ptr<FaceDetector> faces;
  Status status = FaceDetector::Create(kFaceRange, &faces);
  if (!status.ok()) return status;
  probe->reset(new PersonProbe(body, std::move(faces)));
  return status;
}

PersonProbe::PersonProbe(BodySegmenter* body, std::unique_ptr<FaceDetector> faces)
    : body_(body), faces_(std::move(faces)) {
  result_.body.resize(static_cast<size_t>(body->map_size()) * body->map_size());
  for (std::vector<KeypointPerson>& people : people_) MultiPersonDetector::reserve_people(&people);
  FaceDetector::reserve_faces(&found_faces_);
  mirrored_.reserve(static_cast<size_t>(kMirroredSide) * kMirroredSide * 4);
}

Status PersonProbe::Restart(int width, int height) {
  swept_.fill(0);
  width_ = width;
  height_ = height;
  const int long_side = std::max(width, height);
  // A tile's sides must hold a few samples of the model's input (not a
  // 4096 x 1 picture's).
  tiled_ = long_side >= kTiledLongSide &&
           kTileShare * static_cast<float>(std::min(width, height)) >=
               static_cast<float>(MultiPersonDetector::kInputStep);
  const int input_width = SweepInputSide(width, long_side);
  const int input_height = SweepInputSide(height, long_side);
  if (sweeper_ != nullptr && sweeper_->input_width() == input_width &&
      sweeper_->input_height() == input_height) {
    return {};
  }
  sweeper_.reset();  // its memory goes before the next one's is taken
  return MultiPersonDetector::Create(input_width, input_height, &sweeper_);
}

void PersonProbe::ViewRect(int view, int* x, int* y, int* w, int* h) const {
  if (view == 0) {
    *x = *y = 0;
    *w = width_;
    *h = height_;
    return;
  }
  *w = static_cast<int>(kTileShare * static_cast<float>(width_));
  *h = static_cast<int>(kTileShare * static_cast<float>(height_));
  *x = (view - 1) % 2 == 0 ? 0 : width_ - *w;
  *y = (view - 1) / 2 == 0 ? 0 : height_ - *h;
}

bool PersonProbe::People(int64_t picture, int view, const uint8_t* src_bgra, int src_stride,
                         std::span<const KeypointPerson>* people, std::string* error) {
  std::vector<KeypointPerson>& found = people_[static_cast<size_t>(view)];
  // One sweep of a view a picture serves all its regions.
  if (swept_[static_cast<size_t>(view)] != picture) {
    int x, y, w, h;
    ViewRect(view, &x, &y, &w, &h);
    if (!sweeper_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride,
                          w, h, kCandidateScore, &found, error)) {
      return false;
    }
    const auto dx = static_cast<float>(x), dy = static_cast<float>(y);
    for (KeypointPerson& person : found) {
      person.x0 += dx, person.x1 += dx, person.y0 += dy, person.y1 += dy;
      for (PersonKeypoint& point : person.keypoints) point.x += dx, point.y += dy;
    }
    swept_[static_cast<size_t>(view)] = picture;
  }
  *people = found;
  return true;
}

bool PersonProbe::Sweep(int64_t picture, const uint8_t* src_bgra, int src_stride,
                        const RegionBox& region, bool* person, std::string* error) {
  std::span<const KeypointPerson> people;
  if (!People(picture, 0, src_bgra, src_stride, &people, error)) return false;
  *person = false;
  for (int view = 0; view < views() && !*person; ++view) {
    if (swept_[static_cast<size_t>(view)] != picture) continue;
    const float sure = SureScore(view);
    const std::vector<KeypointPerson>& found = people_[static_cast<size_t>(view)];
    *person = std::any_of(found.begin(), found.end(), [&](const KeypointPerson& one) {
      const float reach_x = kSweepReach * (one.x1 - one.x0);
      const float reach_y = kSweepReach * (one.y1 - one.y0);
      return one.score >= sure && region.center_x >= one.x0 - reach_x &&
             region.center_x <= one.x1 + reach_x && region.center_y >= one.y0 - reach_y &&
             region.center_y <= one.y1 + reach_y;
    });
  }
  return true;
}

bool PersonProbe::Look(const uint8_t* src_bgra, int src_stride, int width, int height,
                       const RegionBox& region, bool* person, std::string* error) {
  if (!BodyFinds(src_bgra, src_stride, width, height, region, person, error)) return false;
  if (*person) return true;
  return FaceFinds(src_bgra, src_stride, width, height, region, person, error);
}

bool PersonProbe::BodyFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                            const RegionBox& region, bool* person, std::string* error) {
  *person = true;
  for (float padding : kPaddings) {
    const PersonBox box =
        BoxAround(region.x0, region.y0, region.x1 - region.x0, region.y1 - region.y0, padding);
    if (!body_->Run(src_bgra, src_stride, width, height, box, &result_, error)) return false;
    if (result_.presence < kPersonPresence) {
      *person = false;
      break;
    }
  }
  return true;
}

bool PersonProbe::FaceFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                            const RegionBox& region, bool* person, std::string* error) {
  const int short_side = std::min(width, height);
  const int n = std::clamp(static_cast<int>(kFaceSquare * (region.x1 - region.x0)),
                           std::min(faces_->input_size(), short_side), short_side);
  const int x = std::clamp(static_cast<int>((region.x0 + region.x1 - static_cast<float>(n)) / 2), 0,
                           width - n);
  const int y =
      std::clamp(static_cast<int>(region.y0 - kFaceMargin * static_cast<float>(n)), 0, height - n);
  if (!FaceIn(src_bgra, src_stride, x, y, n, region.x0, region.y0, region.x1, region.y1, person,
              error)) {
    return false;
  }
  // A face the picture's left or right edge cuts in half: the picture
  // mirrored beyond that edge makes it whole again.
  const bool at_left = region.x0 <= 0.0f;
  const bool at_right = region.x1 >= static_cast<float>(width);
  if (*person || at_left == at_right) return true;
  return MirroredFaceIn(src_bgra, src_stride, width, at_left ? 0 : width, y, n, region, person,
                        error);
}

bool PersonProbe::MirroredFaceIn(const uint8_t* src_bgra, int src_stride, int width, int edge,
                                 int y, int n, const RegionBox& region, bool* person,
                                 std::string* error) {
  // The square, centred on the edge, is sampled down to at most
  // kMirroredSide: the detector sees it smaller still.
  const int side = std::min(n, kMirroredSide);
  mirrored_.resize(static_cast<size_t>(side) * side * 4);
  const int left = edge - n / 2;
  for (int row = 0; row < side; ++row) {
    const uint8_t* src_row = src_bgra + static_cast<ptrdiff_t>(y + row * n / side) * src_stride;
    uint8_t* dst = &mirrored_[static_cast<size_t>(row) * side * 4];
    for (int column = 0; column < side; ++column) {
      int x = left + column * n / side;
      if (x < 0) x = -1 - x;
      if (x >= width) x = 2 * width - 1 - x;
      std::copy_n(src_row + static_cast<ptrdiff_t>(std::clamp(x, 0, width - 1)) * 4, 4,
                  dst + static_cast<ptrdiff_t>(column) * 4);
    }
  }
  if (!faces_->Detect(mirrored_.data(), side * 4, side, side, FaceDetector::MinScore(kFaceRange),
                      &found_faces_, error)) {
    return false;
  }
  // A face that meets the region's box, in the square's pixels.
  const float scale = static_cast<float>(side) / static_cast<float>(n);
  const float bx0 = (region.x0 - static_cast<float>(left)) * scale;
  const float bx1 = (region.x1 - static_cast<float>(left)) * scale;
  const float by0 = (region.y0 - static_cast<float>(y)) * scale;
  const float by1 = (region.y1 - static_cast<float>(y)) * scale;
  *person = std::any_of(found_faces_.begin(), found_faces_.end(), [&](const FaceDetection& face) {
    return face.x0 < bx1 && face.x1 > bx0 && face.y0 < by1 && face.y1 > by0;
  });
  return true;
}

bool PersonProbe::FaceIn(const uint8_t* src_bgra, int src_stride, int x, int y, int n, float x0,
                         float y0, float x1, float y1, bool* person, std::string* error) {
  if (!faces_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride, n, n,
                      FaceDetector::MinScore(kFaceRange), &found_faces_, error)) {
    return false;
  }
  // A face whose box meets the given one.
  const float bx0 = x0 - static_cast<float>(x), bx1 = x1 - static_cast<float>(x);
  const float by0 = y0 - static_cast<float>(y), by1 = y1 - static_cast<float>(y);
  *person = std::any_of(found_faces_.begin(), found_faces_.end(), [&](const FaceDetection& face) {
    return face.x0 < bx1 && face.x1 > bx0 && face.y0 < by1 && face.y1 > by0;
  });
  return true;
}

}  // namespace orvane::engine
