#pragma once

// Looks for evidence of a person in a region of the selfie map: the sweep,
// the people the multi-person keypoint model finds in the whole picture
// (one run serves all regions of a picture, and the body tracker's search
// for people to follow); and a closer look, the body model in boxes padded
// alike around the region, then the face detector in a square at the
// region's top, where a head and shoulders' face is.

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
  // The keypoint model's input: kSweepLongSide on its long side (or the
  // picture's own, when shorter), the short side of the picture's shape,
  // both rounded up to the model's step. At 384 x 288
  // the model finds 42 of the 50 people of the street scene's frames (40 to
  // 110 px tall in 768 x 576) at kCandidateScore, 28 of them at 256 x 192;
  // at 512 x 384, 43 at about twice the cost (54 against 30 ms).
  static constexpr int kSweepLongSide = 384;
  // The sweep keeps people scoring at least kCandidateScore (candidates for
  // closer looks); those scoring kSweepScore are people. At the picture's
  // shape the 39 person-free photos of the quality tests score at most 0.19
  // (a butterfly); 42 of the street's 50 people 0.15 to 0.48, 35 of them at
  // least 0.2. Letterboxed into an input of another shape the butterfly
  // scored 0.31, and at 256 x 256 a water splash 0.21.
  static constexpr float kCandidateScore = 0.15f;
  static constexpr float kSweepScore = 0.2f;

  // Builds the probe's face detector into *probe, which looks with `body`
  // too (it must outlive the probe); null there on failure. The keypoint
  // model is built by Restart. Allocates.
  static Status Create(BodySegmenter* body, std::unique_ptr<PersonProbe>* probe);

  // Starts a new sequence of width x height pictures: the next sweep runs
  // afresh, whatever its picture's number. Builds the keypoint model when
  // the input this shape needs changed. Allocates.
  Status Restart(int width, int height);

  // The people scoring kCandidateScore whom the keypoint model finds in
  // picture `picture` of the sequence (a BGRA picture of the size given to
  // Restart, rows src_stride bytes apart), best first, into *people; the
  // model runs on the first call of a picture. False with *error set when
  // the model fails.
  bool People(int64_t picture, const uint8_t* src_bgra, int src_stride,
              std::span<const KeypointPerson>* people, std::string* error);

  // Whether a person scoring kSweepScore whom the keypoint model finds in
  // picture `picture` of the sequence (as for People) holds the centre of
  // `region`, into *person. False with *error set when the model fails.
  bool Sweep(int64_t picture, const uint8_t* src_bgra, int src_stride, const RegionBox& region,
             bool* person, std::string* error);

  // Whether the body model, or else the face detector, finds a person in
  // `region` of the picture, into *person. False with *error set when a
  // model fails.
  bool Look(const uint8_t* src_bgra, int src_stride, int width, int height, const RegionBox& region,
            bool* person, std::string* error);

  // Whether the body model finds a person in every box around `region`,
  // into *person.
  bool BodyFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                 const RegionBox& region, bool* person, std::string* error);

 private:
  PersonProbe(BodySegmenter* body, std::unique_ptr<FaceDetector> faces);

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
  int width_ = 0;                       // the sequence's picture size
  int height_ = 0;
  int64_t swept_ = 0;  // the picture of the last sweep; 0: none
  std::vector<FaceDetection> found_faces_;
};

}  // namespace orvane::engine
