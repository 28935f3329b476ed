#pragma once

// Whether two looks of the body model see one person, and how well a look's
// box fits the body its landmarks show: what the body tracker asks to keep
// one track a person.

#include <cstddef>

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

// The nose and the shoulders among the body landmarks.
inline constexpr size_t kNoseLandmark = 0;
inline constexpr size_t kLeftShoulderLandmark = 11;
inline constexpr size_t kRightShoulderLandmark = 12;

// Whether two boxes look at the same person: their centres within 0.3 of
// the smaller side, their sides within 1.5 times.
bool SamePerson(const PersonBox& a, const PersonBox& b);

// Whether two looks see one person: the boxes their landmarks ask for
// nearly meet (centres within kSameBodyBox of the smaller side), their
// noses meet, or their bodies mostly overlap.
bool SameBody(const BodyResult& a, const BodyResult& b);

// How far the box a look ran in lies from the box its landmarks ask for:
// the difference of their sides plus the distance of their centres, as a
// share of the side.
float Misfit(const BodyResult& result);

}  // namespace orvane::engine
