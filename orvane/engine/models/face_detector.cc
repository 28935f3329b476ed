#include "orvane/engine/models/face_detector.h"

#include <algorithm>
#include <cmath>

#include "orvane/engine/limits.h"
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/models/pose_box.h"

namespace orvane::engine {

namespace {

constexpr int kValuesPerAnchor = 4 + 2 * FaceDetection::kPoints;  // box x, y, w, h; points
constexpr size_t kBoxesOutput = 0;
constexpr size_t kScoresOutput = 1;
constexpr float kScoreClip = 100.0f;
constexpr float kOverlap = 0.3f;  // IoU above which two detections are one face

// The anchor layouts of the face models, from their SSD options: anchors sit
// at cell centres of square grids, all of unit size (the box is regressed in
// input cells). Short range: layers of stride 8, 16, 16, 16, each with two
// anchors a cell (aspect 1 and the interpolated scale); the three of stride 16
// share a grid, so 2 a cell at stride 8 and 6 at stride 16: 16*16*2 + 8*8*6 =
// 896 at 128x128. Full range: one layer of stride 4 with one anchor a cell:
// 48*48 = 2304 at 192x192. A model's layout is the one whose anchor count at
// the model's input size equals its output's.
struct AnchorLayout {
  int strides[2];
  int per_cell[2];
};
constexpr AnchorLayout kLayouts[] = {{{8, 16}, {2, 6}}, {{4, 0}, {1, 0}}};

int AnchorCount(const AnchorLayout& layout, int input_size) {
  int count = 0;
  for (int l = 0; l < 2 && layout.strides[l] > 0; ++l) {
    const int cells = (input_size + layout.strides[l] - 1) / layout.strides[l];
    count += cells * cells * layout.per_cell[l];
  }
  return count;
}

float Overlap(const float* a, const float* b) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (w <= 0 || h <= 0) return 0;
  const float inter = w * h;
  const float uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

Status FaceDetector::Create(FaceRange range, std::unique_ptr<FaceDetector>* detector) {
  return Create(range == FaceRange::kShort ? FaceShortModel() : FaceFullModel(), detector);
}

Status FaceDetector::Create(std::span<const uint8_t> model,
                            std::unique_ptr<FaceDetector>* detector) {
  detector->reset();
  std::unique_ptr<Network> network;
  if (Status status = Network::CreateMultiOutput(model, &network); !status.ok()) {
    return status;
  }
  const int side = network->input_width();
  const std::vector<int> boxes_shape =
      network->output_count() == 2 ? network->output_shape(kBoxesOutput) : std::vector<int>{};
  const int anchors = boxes_shape.size() == 3 ? boxes_shape[1] : 0;
  const AnchorLayout* layout = nullptr;
  for (const AnchorLayout& l : kLayouts) {
    if (AnchorCount(l, side) == anchors) layout = &l;
  }
  const bool ok = side == network->input_height() && layout != nullptr &&
                  boxes_shape == std::vector<int>{1, anchors, kValuesPerAnchor} &&
                  network->output_shape(kScoresOutput) == std::vector<int>{1, anchors, 1};
  if (!ok) {
    return {ErrorCode::kUnsupported,
            "face detector: the model of input " + std::to_string(side) + "x" +
                std::to_string(network->input_height()) + ", " +
                std::to_string(network->output_count()) + " outputs and " +
                std::to_string(anchors) +
                " anchors lacks a square input whose anchor grids (stride 8 and 16 with 2 and "
                "6 a cell, or stride 4 with 1) give that many anchors, each of " +
                std::to_string(kValuesPerAnchor) + " values and a score"};
  }
  detector->reset(new FaceDetector(std::move(network), side, anchors));
  FaceDetector& d = **detector;
  for (int l = 0; l < 2 && layout->strides[l] > 0; ++l) {
    const int cells = (side + layout->strides[l] - 1) / layout->strides[l];
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        for (int a = 0; a < layout->per_cell[l]; ++a) {
          d.anchor_x_.push_back((static_cast<float>(x) + 0.5f) / static_cast<float>(cells));
          d.anchor_y_.push_back((static_cast<float>(y) + 0.5f) / static_cast<float>(cells));
        }
      }
    }
  }
  return {};
}

