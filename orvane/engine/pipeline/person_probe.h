#pragma once

// Looks for evidence of a person in a region of the selfie map: the sweep,
// the people the multi-person keypoint model finds in the whole picture
// (one run serves all regions of a picture); and a closer look, the body
// model in boxes padded alike around the region, then the face detector in
// a square at the region's top, where a head and shoulders' face is.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/face_detector.h"
#include "orvane/engine/models/multi_person_detector.h"
#include "orvane/engine/pipeline/person_evidence.h"

namespace orvane::engine {

class PersonProbe {
 public:
  // The keypoint model's input: a square the picture is letterboxed into.
  static constexpr int kSweepSide = 256;

  // Builds the probe's own models (the keypoint model and the face
  // detector) into *probe, which looks with `body` too (it must outlive the
  // probe); null there on failure. Allocates.
  static Status Create(BodySegmenter* body, std::unique_ptr<PersonProbe>* probe);

  // Starts a new sequence: the next sweep runs afresh, whatever its
  // picture's number.
  void Restart() { swept_ = 0; }

  // The people the keypoint model finds in picture `picture` of a sequence
  // (a BGRA picture of width x height, rows src_stride bytes apart), into
  // *people; the model runs on the first call of a picture. False with
  // *error set when the model fails.
  bool People(int64_t picture, const uint8_t* src_bgra, int src_stride, int width, int height,
              std::span<const KeypointPerson>* people, std::string* error);

  // Whether a person the keypoint model finds in picture `picture` of a
  // sequence (a BGRA picture of width x height, rows src_stride bytes apart)
  // holds the centre of `region`, into *person; the model runs on the first
  // call of a picture. False with *error set when the model fails.
  bool Sweep(int64_t picture, const uint8_t* src_bgra, int src_stride, int width, int height,
             const RegionBox& region, bool* person, std::string* error);

  // Whether the body model, or else the face detector, finds a person in
  // `region` of the picture, into *person. False with *error set when a
  // model fails.
  bool Look(const uint8_t* src_bgra, int src_stride, int width, int height,
            const RegionBox& region, bool* person, std::string* error);

  // Whether the body model finds a person in every box around `region`,
  // into *person.
  bool BodyFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                 const RegionBox& region, bool* person, std::string* error);

 private:
  PersonProbe(BodySegmenter* body, std::unique_ptr<MultiPersonDetector> sweeper,
              std::unique_ptr<FaceDetector> faces);

  // Whether a face in the square of side n at (x, y) meets the box (x0, y0)
  // to (x1, y1), into *person.
  bool FaceIn(const uint8_t* src_bgra, int src_stride, int x, int y, int n, float x0, float y0,
              float x1, float y1, bool* person, std::string* error);
  // Whether a face is in the square at the region's top, into *person.
  bool FaceFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                 const RegionBox& region, bool* person, std::string* error);

  BodySegmenter* body_;
  std::unique_ptr<MultiPersonDetector> sweeper_;
  std::unique_ptr<FaceDetector> faces_;
  BodyResult result_;
  std::vector<KeypointPerson> people_;  // the last sweep's
  int64_t swept_ = 0;                   // the picture of the last sweep; 0: none
  std::vector<FaceDetection> found_faces_;
};

}  // namespace orvane::engine
