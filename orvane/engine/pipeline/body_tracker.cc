#include "orvane/engine/pipeline/body_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::engine {

namespace {

// Pictures between detector runs: at most, and at least. A run that finds
// nobody while the selfie map shows a region no followed person covers
// doubles the wait before the next early run for it (up to kDetectEvery): a
// region that no model confirms (a person seen from behind, cut by the
// picture's edge) would otherwise cost a run every kDetectSoonest pictures
// for good.
constexpr int kDetectEvery = 15;
constexpr int kDetectSoonest = 5;
// The part of a body box, around its centre, that the person covers: shares of its side.
constexpr float kCoveredWidth = 0.2f;
constexpr float kCoveredHeight = 0.4f;
// Squares along the long side for the detector: at most this many, and none
// when the short side is under kMinViewSide pixels.
constexpr int kMaxSquares = 3;
constexpr int kMinViewSide = 112;
// Tiles for people too small for the detector in the views above: squares of
// this share of the short side, overlapping by at least two fifths of their
// side. At 0.6 a person a quarter of the picture's height is 80-90 pixels
// tall in the detector's input, where the composites' people were found; in
// the whole picture or a square of the short side, a third of them were not.
// A person near a tile's edge is often not found in it (or found with a
// broken body box), so the tiles overlap more than the person's width: at a
// fifth, two of the composites' 40 people were missed that the wider overlap
// finds.
constexpr float kTileShare = 0.6f;
constexpr float kTileStep = 0.6f;
// Body boxes smaller than this (pixels) are not looked at.
constexpr float kMinBoxSide = 24.0f;
// A person cell of the selfie map, and a cell of the half-sure rim around
// a region: a region where nobody is found goes with its rim, which the
// first look's fading keeps as part of it (on the person-free coffee photo
// the rims left a mean level of 6.0, 1.4 without them).
constexpr float kPersonProbability = 0.5f;
constexpr float kRimProbability = 0.1f;
// Regions smaller than this share of the map are not looked at.
constexpr float kMinRegionShare = 0.002f;
// Presence needed to follow a person, and presence at which the body counts in full.
constexpr float kKeepPresence = 0.5f;
constexpr float kFullPresence = 0.9f;
// Presence needed to start following a person, at the second look: the
// detector also finds faces in fruit (0.83 for a pile of fruit in a tile).
constexpr float kAcquirePresence = 0.85f;
// The box stays while the landmarks' box moves less than these shares of its side.
constexpr float kStillShift = 0.06f;
constexpr float kStillResize = 0.1f;
// A followed person is let go below this presence (hysteresis against blinking).
constexpr float kDropPresence = 0.3f;
// A gate under this is off.
constexpr float kGateOff = 0.02f;
// A sizeable region of the selfie map that no followed person covers, and
// that the picture's edge does not cut, is looked at with the body model in
// a box padded by kRegionPadding around it and, unless that finds a person,
// with the detector in a square around it. When the body model's presence
// is below kKeepPresence and no person the detector finds has the region's
// centre in their body box, nobody is there (a motorcycle, a house's gable,
// a chair) and the region is dropped: a half-sure look is the detector's to
// settle (a motorcycle's red tank got a presence of 0.42). The verdict holds
// for regions of up to kRejectedGrowth its size centred in it for
// kVerdictPictures pictures; then the region is looked at again. Looks: up
// to kMaxChecksFirst on a sequence's first picture, later one every
// kCheckEvery pictures. The labelling keeps kMaxRegions regions.
constexpr float kRegionPadding = 0.25f;
constexpr float kRejectedGrowth = 1.5f;
constexpr int kVerdictPictures = 60;
constexpr int kMaxChecksFirst = 3;
constexpr int kCheckEvery = 5;
constexpr size_t kMaxRegions = 256;

// A selfie look at one of the detector's views finds the people the
// detector misses (a man in grey with his face in shadow, 235 of 480 rows
// tall, that it scored 0.30-0.48 in every view), but also a person in
// scenery. A region of its person cells is looked at with the body model
// when it covers kMinLookRegionShare of the view (a standing person a
// quarter of its height covers about 1.2%), its mean probability is at
// least kSureLookRegion, and no edge of the view cuts it (the person is
// seen whole in an overlapping view, or their body is not in the picture
// whole: for a man cut at the waist by the picture's bottom the body model
// drew no legs, and its map cut his legs from the mask). The body found is
// followed when it is whole in view, its presence at the second look is at
// least kSurePresence, and the selfie look sees kSelfieAgreement of it. Over
// the 125 opencv-doc and skimage photos, scenery regions had means of
// 0.57-0.94 (galaxies, a motorcycle, graffiti) and the body model's
// presence there reached 0.98; the man in grey had a region mean of 0.96
// and presence 1.00. A launch tower at 0.99 presence was held back by its
// region.
constexpr float kMinLookRegionShare = 0.01f;
constexpr float kSureLookRegion = 0.9f;
constexpr float kSurePresence = 0.99f;
constexpr float kSelfieAgreement = 0.5f;

// Pictures between looks at a person whose body adds nothing.
constexpr int kIdleEvery = 8;
// Body model runs per picture for the people followed, at most: two full
// runs or lite ones for up to three people fit the picture's budget.
constexpr int kLooksPerPicture = 2;
// Share of a lower gate taken per picture: the gate falls over a few pictures.
constexpr float kGateStep = 0.3f;

// Body probability at which the merged value starts: the body model's outline
// is coarser than the selfie passes', so its least sure margin is left out.
// Now that the guided filter fits the merged outline to the picture, a low
// floor keeps thin limbs: on the whole-body composites 0.1 keeps 89% of the
// legs where 0.2 kept 88% and 0.5 85%.
constexpr float kBodyFloor = 0.1f;
// Inside the box of a whole body in view, the selfie passes' probability is
// capped where the body model sees background: fully below kBackgroundBelow,
// not at all from kBodyAbove.
constexpr float kBackgroundBelow = 0.02f;
constexpr float kBodyAbove = 0.3f;
// A rectangle this much inside a whole body's box is that body's to show.
constexpr float kExplainedShare = 0.7f;

// A landmark this likely to be visible marks a part of the person in view;
// around the visible ones, a head-and-shoulders person's rectangle grows by
// this share of their height on each side.
constexpr float kLandmarkVisible = 0.5f;
constexpr float kHeadGrowth = 0.3f;

// Two tracks whose bodies overlap by more than this (intersection over
// union) follow one person; the overlap is sampled on a kOverlapSamples
// square grid over the two boxes.
constexpr float kSameBody = 0.4f;
constexpr int kOverlapSamples = 48;

// The nose and the shoulders among the body landmarks.
constexpr size_t kNose = 0;
constexpr size_t kLeftShoulder = 11;
constexpr size_t kRightShoulder = 12;
// Two looks whose noses are nearer than this share of the wider shoulders
// see one person: two people's heads are at least a head's width apart,
// about half their shoulders' width.
constexpr float kSameHead = 0.5f;
// Of two tracks on one person that are about as sure (presence within
// kSurer), the one whose box best fits the body its landmarks show stays.
// Where a sequence's first picture found the footballer kicking twice, in
// boxes of 1246 and 789 pixels, both at presence 1.00, keeping the smaller
// box (whose landmarks asked for 868) cut off his outstretched leg.
constexpr float kSurer = 0.01f;

// Knees and ankles among the body landmarks, and the visibility that counts.
constexpr int kLegLandmarks[] = {25, 26, 27, 28};
constexpr float kLegVisible = 0.5f;

// How much of a person's body to add: by presence, and only for a whole body
// in view (a knee or an ankle visible, and inside the width x height
// picture: the model also guesses legs cut off by its edge). Head and torso
// alone are the selfie passes' domain, where the body model's guess below
// the picture's people would only add unstable area.
float Gate(const BodyResult& result, int width, int height) {
  float legs = 0;
  for (int i : kLegLandmarks) {
    const BodyLandmark& leg = result.landmarks[static_cast<size_t>(i)];
    if (leg.x >= 0 && leg.x < static_cast<float>(width) && leg.y >= 0 &&
        leg.y < static_cast<float>(height)) {
      legs = std::max(legs, leg.visibility);
    }
  }
  if (legs < kLegVisible) return 0;
  return std::clamp((result.presence - kKeepPresence) / (kFullPresence - kKeepPresence), 0.0f,
                    1.0f);
}

// The box of a region's cells, in cells, grown one cell at a time.
struct CellBounds {
  int x0 = std::numeric_limits<int>::max(), y0 = std::numeric_limits<int>::max();
  int x1 = -1, y1 = -1;

