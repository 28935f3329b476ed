#pragma once

// Finds faces in a picture with the face detection package's detectors: the
// picture letterboxed to the model's square input, each anchor giving a score,
// a box and 6 face points, decoded and merged by weighted non-maximum
// suppression. The short-range model (128x128) sees faces within about 2 m;
// the full-range one (192x192, a third of the speed) about 5 m, and small ones.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/models/model_io.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

struct FaceDetection {
  static constexpr int kPoints = 6;
  float score = 0;                       // probability of a face
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the face's box in picture pixels
  // In picture pixels, x then y: right eye, left eye, nose tip, mouth centre,
  // right ear, left ear (the person's own right and left).
  float points[2 * kPoints] = {};
};

enum class FaceRange { kShort, kFull };

class FaceDetector {
 public:
  static constexpr int kMaxFaces = 8;
  // Score floors, measured on tests/engine/face_detector_test.cc's pictures:
  // the highest person-free score and the lowest face, each model. Short
  // range: 0.60 (an orange) against 0.74 (a face filling a square view of a
  // head-and-shoulders composite); full range: 0.34 (a house front) against
  // 0.77 (the photographer, a face 33 px wide and a face in a composite).
  // Each floor sits between, nearer the faces for the short model, whose
  // fruit scores are high.
  static constexpr float kShortRangeMinScore = 0.7f;
  static constexpr float kFullRangeMinScore = 0.6f;
  static constexpr float MinScore(FaceRange range) {
    return range == FaceRange::kShort ? kShortRangeMinScore : kFullRangeMinScore;
  }

  // Builds the detector of the embedded model of `range` into *detector; null
  // there on failure.
  static Status Create(FaceRange range, std::unique_ptr<FaceDetector>* detector);
  // Builds a detector from the bytes of either face model (which must outlive
  // it); its anchors follow from the model's input size and anchor count.
  static Status Create(std::span<const uint8_t> model, std::unique_ptr<FaceDetector>* detector);

  // Finds up to kMaxFaces faces scoring at least min_score in a BGRA picture
  // (rows src_stride bytes apart), most confident first, into *faces (a
  // vector from reserve_faces() is filled without allocating).
  bool Detect(const uint8_t* src_bgra, int src_stride, int width, int height, float min_score,
              std::vector<FaceDetection>* faces, std::string* error);

  // The model's square input side, in cells.
  int input_size() const { return input_size_; }

  // Reserves room for a result vector.
  static void reserve_faces(std::vector<FaceDetection>* faces) { faces->reserve(kMaxFaces); }

 private:
  FaceDetector(std::unique_ptr<Network> network, int input_size, int anchors);

  struct Candidate {
    float score;
    float box[4];                              // x0, y0, x1, y1, normalised to the input
    float points[2 * FaceDetection::kPoints];  // x, y, normalised to the input
  };

  std::unique_ptr<Network> network_;
  int input_size_;
  int anchors_;
  std::vector<float> anchor_x_, anchor_y_;  // anchor centres, normalised
  std::vector<Candidate> candidates_;
  InputPlacement placement_;
};

}  // namespace orvane::engine
