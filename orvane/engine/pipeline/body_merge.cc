#include "orvane/engine/pipeline/body_merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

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
// The cap applies where the body model sees a person (kBodyAbove) on at
// least kCapAgreement of the box's samples that the plane is sure of
// (kPlaneSure), or another body's model does. The photographer's box agreed
// on 0.39 of them; the two people side by side on a rocket's launch pad of
// the whole-body composites on 0.46 and 0.47 alone, each in the other's
// box.
constexpr float kPlaneSure = 0.5f;
constexpr float kEdgeMargin = 0.1f;
constexpr float kCapAgreement = 0.5f;

// Below a whole body whose feet are in view, where the picture's bottom edge
// lies within this share of the box's side below the box, the cap reaches
// on down to that edge: the ground the person stands on, which the selfie
// map may join to them, and where nobody else stands in view whole. Under
// two people on a rocket's launch pad (1080 x 1920), a patch of ground
// 70-190 px below their feet stayed. Further from the edge, the next person
// down the street may stand there (a man's head and torso went, 0.48 of
// his box's upper part -> 0.18).
constexpr float kBelowFeet = 0.2f;
// The ankles, heels and toes among the body landmarks, and the visibility
// that counts.
constexpr int kFootLandmarks[] = {27, 28, 29, 30, 31, 32};
constexpr float kFootVisible = 0.5f;

// The part of the picture a body acts on: its box, within columns from x0
// to x1 and rows above y1, and `below` pixels further down than the box.
struct Reach {
  float x0 = -std::numeric_limits<float>::infinity();
  float x1 = std::numeric_limits<float>::infinity();
  float y1 = std::numeric_limits<float>::infinity();
  float below = 0;
};

// Whether a foot of the body lies in the width x height picture, visible.
bool FeetInView(const BodyResult& result, int width, int height) {
  return std::any_of(std::begin(kFootLandmarks), std::end(kFootLandmarks), [&](int i) {
    return result.landmarks[static_cast<size_t>(i)].SeenIn(width, height, kFootVisible);
  });
}

// Calls apply(dst, p) for each sample of a plane (dst_width x dst_height,
// rows back to back, spread evenly over a picture_width x picture_height
// picture) whose centre lies in `reach` of result.box, with p the body
// probability bilinearly sampled there (below the box, the map's last row),
// in runs of columns down the rows: apply must not depend on the order.
template <typename Apply>
void ForEachBodySample(const BodyResult& result, int picture_width, int picture_height,
                       float* dst_prob, int dst_width, int dst_height, Apply apply,
                       const Reach& reach = Reach{}) {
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
  const int u0 = first(std::max(box.left(), reach.x0), step_x, dst_width);
  const int u1 = first(std::min(box.left() + box.side, reach.x1), step_x, dst_width);
  const int v0 = first(box.top(), step_y, dst_height);
  const int v1 = first(std::min(box.top() + box.side + reach.below, reach.y1), step_y, dst_height);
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
  // The columns in runs whose map columns are found once for all rows.
  constexpr int kRun = 64;
  std::array<int, kRun> run_mx;
  std::array<float, kRun> run_fx;
  for (int run = u0; run < u1; run += kRun) {
    const int count = std::min(kRun, u1 - run);
    for (int k = 0; k < count; ++k) {
      source(run + k, step_x, box.left(), &run_mx[static_cast<size_t>(k)],
             &run_fx[static_cast<size_t>(k)]);
    }
    for (int v = v0; v < v1; ++v) {
      int my;
      float fy;
      source(v, step_y, box.top(), &my, &fy);
      const float* row0 = map + static_cast<size_t>(my) * n;
      const float* row1 = row0 + static_cast<size_t>(next) * n;
      float* dst = dst_prob + static_cast<ptrdiff_t>(v) * dst_width + run;
      for (int k = 0; k < count; ++k) {
        const int mx = run_mx[static_cast<size_t>(k)];
        const float fx = run_fx[static_cast<size_t>(k)];
        const float upper = row0[mx] + (row0[mx + next] - row0[mx]) * fx;
        const float lower = row1[mx] + (row1[mx + next] - row1[mx]) * fx;
        apply(dst + k, upper + (lower - upper) * fy);
      }
    }
  }
}

}  // namespace