  void Add(int x, int y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// The box to look at next: the current one while the landmarks' box stays
// near it, so that the body map does not shift with landmark noise.
PersonBox NextBox(const PersonBox& current, const PersonBox& next) {
  const bool still = std::fabs(next.center_x - current.center_x) < kStillShift * current.side &&
                     std::fabs(next.center_y - current.center_y) < kStillShift * current.side &&
                     std::fabs(next.side - current.side) < kStillResize * current.side;
  return still ? current : next;
}

// The body probability of `result` at the picture point (x, y), nearest map
// sample; 0 outside its box.
float BodyAt(const BodyResult& result, float x, float y) {
  const PersonBox& box = result.box;
  const int n = result.map_size;
  const auto u = static_cast<int>(std::floor((x - box.left()) / box.side * static_cast<float>(n)));
  const auto v = static_cast<int>(std::floor((y - box.top()) / box.side * static_cast<float>(n)));
  if (box.empty() || u < 0 || v < 0 || u >= n || v >= n) return 0;
  return result.body[static_cast<size_t>(v) * n + u];
}

// Intersection over union of two bodies (probability at least one half).
float BodyOverlap(const BodyResult& a, const BodyResult& b) {
  const float x0 = std::min(a.box.left(), b.box.left());
  const float y0 = std::min(a.box.top(), b.box.top());
  const float side = std::max(std::max(a.box.left() + a.box.side, b.box.left() + b.box.side) - x0,
                              std::max(a.box.top() + a.box.side, b.box.top() + b.box.side) - y0);
  int both = 0, either = 0;
  for (int j = 0; j < kOverlapSamples; ++j) {
    for (int i = 0; i < kOverlapSamples; ++i) {
      const float x = x0 + (static_cast<float>(i) + 0.5f) * side / kOverlapSamples;
      const float y = y0 + (static_cast<float>(j) + 0.5f) * side / kOverlapSamples;
      const bool in_a = BodyAt(a, x, y) >= 0.5f, in_b = BodyAt(b, x, y) >= 0.5f;
      both += in_a && in_b;
      either += in_a || in_b;
    }
  }
  return either > 0 ? static_cast<float>(both) / static_cast<float>(either) : 0;
}

// Whether two looks put the nose at one place (see kSameHead).
bool SameHead(const BodyResult& a, const BodyResult& b) {
  const auto shoulders = [](const BodyResult& r) {
    const BodyLandmark& left = r.landmarks[kLeftShoulder];
    const BodyLandmark& right = r.landmarks[kRightShoulder];
    return std::hypot(left.x - right.x, left.y - right.y);
  };
  const BodyLandmark& nose_a = a.landmarks[kNose];
  const BodyLandmark& nose_b = b.landmarks[kNose];
  return std::hypot(nose_a.x - nose_b.x, nose_a.y - nose_b.y) <
         kSameHead * std::max(shoulders(a), shoulders(b));
}

// Whether two boxes look at the same person.
bool SamePerson(const PersonBox& a, const PersonBox& b) {
  const float side = std::min(a.side, b.side);
  return std::hypot(a.center_x - b.center_x, a.center_y - b.center_y) < 0.3f * side &&
         std::max(a.side, b.side) < 1.5f * side;
}

// How far the box a look ran in lies from the box its landmarks ask for:
// the difference of their sides plus the distance of their centres, as a
// share of the side.
float Misfit(const BodyResult& result) {
  const PersonBox& box = result.box;
  const PersonBox& next = result.next_box;
  return (std::fabs(next.side - box.side) +
          std::hypot(next.center_x - box.center_x, next.center_y - box.center_y)) /
         std::max(box.side, 1.0f);
}

// Whether the point (x, y) lies in the box.
bool Holds(const PersonBox& box, float x, float y) {
  return std::fabs(x - box.center_x) < box.side / 2 && std::fabs(y - box.center_y) < box.side / 2;
}

}  // namespace

void BodyTracker::Reset(int width, int height, int map_width, int map_height) {
  width_ = width;
  height_ = height;
  map_width_ = map_width;
  map_height_ = map_height;
  regions_.Reset(map_width, map_height);
  const auto map_cells = static_cast<size_t>(full_->map_size()) * full_->map_size();
  for (Track& track : tracks_) {
    track.live = false;
    track.full = false;
    track.result.body.resize(map_cells);
    // Body maps are smoothed over time as the selfie maps are.
    track.filter.Reset(static_cast<int>(map_cells), kMapSure, kMapDoubtful, -1.0f,
                       kMapDoubtHigh);
  }
  region_boxes_.clear();
  region_boxes_.reserve(kMaxRegions);
  probe_.body.resize(map_cells);
  if (selfie_ != nullptr) {
    const int in_w = selfie_->input_width(), in_h = selfie_->input_height();
    look_placement_.Reserve(width, height, std::max(in_w, in_h));
    look_regions_.Reset(in_w, in_h);
    look_boxes_.clear();
    look_boxes_.reserve(kMaxRegions);
  }
  rejected_cells_.assign(static_cast<size_t>(map_width) * map_height, 0);
  owner_.assign(static_cast<size_t>(map_width) * map_height, kNoOwner);
  queue_.clear();
  queue_.reserve(static_cast<size_t>(map_width) * map_height);
  any_rejected_ = false;
  verdicts_.fill(Verdict{});
  picture_ = 0;
  first_check_ = true;
  since_check_ = 0;
  // The first picture of a sequence is searched at once.
  since_detection_ = kDetectEvery;
  detect_soonest_ = kDetectSoonest;
  fruitless_uncovered_ = 0;
  first_search_ = true;
  next_view_ = 0;
}

int BodyTracker::people() const {
  return static_cast<int>(std::count_if(tracks_.begin(), tracks_.end(),
                                        [](const Track& track) { return track.live; }));
}

const BodyResult* BodyTracker::person(int i) const {
  for (const Track& track : tracks_) {
    if (track.live && i-- == 0) return &track.result;
  }
  return nullptr;
}

bool BodyTracker::Covered(float x, float y) const {
  // A person fills the middle of their box: a third of its width, most of its height.
  for (const Track& track : tracks_) {
    const PersonBox& box = track.box;
    if (track.live && std::fabs(x - box.center_x) < kCoveredWidth * box.side &&
        std::fabs(y - box.center_y) < kCoveredHeight * box.side) {
      return true;
    }
  }
  return false;
}

void BodyTracker::FindRegions(const float* selfie_prob) {
  const int min_cells = std::max(
      1, static_cast<int>(kMinRegionShare * static_cast<float>(map_width_ * map_height_)));
  const float cell_w = static_cast<float>(width_) / static_cast<float>(map_width_);
  const float cell_h = static_cast<float>(height_) / static_cast<float>(map_height_);
  // The 4-connected regions of person cells, with their boxes and the mean
  // of their cells' positions, in picture pixels.
  region_boxes_.clear();
  int cells = 0;
  CellBounds bounds;
  int64_t sum_x = 0, sum_y = 0;
  regions_.Label(
      selfie_prob, kPersonProbability, Connectivity::kFour,
      [&](int cell) {
        ++cells;
        const int cx = cell % map_width_, cy = cell / map_width_;
        sum_x += cx;
        sum_y += cy;
        bounds.Add(cx, cy);
      },
      [&] {
        const auto n = static_cast<float>(cells);
        region_boxes_.push_back(RegionBox{
            static_cast<float>(bounds.x0) * cell_w, static_cast<float>(bounds.y0) * cell_h,
            static_cast<float>(bounds.x1 + 1) * cell_w, static_cast<float>(bounds.y1 + 1) * cell_h,
            (static_cast<float>(sum_x) / n + 0.5f) * cell_w,
            (static_cast<float>(sum_y) / n + 0.5f) * cell_h, cells >= min_cells, false});
        cells = 0;
        bounds = CellBounds{};
        sum_x = sum_y = 0;
        return region_boxes_.size() < region_boxes_.capacity();
      });
}

int BodyTracker::UncoveredRegions() const {
  return static_cast<int>(
      std::count_if(region_boxes_.begin(), region_boxes_.end(), [&](const RegionBox& region) {
        return region.sizeable && !Covered(region.center_x, region.center_y);
      }));
}

int BodyTracker::squares() const {
  const int long_side = std::max(width_, height_);
  const int short_side = std::min(width_, height_);
  // In the whole picture of a wide shot a standing person is small for the detector.
  if (long_side * 5 <= short_side * 6 || short_side < kMinViewSide) return 0;
  return std::min(kMaxSquares, (long_side + short_side - 1) / short_side);
}

int BodyTracker::tile_side() const {
  const int side = static_cast<int>(kTileShare * static_cast<float>(std::min(width_, height_)));
  return side < kMinViewSide ? 0 : side;
}

int BodyTracker::tiles_along(int length) const {
  const int side = tile_side();
  if (side == 0) return 0;
  if (length <= side) return 1;
  return 1 + static_cast<int>(std::ceil(static_cast<float>(length - side) /
                                        (kTileStep * static_cast<float>(side))));
}

int BodyTracker::views() const {
  return 1 + squares() + tiles_along(width_) * tiles_along(height_);
}

void BodyTracker::View(int view, int* x, int* y, int* side_x, int* side_y) const {
  // `count` pieces of `side` spread evenly from one end of `length` to the other.
  const auto spread = [](int index, int count, int side, int length) {
    return count > 1 ? (length - side) * index / (count - 1) : 0;
  };
  *x = *y = 0;
  *side_x = width_;
  *side_y = height_;
  if (view == 0) return;
  if (view <= squares()) {
    const int side = std::min(width_, height_);
    const int at = spread(view - 1, squares(), side, std::max(width_, height_));
    (width_ >= height_ ? *x : *y) = at;
    *side_x = *side_y = side;
    return;
  }
  const int tile = view - 1 - squares();
  const int side = tile_side();
  const int columns = tiles_along(width_), rows = tiles_along(height_);
  *x = spread(tile % columns, columns, side, width_);
  *y = spread(tile / columns, rows, side, height_);
  *side_x = std::min(side, width_);
  *side_y = std::min(side, height_);
}

bool BodyTracker::FindNewPeople(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                                std::string* error) {
  int x, y, w, h;
  View(view, &x, &y, &w, &h);
  if (!detector_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride,
                         w, h, &detections_, error)) {
    return false;
  }
  for (PersonDetection& person : detections_) {
    person.body_box.center_x += static_cast<float>(x);
    person.body_box.center_y += static_cast<float>(y);
  }
  for (const PersonDetection& person : detections_) {
    const PersonBox& box = person.body_box;
    // A followed person: where they are now, or where the detector has
    // shown them before while they are still there (it frames one person
    // alike in one view, and a second look at them would be dropped again;
    // once they have walked off, someone else may stand there).
    const bool known = std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) {
      return t.live && (SamePerson(t.box, box) ||
                        std::any_of(t.found_at.begin(), t.found_at.end(), [&](const PersonBox& b) {
                          return SamePerson(b, box) && Holds(t.box, b.center_x, b.center_y);
                        }));
    });
    if (box.side < kMinBoxSide || known) continue;
    if (!Acquire(src_bgra, src_stride, box, lite, false, error)) return false;
  }
  // The whole picture is the first look's; only closer views add people,
  // while a track is free for them.
  if (view > 0 && selfie_ != nullptr && people() < kMaxPeople) {
    return FindWithSelfie(src_bgra, src_stride, view, lite, error);
  }
  return true;
}