FaceDetector::FaceDetector(std::unique_ptr<Network> network, int input_size, int anchors)
    : network_(std::move(network)), input_size_(input_size), anchors_(anchors) {
  anchor_x_.reserve(static_cast<size_t>(anchors));
  anchor_y_.reserve(static_cast<size_t>(anchors));
  candidates_.reserve(static_cast<size_t>(anchors));
  placement_.Reserve(kMaxPictureSide, kMaxPictureSide, input_size);
}

bool FaceDetector::Detect(const uint8_t* src_bgra, int src_stride, int width, int height,
                          float min_score, std::vector<FaceDetection>* faces, std::string* error) {
  faces->clear();
  const int side = input_size_;
  const auto fside = static_cast<float>(side);
  // Letterbox: the whole picture, aspect kept, centred; black bars read -1,
  // as the model takes values in [-1, 1].
  const Letterbox letterbox =
      PlaceLetterboxed(placement_, src_bgra, src_stride, width, height, *network_, -1.0f, true);
  if (!RunModel(*network_, "face detector: ", error)) return false;

  // Decodes the anchors that see a face: offsets and sizes in input cells.
  const float* values = network_->output(kBoxesOutput);
  const float* scores = network_->output(kScoresOutput);
  candidates_.clear();
  for (int i = 0; i < anchors_; ++i) {
    const float score = Sigmoid(std::clamp(scores[i], -kScoreClip, kScoreClip));
    if (score < min_score) continue;
    const float* v = values + static_cast<size_t>(i) * kValuesPerAnchor;
    const float ax = anchor_x_[static_cast<size_t>(i)];
    const float ay = anchor_y_[static_cast<size_t>(i)];
    const float cx = v[0] / fside + ax;
    const float cy = v[1] / fside + ay;
    const float w = v[2] / fside;
    const float h = v[3] / fside;
    Candidate c{score, {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}, {}};
    for (int k = 0; k < FaceDetection::kPoints; ++k) {
      c.points[2 * k] = v[4 + 2 * k] / fside + ax;
      c.points[2 * k + 1] = v[5 + 2 * k] / fside + ay;
    }
    candidates_.push_back(c);
  }
  std::sort(candidates_.begin(), candidates_.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  // Weighted suppression: each face is the score-weighted mean of the
  // candidates that overlap its most confident one.
  const auto to_picture_x = [&](float n) {
    return letterbox.PictureX(n * fside);
  };
  const auto to_picture_y = [&](float n) {
    return letterbox.PictureY(n * fside);
  };
  constexpr int kValues = 4 + 2 * FaceDetection::kPoints;
  for (size_t i = 0; i < candidates_.size() && faces->size() < kMaxFaces; ++i) {
    const Candidate& best = candidates_[i];
    if (best.score <= 0) continue;  // merged into an earlier face
    float weight = 0;
    float sum[kValues] = {};
    for (size_t j = i; j < candidates_.size(); ++j) {
      Candidate& other = candidates_[j];
      if (other.score <= 0 || Overlap(best.box, other.box) <= kOverlap) continue;
      weight += other.score;
      for (int k = 0; k < 4; ++k) sum[k] += other.score * other.box[k];
      for (int k = 0; k < 2 * FaceDetection::kPoints; ++k) {
        sum[4 + k] += other.score * other.points[k];
      }
      if (j != i) other.score = 0;
    }
    FaceDetection face;
    face.score = best.score;
    face.x0 = to_picture_x(sum[0] / weight);
    face.y0 = to_picture_y(sum[1] / weight);
    face.x1 = to_picture_x(sum[2] / weight);
    face.y1 = to_picture_y(sum[3] / weight);
    for (int k = 0; k < FaceDetection::kPoints; ++k) {
      face.points[2 * k] = to_picture_x(sum[4 + 2 * k] / weight);
      face.points[2 * k + 1] = to_picture_y(sum[5 + 2 * k] / weight);
    }
    faces->push_back(face);
  }
  return true;
}

}  // namespace orvane::engine
