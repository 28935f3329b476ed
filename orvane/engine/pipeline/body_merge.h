#pragma once

// Bringing a whole body, as the body model sees it in its box, into a
// probability plane of the picture.

#include <limits>
#include <span>

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

// The body probability of `result` at the picture point (x, y), nearest map
// sample; 0 outside its box.
float BodyAt(const BodyResult& result, float x, float y);

// Raises each sample of a probability plane under result.box, where that is
// higher, to gate * (p - floor) / (1 - floor), clamped to [0, 1], with p the
// body probability bilinearly sampled at the sample's centre; a floor above 0
// keeps only the confident inside of the body. The plane is dst_width x
// dst_height samples, rows back to back, spread evenly over a picture of
// picture_width x picture_height pixels (the picture's own size, or a
// coarser working grid of it).
// Samples whose centre lies at or below the picture row `bottom` are left as
// they are.
void MergeBody(const BodyResult& result, float gate, float floor, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height,
               float bottom = std::numeric_limits<float>::infinity());

// Lowers each sample of such a plane under result.box to at most
// 1 - gate * (1 - b), with b the body probability ramped from 0 at `low` to
// 1 at `high`: inside a confidently seen person's box, what the body model
// calls background (a ball at the feet, the grass) is not kept.
void CapToBody(const BodyResult& result, float gate, float low, float high, int picture_width,
               int picture_height, float* dst_prob, int dst_width, int dst_height);

// A body in view and how much of it counts (0 to 1, from the person's
// presence). A person whose legs something in the picture hides is raised
// above `bottom` only, the picture row of their hips, and caps nothing.
struct BodyInView {
  const BodyResult* result = nullptr;
  float gate = 0;
  float bottom = std::numeric_limits<float>::infinity();

  bool whole() const { return bottom == std::numeric_limits<float>::infinity(); }
};

// Into a probability plane spread over a picture of picture_width x
// picture_height (dst_width x dst_height, rows back to back): inside each
// whole body's box, lowers what its model calls background (a ball at the feet,
// the grass) where the model mostly sees the person the plane is sure of,
// then raises every body, so that a person standing in another's box stays.
void MergeBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height);

// The raising half of MergeBodies alone: each body, gated, as a floor under
// the plane.
void RaiseBodies(std::span<const BodyInView> bodies, int picture_width, int picture_height,
                 float* dst_prob, int dst_width, int dst_height);

}  // namespace orvane::engine