bool BodyTracker::FindWithSelfie(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                                 std::string* error) {
  View(view, &look_x_, &look_y_, &look_width_, &look_height_);
  const int in_w = selfie_->input_width(), in_h = selfie_->input_height();
  look_placement_.Aim(look_x_, look_width_, look_y_, look_height_, InputWindow{0, 0, in_w, in_h});
  look_placement_.Place(src_bgra, src_stride, selfie_->input(), in_w, in_h, Outside::kEdges);
  if (!RunModel(*selfie_, "", error)) return false;
  // The sure person regions, in picture pixels.
  const float* prob = selfie_->output();
  const float cell_w = static_cast<float>(look_width_) / static_cast<float>(in_w);
  const float cell_h = static_cast<float>(look_height_) / static_cast<float>(in_h);
  const float min_cells = kMinLookRegionShare * static_cast<float>(in_w * in_h);
  look_boxes_.clear();
  int cells = 0;
  CellBounds bounds;
  float sum = 0;
  look_regions_.Label(
      prob, kPersonProbability, Connectivity::kFour,
      [&](int cell) {
        ++cells;
        sum += prob[cell];
        bounds.Add(cell % in_w, cell / in_w);
      },
      [&] {
        const auto n = static_cast<float>(cells);
        const bool cut =
            bounds.x0 == 0 || bounds.y0 == 0 || bounds.x1 == in_w - 1 || bounds.y1 == in_h - 1;
        if (n >= min_cells && sum >= kSureLookRegion * n && !cut) {
          const float left = static_cast<float>(look_x_) + static_cast<float>(bounds.x0) * cell_w;
          const float top = static_cast<float>(look_y_) + static_cast<float>(bounds.y0) * cell_h;
          const float right =
              static_cast<float>(look_x_) + static_cast<float>(bounds.x1 + 1) * cell_w;
          const float bottom =
              static_cast<float>(look_y_) + static_cast<float>(bounds.y1 + 1) * cell_h;
          look_boxes_.push_back(RegionBox{left, top, right, bottom, (left + right) / 2,
                                          (top + bottom) / 2, true, false});
        }
        cells = 0;
        bounds = CellBounds{};
        sum = 0;
        return look_boxes_.size() < look_boxes_.capacity();
      });
  for (const RegionBox& region : look_boxes_) {
    if (Covered(region.center_x, region.center_y)) continue;
    const PersonBox box = BoxAround(region.x0, region.y0, region.x1 - region.x0,
                                    region.y1 - region.y0, kRegionPadding);
    if (box.side < kMinBoxSide) continue;
    if (!Acquire(src_bgra, src_stride, box, lite, true, error)) return false;
  }
  return true;
}

