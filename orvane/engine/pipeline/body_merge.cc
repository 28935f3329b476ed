#include "orvane/engine/pipeline/body_merge.h"

#include <algorithm>
#include <cstddef>

namespace orvane::engine {

namespace {

// Body probability at which the raised value starts: the body model's
// outline is coarser than the selfie passes', so its least sure margin is
// left out. Now that the guided filter fits the merged outline to the
// picture, a low floor keeps thin limbs: on the whole-body composites 0.1
// keeps 89% of the legs where 0.2 kept 88% and 0.5 85%.
constexpr float kBodyFloor = 0.1f;
// Inside a body's box, the selfie passes' probability is capped where the
// body model sees background: fully below kBackgroundBelow, not at all from
// kBodyAbove.
constexpr float kBackgroundBelow = 0.02f;
constexpr float kBodyAbove = 0.3f;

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

void MergeBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height) {
  for (const BodyInView& body : bodies) {
    CapToBody(*body.result, body.gate, kBackgroundBelow, kBodyAbove, picture_width,
              picture_height, dst_prob, dst_width, dst_height);
  }
  RaiseBodies(bodies, picture_width, picture_height, dst_prob, dst_width, dst_height);
}

void RaiseBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height) {
  for (const BodyInView& body : bodies) {
    MergeBody(*body.result, body.gate, kBodyFloor, picture_width, picture_height, dst_prob,
              dst_width, dst_height);
  }
}

}  // namespace orvane::engine