float BodyAt(const BodyResult& result, float x, float y) {
  const PersonBox& box = result.box;
  const int n = result.map_size;
  const auto u = static_cast<int>(std::floor((x - box.left()) / box.side * static_cast<float>(n)));
  const auto v = static_cast<int>(std::floor((y - box.top()) / box.side * static_cast<float>(n)));
  if (box.empty() || u < 0 || v < 0 || u >= n || v >= n) return 0;
  return result.body[static_cast<size_t>(v) * n + u];
}

namespace {

// Whether, where the plane is sure of a person in the body's box, the
// body's model or another body's mostly sees one too (see kCapAgreement): a
// box on part of a person cut by the picture's edge (a photographer bent
// over his camera, the box around his head and the tripod) calls most of
// his coat background.
bool Agrees(const BodyInView& body, std::span<const BodyInView> bodies, int picture_width,
            int picture_height, float* dst_prob, int dst_width, int dst_height) {
  const float step_x = static_cast<float>(picture_width) / static_cast<float>(dst_width);
  const float step_y = static_cast<float>(picture_height) / static_cast<float>(dst_height);
  const auto another_sees = [&](const float* dst) {
    const ptrdiff_t at = dst - dst_prob;
    const ptrdiff_t row = at / dst_width;
    const float x = (static_cast<float>(at - row * dst_width) + 0.5f) * step_x;
    const float y = (static_cast<float>(row) + 0.5f) * step_y;
    return std::any_of(bodies.begin(), bodies.end(), [&](const BodyInView& other) {
      return &other != &body && BodyAt(*other.result, x, y) >= kBodyAbove;
    });
  };
  int sure = 0, agreed = 0;
  ForEachBodySample(*body.result, picture_width, picture_height, dst_prob, dst_width, dst_height,
                    [&](const float* dst, float p) {
                      if (*dst < kPlaneSure) return;
                      ++sure;
                      agreed += p >= kBodyAbove || another_sees(dst) ? 1 : 0;
                    });
  return static_cast<float>(agreed) >= kCapAgreement * static_cast<float>(sure);
}

}  // namespace

void MergeBody(const BodyResult& result, float gate, float floor, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height, float bottom) {
  const float level = gate / (1.0f - floor);
  ForEachBodySample(
      result, picture_width, picture_height, dst_prob, dst_width, dst_height,
      [&](float* dst, float p) {
        *dst = std::max(*dst, std::clamp((p - floor) * level, 0.0f, 1.0f));
      },
      Reach{.y1 = bottom});
}

void CapToBody(const BodyResult& result, float gate, float low, float high, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height) {
  const float per_unit = 1.0f / (high - low);
  // Nothing is lowered within kEdgeMargin of the box's side from a side edge
  // of the picture that the box reaches past: the model saw black beyond
  // it, and called a strip of the coat of a photographer cut by the left
  // edge background (at 1080 x 1920, accurate IoU 0.791 without a margin,
  // 0.892 at 0.05 of the side, 0.903 at 0.1; balanced, which caps nothing,
  // 0.906). The bottom edge is left out: the ground at
  // a person's feet lies along it.
  const PersonBox& box = result.box;
  const float margin = kEdgeMargin * box.side;
  const auto width = static_cast<float>(picture_width);
  Reach reach;
  if (box.left() < 0) reach.x0 = margin;
  if (box.left() + box.side > width) reach.x1 = width - margin;
  const float below = static_cast<float>(picture_height) - (box.top() + box.side);
  if (below > 0 && below <= kBelowFeet * box.side &&
      FeetInView(result, picture_width, picture_height)) {
    reach.below = below;
  }
  ForEachBodySample(
      result, picture_width, picture_height, dst_prob, dst_width, dst_height,
      [&](float* dst, float p) {
        const float body = std::clamp((p - low) * per_unit, 0.0f, 1.0f);
        *dst = std::min(*dst, 1.0f - gate * (1.0f - body));
      },
      reach);
}

void MergeBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height) {
  for (const BodyInView& body : bodies) {
    if (!body.whole()) continue;
    if (!Agrees(body, bodies, picture_width, picture_height, dst_prob, dst_width, dst_height)) {
      continue;
    }
    CapToBody(*body.result, body.gate, kBackgroundBelow, kBodyAbove, picture_width, picture_height,
              dst_prob, dst_width, dst_height);
  }
  RaiseBodies(bodies, picture_width, picture_height, dst_prob, dst_width, dst_height);
}

void RaiseBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height) {
  for (const BodyInView& body : bodies) {
    MergeBody(*body.result, body.gate, kBodyFloor, picture_width, picture_height, dst_prob,
              dst_width, dst_height, body.bottom);
  }
}

}  // namespace orvane::engine