float BodyTracker::SelfieAgreement(const BodyResult& result) const {
  const int in_w = selfie_->input_width(), in_h = selfie_->input_height();
  const float* prob = selfie_->output();
  const float cell_w = static_cast<float>(look_width_) / static_cast<float>(in_w);
  const float cell_h = static_cast<float>(look_height_) / static_cast<float>(in_h);
  const PersonBox& box = result.box;
  const int n = result.map_size;
  int body = 0, both = 0;
  for (int v = 0; v < n; ++v) {
    for (int u = 0; u < n; ++u) {
      if (result.body[static_cast<size_t>(v) * n + u] < 0.5f) continue;
      const float x =
          box.left() + (static_cast<float>(u) + 0.5f) * box.side / static_cast<float>(n);
      const float y = box.top() + (static_cast<float>(v) + 0.5f) * box.side / static_cast<float>(n);
      if (x < 0 || y < 0 || x >= static_cast<float>(width_) || y >= static_cast<float>(height_)) {
        continue;
      }
      ++body;
      const auto cx = static_cast<int>(std::floor((x - static_cast<float>(look_x_)) / cell_w));
      const auto cy = static_cast<int>(std::floor((y - static_cast<float>(look_y_)) / cell_h));
      if (cx >= 0 && cy >= 0 && cx < in_w && cy < in_h &&
          prob[static_cast<size_t>(cy) * in_w + cx] >= 0.5f) {
        ++both;
      }
    }
  }
  return body > 0 ? static_cast<float>(both) / static_cast<float>(body) : 0;
}

