#include "orvane/engine/models/body_segmenter.h"

#include <algorithm>
#include <cmath>

#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/limits.h"

namespace orvane::engine {

namespace {

// The model's outputs, in its order.
constexpr size_t kLandmarksOutput = 0;     // 39 x (x, y, z, visibility, presence), input pixels
constexpr size_t kPresenceOutput = 1;      // a probability already
constexpr size_t kSegmentationOutput = 2;  // logits over the input
constexpr int kLandmarkValues = 5;
constexpr int kModelLandmarks = 39;
// The alignment points after the body's 33: the hips' centre, and a point
// whose distance from it is half the body's extent.
constexpr int kAlignCenter = 33;
constexpr int kAlignScale = 34;

// Checks that the network has the landmark model's outputs.
Status HasLandmarkOutputs(const Network& network) {
  const int size = network.input_width();
  const bool ok =
      network.input_height() == size && network.output_count() >= 3 &&
      network.output_shape(kLandmarksOutput) ==
          std::vector<int>{1, kModelLandmarks * kLandmarkValues} &&
      network.output_shape(kPresenceOutput) == std::vector<int>{1, 1} &&
      network.output_shape(kSegmentationOutput) == std::vector<int>{1, size, size, 1};
  if (ok) return {};
  return {ErrorCode::kUnsupported,
          "body segmenter: the model of input " + std::to_string(network.input_width()) + "x" +
              std::to_string(network.input_height()) + " and " +
              std::to_string(network.output_count()) +
              " outputs lacks the landmark, presence or body outputs"};
}

}  // namespace

PersonBox BoxAround(float x, float y, float width, float height, float padding) {
  return {x + width / 2, y + height / 2, std::max(width, height) * (1 + padding)};
}

Status BodySegmenter::Create(BodyModel model, std::unique_ptr<BodySegmenter>* body) {
  body->reset();
  std::unique_ptr<Network> network;
  Status status = Network::CreateMultiOutput(
      model == BodyModel::kFull ? PoseFullModel() : PoseLiteModel(), &network);
  if (status.ok()) status = HasLandmarkOutputs(*network);
  if (!status.ok()) return status;
  body->reset(new BodySegmenter(std::move(network)));
  return {};
}

BodySegmenter::BodySegmenter(std::unique_ptr<Network> network) : network_(std::move(network)) {
  placement_.Reserve(kMaxPictureSide, kMaxPictureSide, network_->input_width());
}

bool BodySegmenter::Run(const uint8_t* src_bgra, int src_stride, int width, int height,
                        const PersonBox& box, BodyResult* result, std::string* error) {
  const int size = map_size();
  const float scale = static_cast<float>(size) / box.side;  // model pixels per picture pixel
  // The part of the box inside the picture, area-averaged into its place in
  // the input; the rest of the input is black.
  const int x0 = std::max(0, static_cast<int>(std::floor(box.left())));
  const int y0 = std::max(0, static_cast<int>(std::floor(box.top())));
  const int x1 = std::min(width, static_cast<int>(std::ceil(box.left() + box.side)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(box.top() + box.side)));
  if (x1 > x0 && y1 > y0) {
    const auto place = [&](int picture, float origin) {
      return std::clamp(
          static_cast<int>(std::lround((static_cast<float>(picture) - origin) * scale)), 0, size);
    };
    InputWindow window{place(x0, box.left()), place(y0, box.top()), place(x1, box.left()),
                       place(y1, box.top())};
    // At least one input sample, and few enough source samples per sample for the taps.
    const auto widen = [size](int src_len, int* lo, int* hi) {
      const int need = std::max(1, (src_len + kMaxAreaRatio - 1) / kMaxAreaRatio);
      if (*hi - *lo < need) *hi = std::min(size, *lo + need);
      if (*hi - *lo < need) *lo = *hi - need;
    };
    widen(x1 - x0, &window.x0, &window.x1);
    widen(y1 - y0, &window.y0, &window.y1);
    placement_.Aim(x0, x1 - x0, y0, y1 - y0, window);
    placement_.Place(src_bgra, src_stride, network_->input(), size, size, Outside::kConstant);
  } else {
    std::fill_n(network_->input(), static_cast<size_t>(size) * size * 3, 0.0f);
  }
  if (!RunModel(*network_, "body segmenter: ", error)) return false;

  result->box = box;
  result->presence = network_->output(kPresenceOutput)[0];
  const float* landmarks = network_->output(kLandmarksOutput);
  const auto at = [&](int i, float* x, float* y) {
    *x = box.left() + landmarks[i * kLandmarkValues] / scale;
    *y = box.top() + landmarks[i * kLandmarkValues + 1] / scale;
  };
  for (int i = 0; i < kBodyLandmarks; ++i) {
    BodyLandmark& dst = result->landmarks[static_cast<size_t>(i)];
    at(i, &dst.x, &dst.y);
    dst.visibility = Sigmoid(landmarks[i * kLandmarkValues + 3]);
  }
  float cx, cy, sx, sy;
  at(kAlignCenter, &cx, &cy);
  at(kAlignScale, &sx, &sy);
  result->next_box = BoxFromAlignment(cx, cy, sx, sy);

  const size_t cells = static_cast<size_t>(size) * size;
  result->map_size = size;
  if (result->body.size() < cells) result->body.resize(cells);
  const float* logits = network_->output(kSegmentationOutput);
  for (size_t i = 0; i < cells; ++i) result->body[i] = Sigmoid(logits[i]);
  return true;
}

}  // namespace orvane::engine
