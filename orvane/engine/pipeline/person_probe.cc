#include "orvane/engine/pipeline/person_probe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orvane/engine/pipeline/detection_schedule.h"

namespace orvane::engine {

namespace {

// The body model looks in boxes around the region padded by these shares
// of its long side, and finds a person when its presence is at least
// kPersonPresence in every one. On things the presence swings with the
// box: over the selfie map's regions on 36 person-free photos, one padding
// alone let through a cat's face (0.92 at a quarter), a butterfly and a
// squirrel (0.51, 0.56 at 0.4), a wall (0.80 at a tenth); no region passed
// all three. On people in photos and a street scene all three were 0.63 or
// more, but for a small player at a tenth (0.28), whom the detector finds.
constexpr float kPaddings[] = {0.25f, 0.1f, 0.4f};
constexpr float kPersonPresence = 0.5f;
// Score of a detection that shows a person: the detector scores faces in
// fruit, a fish and a flower at 0.50 to 0.53.
constexpr float kDetectorScore = 0.56f;
// Above a region taller than the detector's square, the square starts this
// share of its side above the region's top.
constexpr float kFaceMargin = 0.1f;
// The second square's side, as a share of the region's width.
constexpr float kTopSquare = 1.2f;

// Whether the point (x, y) lies in the box.
bool Holds(const PersonBox& box, float x, float y) {
  return std::fabs(x - box.center_x) < box.side / 2 && std::fabs(y - box.center_y) < box.side / 2;
}

}  // namespace

PersonProbe::PersonProbe(BodySegmenter* body, PersonDetector* detector)
    : body_(body), detector_(detector) {
  result_.body.resize(static_cast<size_t>(body->map_size()) * body->map_size());
  PersonDetector::reserve_people(&detections_);
}

bool PersonProbe::Look(const uint8_t* src_bgra, int src_stride, int width, int height,
                       const RegionBox& region, bool* person, std::string* error) {
  *person = true;
  for (float padding : kPaddings) {
    const PersonBox box = BoxAround(region.x0, region.y0, region.x1 - region.x0,
                                    region.y1 - region.y0, padding);
    if (!body_->Run(src_bgra, src_stride, width, height, box, &result_, error)) return false;
    if (result_.presence < kPersonPresence) {
      *person = false;
      break;
    }
  }
  if (*person) return true;
  // The detector in a square around the region, twice its long side (a head
  // and shoulders cut by the picture's edge is no whole body for the body
  // model in that box, but a person for the detector); for a region cut by
  // the picture's bottom (head and shoulders, large), once more in a square
  // of kTopSquare its width at its top, where the face is.
  const float long_side = std::max(region.x1 - region.x0, region.y1 - region.y0);
  if (!DetectAround(src_bgra, src_stride, width, height, region, 2 * long_side, false, person,
                    error)) {
    return false;
  }
  if (*person || region.y1 < static_cast<float>(height) - 1) return true;
  return DetectAround(src_bgra, src_stride, width, height, region,
                      kTopSquare * (region.x1 - region.x0), true, person, error);
}

bool PersonProbe::DetectAround(const uint8_t* src_bgra, int src_stride, int width, int height,
                               const RegionBox& region, float side, bool at_top, bool* person,
                               std::string* error) {
  const int short_side = std::min(width, height);
  const int n = static_cast<int>(
      std::clamp(side, static_cast<float>(std::min(DetectionSchedule::kMinViewSide, short_side)),
                 static_cast<float>(short_side)));
  const int x = std::clamp(static_cast<int>((region.x0 + region.x1 - static_cast<float>(n)) / 2),
                           0, width - n);
  // A region taller than the square is seen from its top, where the face is.
  const float top = at_top || region.y1 - region.y0 > static_cast<float>(n)
                        ? region.y0 - kFaceMargin * static_cast<float>(n)
                        : (region.y0 + region.y1 - static_cast<float>(n)) / 2;
  const int y = std::clamp(static_cast<int>(top), 0, height - n);
  if (!detector_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride,
                         n, n, &detections_, error)) {
    return false;
  }
  // A sure person whose body box holds the region's centre, or whose box
  // (around the face) meets the region's: the region is part of them.
  const float cx = (region.x0 + region.x1) / 2 - static_cast<float>(x);
  const float cy = (region.y0 + region.y1) / 2 - static_cast<float>(y);
  const float rx0 = region.x0 - static_cast<float>(x), rx1 = region.x1 - static_cast<float>(x);
  const float ry0 = region.y0 - static_cast<float>(y), ry1 = region.y1 - static_cast<float>(y);
  *person = std::any_of(detections_.begin(), detections_.end(), [&](const PersonDetection& found) {
    const bool meets = found.x0 < rx1 && found.x1 > rx0 && found.y0 < ry1 && found.y1 > ry0;
    return found.score >= kDetectorScore && (meets || Holds(found.body_box, cx, cy));
  });
  return true;
}

}  // namespace orvane::engine