bool BodyTracker::Look(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
                       BodyResult* result, bool* doubted, std::string* error) {
  *doubted = false;
  if (lite) {
    if (!lite_->Run(src_bgra, src_stride, width_, height_, box, result, error)) return false;
    if (result->presence >= kKeepPresence) return true;
    *doubted = true;
  }
  return full_->Run(src_bgra, src_stride, width_, height_, box, result, error);
}

bool BodyTracker::Acquire(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
                          bool confirm, std::string* error) {
  const auto free_track =
      std::find_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return !t.live; });
  if (free_track == tracks_.end()) return true;
  bool doubted = false;
  if (!Look(src_bgra, src_stride, box, lite, &free_track->result, &doubted, error)) return false;
  if (free_track->result.presence < kKeepPresence) return true;
  // A second look where the landmarks put the body: the first box is rougher.
  const PersonBox refined = free_track->result.next_box;
  bool doubted_again = false;
  if (!Look(src_bgra, src_stride, refined, lite && !doubted, &free_track->result,
            &doubted_again, error)) {
    return false;
  }
  if (free_track->result.presence < kAcquirePresence) return true;
  if (confirm && (free_track->result.presence < kSurePresence ||
                  Gate(free_track->result, width_, height_) <= 0 ||
                  SelfieAgreement(free_track->result) < kSelfieAgreement)) {
    return true;
  }
  free_track->live = true;
  free_track->full = doubted || doubted_again;
  free_track->box = NextBox(refined, free_track->result.next_box);
  free_track->filter.Restart();
  free_track->gate = Gate(free_track->result, width_, height_);
  free_track->unseen = 0;
  free_track->found_at = {box, PersonBox{}};
  // A second track on a followed person (found again in a box of another
  // size) goes at once, so that its slot is free for the next detection.
  DropDuplicates();
  return true;
}

