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
// The box around the alignment points: twice their distance, padded as the
// model was trained.
constexpr float kAlignPadding = 1.25f;

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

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
  const int size = network_->input_width();
  ReserveAreaTaps(kMaxPictureSide, size, &x_taps_);
  ReserveAreaTaps(kMaxPictureSide, size, &y_taps_);
  row_sums_.resize(4 * static_cast<size_t>(kMaxPictureSide));
  inside_.resize(static_cast<size_t>(size) * size * 3);
}

bool BodySegmenter::Run(const uint8_t* src_bgra, int src_stride, int width, int height,
                        const PersonBox& box, BodyResult* result, std::string* error) {
  const int size = map_size();
  const float scale = static_cast<float>(size) / box.side;  // model pixels per picture pixel
  float* input = network_->input();
  std::fill_n(input, static_cast<size_t>(size) * size * 3, 0.0f);

  // The part of the box inside the picture, area-averaged into its place in the input.
  const int x0 = std::max(0, static_cast<int>(std::floor(box.left())));
  const int y0 = std::max(0, static_cast<int>(std::floor(box.top())));
  const int x1 = std::min(width, static_cast<int>(std::ceil(box.left() + box.side)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(box.top() + box.side)));
  if (x1 > x0 && y1 > y0) {
    const auto place = [&](int picture, float origin, int* dst) {
      *dst = std::clamp(static_cast<int>(std::lround((static_cast<float>(picture) - origin) *
                                                     scale)),
                        0, size);
    };
    int dx0, dx1, dy0, dy1;
    place(x0, box.left(), &dx0);
    place(x1, box.left(), &dx1);
    place(y0, box.top(), &dy0);
    place(y1, box.top(), &dy1);
    // At least one input sample, and few enough source samples per sample for the taps.
    const auto widen = [size](int src_len, int* lo, int* hi) {
      const int need = std::max(1, (src_len + kMaxAreaRatio - 1) / kMaxAreaRatio);
      if (*hi - *lo < need) *hi = std::min(size, *lo + need);
      if (*hi - *lo < need) *lo = *hi - need;
    };
    widen(x1 - x0, &dx0, &dx1);
    widen(y1 - y0, &dy0, &dy1);
    ComputeAreaTaps(x0, x1 - x0, dx1 - dx0, &x_taps_);
    ComputeAreaTaps(y0, y1 - y0, dy1 - dy0, &y_taps_);
    ScaleBgraToRgbFloat(src_bgra, src_stride, x_taps_, y_taps_, row_sums_.data(), inside_.data());
    const size_t row_floats = static_cast<size_t>(dx1 - dx0) * 3;
    for (int y = dy0; y < dy1; ++y) {
      std::copy_n(inside_.data() + static_cast<size_t>(y - dy0) * row_floats, row_floats,
                  input + (static_cast<size_t>(y) * size + dx0) * 3);
    }
  }
  if (Status status = network_->Run(); !status.ok()) {
    *error = "body segmenter: " + status.message();
    return false;
  }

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
  result->next_box = {cx, cy, 2 * std::hypot(sx - cx, sy - cy) * kAlignPadding};

  const size_t cells = static_cast<size_t>(size) * size;
  result->map_size = size;
  if (result->body.size() < cells) result->body.resize(cells);
  const float* logits = network_->output(kSegmentationOutput);
  for (size_t i = 0; i < cells; ++i) result->body[i] = Sigmoid(logits[i]);
  return true;
}

namespace {

// Calls apply(dst, p) for each sample of a plane (dst_width x dst_height,
// rows back to back, spread evenly over a picture_width x picture_height
// picture) whose centre lies in result.box, with p the body probability
// bilinearly sampled there.
template <typename Apply>
void ForEachBodySample(const BodyResult& result, int picture_width, int picture_height,
                       float* dst_prob, int dst_width, int dst_height, Apply apply) {
  const PersonBox& box = result.box;
  const int n = result.map_size;
  if (box.empty() || n < 1 || dst_width < 1 || dst_height < 1) return;
  // Picture pixels per plane sample, and map samples per picture pixel.
  const float step_x = static_cast<float>(picture_width) / static_cast<float>(dst_width);
  const float step_y = static_cast<float>(picture_height) / static_cast<float>(dst_height);
  const float per_pixel = static_cast<float>(n) / box.side;
  // The plane samples whose centres lie in the box.
  const auto first = [](float edge, float step, int size) {
    return std::clamp(static_cast<int>(std::ceil(edge / step - 0.5f)), 0, size);
  };
  const int u0 = first(box.left(), step_x, dst_width);
  const int u1 = first(box.left() + box.side, step_x, dst_width);
  const int v0 = first(box.top(), step_y, dst_height);
  const int v1 = first(box.top() + box.side, step_y, dst_height);
  // Map coordinate of a plane sample's centre, clamped to the map's edge samples.
  const int last = std::max(0, n - 2);
  const int next = n > 1 ? 1 : 0;
  const auto source = [&](int sample, float step, float origin, int* lo, float* frac) {
    const float s =
        std::clamp(((static_cast<float>(sample) + 0.5f) * step - origin) * per_pixel - 0.5f, 0.0f,
                   static_cast<float>(n - 1));
    *lo = std::min(static_cast<int>(s), last);
    *frac = s - static_cast<float>(*lo);
  };
  const float* map = result.body.data();
  for (int v = v0; v < v1; ++v) {
    int my;
    float fy;
    source(v, step_y, box.top(), &my, &fy);
    const float* row0 = map + static_cast<size_t>(my) * n;
    const float* row1 = row0 + static_cast<size_t>(next) * n;
    float* dst = dst_prob + static_cast<ptrdiff_t>(v) * dst_width;
    for (int u = u0; u < u1; ++u) {
      int mx;
      float fx;
      source(u, step_x, box.left(), &mx, &fx);
      const float top = row0[mx] + (row0[mx + next] - row0[mx]) * fx;
      const float bottom = row1[mx] + (row1[mx + next] - row1[mx]) * fx;
      apply(dst + u, top + (bottom - top) * fy);
    }
  }
}

}  // namespace

void MergeBody(const BodyResult& result, float gate, float floor, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height) {
  const float level = gate / (1.0f - floor);
  ForEachBodySample(result, picture_width, picture_height, dst_prob, dst_width, dst_height,
                    [&](float* dst, float p) {
                      *dst = std::max(*dst, std::clamp((p - floor) * level, 0.0f, 1.0f));
                    });
}

void CapToBody(const BodyResult& result, float gate, float low, float high, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height) {
  const float per_unit = 1.0f / (high - low);
  ForEachBodySample(result, picture_width, picture_height, dst_prob, dst_width, dst_height,
                    [&](float* dst, float p) {
                      const float body = std::clamp((p - low) * per_unit, 0.0f, 1.0f);
                      *dst = std::min(*dst, 1.0f - gate * (1.0f - body));
                    });
}

}  // namespace orvane::engine
