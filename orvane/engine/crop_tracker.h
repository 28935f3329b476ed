#pragma once

#include <vector>

namespace orvane::engine {

// A rectangle of picture pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

// Chooses the part of the picture that a second, closer look at the people
// should cover: their bounding box, padded. The crop keeps still while the
// people stay well inside it; it follows them at once when they step out,
// but shrinks or goes away only when it has been too large or empty for a
// while. So noise in the first look does not shift the second one from
// picture to picture.
class CropTracker {
 public:
  // Starts afresh for pictures of this size, seen through probability maps
  // of map_width x map_height.
  void Reset(int picture_width, int picture_height, int map_width, int map_height);

  // Follows the people in prob, a probability map (rows back to back)
  // stretched over the whole picture. Returns true when the crop changed.
  bool Update(const float* prob);

  // The current crop; empty when there is nobody, or when the people fill so
  // much of the picture that a closer look would gain nothing.
  const Rect& crop() const { return crop_; }

 private:
  // Finds the people cells of prob, sets the bounding box (in cells) of
  // those that belong to a sizeable region; false when there are none.
  bool FindPeople(const float* prob, int* min_x, int* min_y, int* max_x, int* max_y);

  // Counts a picture in which the crop is larger than needed or empty;
  // after enough in a row, the crop becomes `replacement`.
  void GiveUpLater(const Rect& replacement);

  int picture_width_ = 0;
  int picture_height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  std::vector<int> region_;    // region number of each person cell, -1 elsewhere
  std::vector<int> pending_;   // cells still to visit while a region is flooded
  std::vector<int> sizes_;     // cells per region
  Rect crop_;
  int stale_ = 0;  // pictures in a row that the crop has been too large or empty
};

}  // namespace orvane::engine