bool BodyTracker::LookAtRegion(const uint8_t* src_bgra, int src_stride, const RegionBox& region,
                               bool lite, bool* person, std::string* error) {
  // The body model in a box around the region.
  const PersonBox box = BoxAround(region.x0, region.y0, region.x1 - region.x0,
                                  region.y1 - region.y0, kRegionPadding);
  bool doubted = false;
  if (!Look(src_bgra, src_stride, box, lite, &probe_, &doubted, error)) return false;
  *person = probe_.presence >= kKeepPresence;
  if (*person) return true;
  // The detector in a square around the region, twice its long side (a head
  // and shoulders cut by the picture's edge is no whole body for the body
  // model in that box, but a person for the detector).
  const float side = std::clamp(2 * std::max(region.x1 - region.x0, region.y1 - region.y0),
                                static_cast<float>(std::min(kMinViewSide, std::min(width_, height_))),
                                static_cast<float>(std::min(width_, height_)));
  const int x = std::clamp(static_cast<int>((region.x0 + region.x1 - side) / 2), 0,
                           width_ - static_cast<int>(side));
  const int y = std::clamp(static_cast<int>((region.y0 + region.y1 - side) / 2), 0,
                           height_ - static_cast<int>(side));
  const int n = static_cast<int>(side);
  if (!detector_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride,
                         n, n, &detections_, error)) {
    return false;
  }
  // A person whose body box holds the region's centre: the region is part of them.
  const float cx = (region.x0 + region.x1) / 2 - static_cast<float>(x);
  const float cy = (region.y0 + region.y1) / 2 - static_cast<float>(y);
  *person |= std::any_of(detections_.begin(), detections_.end(), [&](const PersonDetection& found) {
    return Holds(found.body_box, cx, cy);
  });
  return true;
}

bool BodyTracker::CheckRegions(const uint8_t* src_bgra, int src_stride, float* selfie_prob,
                               bool lite, std::string* error) {
  ++picture_;
  // Each sizeable region no followed person covers: dropped while an earlier
  // look found nobody there, else looked at, within the budget of looks.
  ++since_check_;
  int looks = first_check_ ? kMaxChecksFirst : since_check_ >= kCheckEvery ? 1 : 0;
  first_check_ = false;
  bool any_rejected = false;
  for (RegionBox& region : region_boxes_) {
    // A region cut by the picture's edge may be the part of a person that is
    // in view (a shoulder, a sleeve), where neither model can tell: it stays.
    const bool cut = region.x0 <= 0 || region.y0 <= 0 ||
                     region.x1 >= static_cast<float>(width_) - 1 ||
                     region.y1 >= static_cast<float>(height_) - 1;
    if (!region.sizeable || cut) continue;
    if (Covered(region.center_x, region.center_y)) continue;
    const float cx = (region.x0 + region.x1) / 2, cy = (region.y0 + region.y1) / 2;
    // The verdicts that hold for the region; a person found there outweighs
    // nobody found in a part of it.
    bool judged = false, person_seen = false;
    for (const Verdict& r : verdicts_) {
      if (r.until > picture_ && r.x0 <= cx && cx < r.x1 && r.y0 <= cy && cy < r.y1 &&
          region.x1 - region.x0 <= kRejectedGrowth * (r.x1 - r.x0) &&
          region.y1 - region.y0 <= kRejectedGrowth * (r.y1 - r.y0)) {
        judged = true;
        person_seen |= r.person;
      }
    }
    if (judged) {
      region.rejected = !person_seen;
      any_rejected |= region.rejected;
      continue;
    }
    if (looks == 0) continue;
    --looks;
    since_check_ = 0;
    bool person;
    if (!LookAtRegion(src_bgra, src_stride, region, lite, &person, error)) return false;
    // Remembered for a while, in the slot that expires first.
    Verdict& slot = *std::min_element(
        verdicts_.begin(), verdicts_.end(),
        [](const Verdict& a, const Verdict& b) { return a.until < b.until; });
    slot = Verdict{region.x0, region.y0, region.x1, region.y1, picture_ + kVerdictPictures,
                   person};
    region.rejected = !person;
    any_rejected |= region.rejected;
  }
  // The rejected regions leave the map, and are remembered cell by cell for the grid.
  if (any_rejected_) std::fill(rejected_cells_.begin(), rejected_cells_.end(), uint8_t{0});
  any_rejected_ = any_rejected;
  if (!any_rejected) return true;
  const int n = map_width_ * map_height_;
  // With their half-sure rims: each cell of at least kRimProbability
  // belongs to the person region nearest to it through such cells (a
  // breadth-first search from all of them at once), so that the soft
  // outline of a person beside a rejected region stays.
  owner_.assign(owner_.size(), kNoOwner);
  size_t head = 0;
  queue_.clear();
  for (int cell = 0; cell < n; ++cell) {
    if (selfie_prob[cell] < kPersonProbability) continue;
    const int region = regions_.region(cell);
    const bool gone = region >= 0 && static_cast<size_t>(region) < region_boxes_.size() &&
                      region_boxes_[static_cast<size_t>(region)].rejected;
    owner_[static_cast<size_t>(cell)] = gone ? kGone : kKept;
    queue_.push_back(cell);
  }
  const auto claim = [&](int from, int to) {
    if (owner_[static_cast<size_t>(to)] == kNoOwner && selfie_prob[to] >= kRimProbability) {
      owner_[static_cast<size_t>(to)] = owner_[static_cast<size_t>(from)];
      queue_.push_back(to);
    }
  };
  while (head < queue_.size()) {
    const int cell = queue_[head++];
    const int cx = cell % map_width_, cy = cell / map_width_;
    if (cx > 0) claim(cell, cell - 1);
    if (cx + 1 < map_width_) claim(cell, cell + 1);
    if (cy > 0) claim(cell, cell - map_width_);
    if (cy + 1 < map_height_) claim(cell, cell + map_width_);
  }
  for (int cell = 0; cell < n; ++cell) {
    if (owner_[static_cast<size_t>(cell)] != kGone) continue;
    rejected_cells_[static_cast<size_t>(cell)] = 1;
    selfie_prob[cell] = 0;
  }
  return true;
}

