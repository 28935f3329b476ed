#pragma once

#include <array>
#include <span>
#include <vector>

#include "orvane/engine/image/regions.h"

namespace orvane::engine {

// A rectangle of picture pixels. A crop may reach past the picture's edges,
// where the closer look sees the picture's edge pixels repeated.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

// Most crops looked at per picture: people beyond that share crops.
inline constexpr int kMaxCrops = 3;
// Most hints taken per picture; further ones are ignored.
inline constexpr int kMaxHints = 3;

// Chooses the parts of the picture that closer looks at the people should
// cover: one crop per person or close group, of the network's aspect around
// them, padded, so that the network sees them large and undistorted. A crop
// keeps still while its people stay well inside it; it follows them at once
// when they step out, but shrinks or goes away only when it has been too
// large or empty for a while. So noise in the first look does not shift the
// closer ones from picture to picture.
class CropTracker {
 public:
  // Starts afresh for pictures of this size, seen through probability maps
  // of map_width x map_height, with crops of crop_aspect (width / height).
  void Reset(int picture_width, int picture_height, int map_width, int map_height,
             double crop_aspect = 1.0);

  // Follows the people in prob, a probability map (rows back to back)
  // stretched over the whole picture, and the people at `hints` (picture
  // rectangles where someone else found a person). Returns a bit per crop
  // slot whose crop changed.
  unsigned Update(const float* prob, std::span<const Rect> hints = {});

  // The crop slots; an empty crop is an unused slot.
  const std::array<Rect, kMaxCrops>& crops() const { return crops_; }

 private:
  // A group of people: their box in picture pixels and their cell count.
  struct Group {
    double x0, y0, x1, y1;
    int cells;
  };

  // Numbers the person regions of prob and gathers the sizeable ones, and
  // the hints, into at most kMaxCrops groups (into groups_).
  void FindGroups(const float* prob, std::span<const Rect> hints);

  // The crop to start for a group, and what a kept crop must still hold.
  Rect FreshCrop(const Group& group) const;
  Rect Needed(const Group& group) const;

  int picture_width_ = 0;
  int picture_height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  double crop_aspect_ = 1.0;
  RegionLabeller regions_;     // of person cells
  std::vector<Group> groups_;  // regions, then the groups made of them
  std::array<Rect, kMaxCrops> crops_{};
  std::array<int, kMaxCrops> stale_{};  // pictures in a row a crop has been too large or empty
};

}  // namespace orvane::engine
