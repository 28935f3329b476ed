#pragma once

// A look for evidence of a person in a region of the selfie map: the body
// model in boxes padded alike around the region; and, unless it finds a
// person in all of them, the person detector in a square around the region.

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/person_detector.h"
#include "orvane/engine/pipeline/person_evidence.h"

namespace orvane::engine {

class PersonProbe {
 public:
  // Looks with `body` and `detector`, which must outlive the probe. Allocates.
  PersonProbe(BodySegmenter* body, PersonDetector* detector);

  // Whether a person is in `region` of a BGRA picture of width x height
  // (rows src_stride bytes apart), into *person. False with *error set when
  // a model fails.
  bool Look(const uint8_t* src_bgra, int src_stride, int width, int height,
            const RegionBox& region, bool* person, std::string* error);

 private:
  // Runs the detector in a square of about `side` around the region (at its
  // top when at_top), and whether a sure person there is part of the region,
  // into *person.
  bool DetectAround(const uint8_t* src_bgra, int src_stride, int width, int height,
                    const RegionBox& region, float side, bool at_top, bool* person,
                    std::string* error);

  BodySegmenter* body_;
  PersonDetector* detector_;
  BodyResult result_;
  std::vector<PersonDetection> detections_;
};

}  // namespace orvane::engine
