#pragma once

// Finds whole people in a picture with the pose package's person detector:
// the picture letterboxed to 224x224, 2254 anchors each giving a score, a box
// and alignment points, decoded and merged by weighted non-maximum suppression.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/models/model_io.h"
#include "orvane/engine/models/pose_box.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

struct PersonDetection {
  float score = 0;  // probability of a person
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the detector's box in picture pixels
  PersonBox body_box;  // the box the body model should look at: from the alignment points
};

class PersonDetector {
 public:
  static constexpr int kMaxPeople = 8;

  // Builds the detector's network into *detector; null there on failure.
  static Status Create(std::unique_ptr<PersonDetector>* detector);

  // Finds up to kMaxPeople people in a BGRA picture (rows src_stride bytes
  // apart), most confident first, into *people (its capacity is reserved at
  // creation, so a vector from reserve_people() is filled without allocating).
  bool Detect(const uint8_t* src_bgra, int src_stride, int width, int height,
              std::vector<PersonDetection>* people, std::string* error);

  // Reserves room for a result vector.
  static void reserve_people(std::vector<PersonDetection>* people) {
    people->reserve(kMaxPeople);
  }

 private:
  explicit PersonDetector(std::unique_ptr<Network> network);

  struct Candidate {
    float score;
    float box[4];        // x0, y0, x1, y1, normalised to the input
    float keypoints[4];  // hips' centre x, y; scale point x, y
  };

  std::unique_ptr<Network> network_;
  std::vector<float> anchor_x_, anchor_y_;  // anchor centres, normalised
  std::vector<Candidate> candidates_;
  InputPlacement placement_;
};

}  // namespace orvane::engine