bool BodyTracker::Follow(const uint8_t* src_bgra, int src_stride, int width, int height,
                         float* selfie_prob, int map_width, int map_height,
                         std::string* error) {
  if (detector_ == nullptr) {
    Status status = BodySegmenter::Create(BodyModel::kFull, &full_);
    if (status.ok()) status = BodySegmenter::Create(BodyModel::kLite, &lite_);
    if (status.ok()) status = PersonDetector::Create(&detector_);
    if (!status.ok()) {
      *error = status.message();
      return false;
    }
    PersonDetector::reserve_people(&detections_);
    width_ = 0;
  }
  if (width != width_ || height != height_ || map_width != map_width_ ||
      map_height != map_height_) {
    Reset(width, height, map_width, map_height);
  }
  // One person gets the full model; several share the budget with the lite
  // one, unless it has doubted them: it loses people that the full model is
  // sure of (presence 0.17 against 1.00 for a man in black beside a woman).
  const bool lite = people() > 1;
  // The people followed so far, where their landmarks put them: at most
  // kLooksPerPicture of them, those looked at longest ago first, so that
  // three people cost two looks a picture; the others keep their last map.
  std::array<Track*, kMaxPeople> looks{};
  int due_count = 0;
  for (Track& track : tracks_) {
    if (!track.live) continue;
    ++track.unseen;
    // A person shown without legs (head and torso: the selfie passes' case)
    // adds nothing, so the body model only checks on them now and then.
    if (track.gate == 0 && track.unseen < kIdleEvery) continue;
    looks[static_cast<size_t>(due_count++)] = &track;
  }
  // An insertion sort: a few entries, no allocation, ties in track order.
  for (int i = 1; i < due_count; ++i) {
    for (int j = i; j > 0 && looks[static_cast<size_t>(j)]->unseen >
                                 looks[static_cast<size_t>(j - 1)]->unseen;
         --j) {
      std::swap(looks[static_cast<size_t>(j)], looks[static_cast<size_t>(j - 1)]);
    }
  }
  // The detector's round costs about one body look: on the picture it is
  // due by the clock, several people share one look fewer, so that picture
  // keeps to the others' time (the one left out is looked at first next).
  const bool detection_next = since_detection_ + 1 >= kDetectEvery && people() < kMaxPeople;
  const int budget = kLooksPerPicture - (detection_next && due_count > 1 ? 1 : 0);
  for (int i = 0; i < std::min(due_count, budget); ++i) {
    Track& track = *looks[static_cast<size_t>(i)];
    track.unseen = 0;
    bool doubted = false;
    if (!Look(src_bgra, src_stride, track.box, lite && !track.full, &track.result, &doubted,
              error)) {
      return false;
    }
    track.live = track.result.presence >= kDropPresence;
    track.full |= doubted && track.result.presence >= kKeepPresence;
    // The gate rises at once and falls over a few pictures.
    const float gate = Gate(track.result, width_, height_);
    track.gate = std::max(gate, track.gate + kGateStep * (gate - track.gate));
    if (track.gate < kGateOff) track.gate = 0;
    track.filter.Apply(track.result.body.data());
  }
  DropDuplicates();
  for (Track& track : tracks_) {
    if (!track.live) continue;
    const PersonBox next = NextBox(track.box, track.result.next_box);
    // A map over another box does not continue the history.
    if (next.center_x != track.box.center_x || next.center_y != track.box.center_y ||
        next.side != track.box.side) {
      track.filter.Restart();
    }
    track.box = next;
  }
  // The detector looks for people now and then, sooner when the selfie map
  // shows someone no track covers, or when nobody is followed.
  FindRegions(selfie_prob);
  ++since_detection_;
  const int uncovered = UncoveredRegions();
  // More uncovered regions than at the last fruitless run: someone
  // may have come, so the wait is short again.
  if (uncovered > fruitless_uncovered_) detect_soonest_ = kDetectSoonest;
  const bool early = since_detection_ >= kDetectSoonest &&
                     (people() == 0 || (uncovered > 0 && since_detection_ >= detect_soonest_));
  const bool due = since_detection_ >= kDetectEvery || early;
  if (due && people() < kMaxPeople) {
    const int people_before = people();
    since_detection_ = 0;
    // The first picture of a sequence is searched in every view, later ones
    // in one view at a time, in turn.
    const int first = first_search_ ? 0 : next_view_;
    const int last = first_search_ ? views() : next_view_ + 1;
    for (int view = first; view < last; ++view) {
      if (!FindNewPeople(src_bgra, src_stride, view, lite, error)) return false;
    }
    next_view_ = first_search_ ? 0 : (next_view_ + 1) % views();
    first_search_ = false;
    if (people() > people_before) {
      detect_soonest_ = kDetectSoonest;
    } else if (uncovered > 0 && people() > 0) {
      detect_soonest_ = std::min(2 * detect_soonest_, kDetectEvery);
      fruitless_uncovered_ = uncovered;
    }
  }
  DropDuplicates();
  return CheckRegions(src_bgra, src_stride, selfie_prob, lite, error);
}

