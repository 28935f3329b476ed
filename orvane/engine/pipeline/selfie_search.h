#pragma once

// The selfie network's look at one of the detector's views, for the people
// the detector misses (a face in shadow or turned away): its sure person
// regions that no edge of the view cuts are candidates for the body model.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/image/regions.h"
#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/pipeline/person_evidence.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

class SelfieSearch {
 public:
  // Prepares for pictures of width x height and a network input of
  // input_width x input_height cells. Allocates.
  void Reset(int width, int height, int input_width, int input_height);

  // Runs `network` on the view (x, y, view_width, view_height) of a BGRA
  // picture (rows src_stride bytes apart) and gathers the candidates.
  bool Look(const uint8_t* src_bgra, int src_stride, int x, int y, int view_width,
            int view_height, Network& network, std::string* error);

  // The last Look's candidate regions, in picture pixels.
  std::span<const RegionBox> candidates() const { return boxes_; }

  // The share of the body of `result` (probability at least one half, in
  // the picture) that the last Look also sees; `network` is the one it ran.
  float Agreement(const BodyResult& result, const Network& network) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int x_ = 0, y_ = 0, view_width_ = 0, view_height_ = 0;  // the last Look's view
  InputPlacement placement_;
  RegionLabeller regions_;
  std::vector<RegionBox> boxes_;
};

}  // namespace orvane::engine