void BodyTracker::DropDuplicates() {
  // Two tracks on one person (converged, or one found again in a box of
  // another size): their boxes match, their noses meet, or their bodies
  // mostly overlap. The one that sees a whole body stays, else the more
  // sure one, else the one whose box fits its landmarks best.
  const auto same = [](const Track& a, const Track& b) {
    return SamePerson(a.result.next_box, b.result.next_box) || SameHead(a.result, b.result) ||
           BodyOverlap(a.result, b.result) > kSameBody;
  };
  const auto better = [](const Track& a, const Track& b) {
    if ((a.gate > 0) != (b.gate > 0)) return a.gate > 0;
    if (std::fabs(a.result.presence - b.result.presence) > kSurer) {
      return a.result.presence > b.result.presence;
    }
    return Misfit(a.result) <= Misfit(b.result);
  };
  for (Track& a : tracks_) {
    for (Track& b : tracks_) {
      if (&a == &b || !a.live || !b.live || !same(a, b)) continue;
      Track& keep = better(a, b) ? a : b;
      Track& drop = &keep == &a ? b : a;
      drop.live = false;
      // Where the detector found the one dropped, it finds the one kept.
      keep.found_at[1] = drop.found_at[0];
    }
  }
}

bool BodyTracker::Explains(float x, float y, float width, float height) const {
  // The share of the rectangle inside a whole body's box.
  const float area = width * height;
  for (const Track& track : tracks_) {
    if (!track.live || track.gate <= 0) continue;
    const PersonBox& box = track.result.box;
    const float w = std::min(x + width, box.left() + box.side) - std::max(x, box.left());
    const float h = std::min(y + height, box.top() + box.side) - std::max(y, box.top());
    if (w > 0 && h > 0 && w * h >= kExplainedShare * area) return true;
  }
  return false;
}

int BodyTracker::HeadsAndShoulders(std::array<Rect, kMaxPeople>* heads) const {
  int count = 0;
  for (const Track& track : tracks_) {
    if (!track.live || track.gate > 0) continue;
    float x0 = static_cast<float>(width_), y0 = static_cast<float>(height_), x1 = 0, y1 = 0;
    for (const BodyLandmark& point : track.result.landmarks) {
      if (point.visibility < kLandmarkVisible) continue;
      x0 = std::min(x0, point.x);
      y0 = std::min(y0, point.y);
      x1 = std::max(x1, point.x);
      y1 = std::max(y1, point.y);
    }
    if (x1 <= x0 || y1 <= y0) continue;
    // The landmarks mark joints: the head reaches above the eyes, and the
    // torso below the shoulders by about the head-to-shoulder height.
    const float grow = kHeadGrowth * (y1 - y0);
    x0 = std::max(0.0f, x0 - grow);
    x1 = std::min(static_cast<float>(width_), x1 + grow);
    y0 = std::max(0.0f, y0 - grow);
    y1 = std::min(static_cast<float>(height_), y1 + (y1 - y0));
    if (x1 <= x0 || y1 <= y0) continue;
    (*heads)[static_cast<size_t>(count++)] =
        Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
             static_cast<int>(y1 - y0)};
  }
  return count;
}

void BodyTracker::Merge(float* dst_prob, int dst_width, int dst_height) const {
  // Regions where a look found nobody, on the grid: what a closer selfie
  // look added there goes too.
  if (any_rejected_) {
    for (int v = 0; v < dst_height; ++v) {
      const uint8_t* row = rejected_cells_.data() +
                           static_cast<size_t>(v * map_height_ / dst_height) * map_width_;
      float* dst = dst_prob + static_cast<ptrdiff_t>(v) * dst_width;
      for (int u = 0; u < dst_width; ++u) {
        if (row[u * map_width_ / dst_width] != 0) dst[u] = 0;
      }
    }
  }
  // First what each body model calls background in its box goes, then
  // every body is raised, so that a person standing in another's box stays.
  for (const Track& track : tracks_) {
    if (track.live && track.gate > 0) {
      CapToBody(track.result, track.gate, kBackgroundBelow, kBodyAbove, width_, height_,
                dst_prob, dst_width, dst_height);
    }
  }
  Raise(dst_prob, dst_width, dst_height);
}

void BodyTracker::Raise(float* dst_prob, int dst_width, int dst_height) const {
  for (const Track& track : tracks_) {
    if (track.live && track.gate > 0) {
      MergeBody(track.result, track.gate, kBodyFloor, width_, height_, dst_prob, dst_width,
                dst_height);
    }
  }
}

}  // namespace orvane::engine
