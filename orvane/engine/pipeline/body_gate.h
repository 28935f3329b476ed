#pragma once

// How much of a followed person's body the mask takes: the whole body where
// the legs are in view, the body above the hips where something in front
// hides the legs, nothing where the selfie map already shows the body.

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

// Presence needed to follow a person, and presence at which the body counts in full.
inline constexpr float kKeepPresence = 0.5f;
inline constexpr float kFullPresence = 0.9f;

// How much of a person's body to add: by presence, and only for a whole body
// in view (a knee or an ankle visible, and inside the width x height
// picture: the model also guesses legs cut off by its edge; for a body the
// bottom edge cuts, less the less sure the model is of them). Head and torso
// alone are the selfie passes' domain, where the body model's guess below
// the picture's people would only add unstable area (but see MissedHeadGate).
float WholeBodyGate(const BodyResult& result, int width, int height);

// Whether the model is sure of a knee or an ankle inside the width x height
// picture.
bool LegsInView(const BodyResult& result, int width, int height);

// How much of the body above the hips to add for a person whose legs are
// not in view though their body's box lies in the picture (something in
// front hides them: a woman half behind a sign, whose dark coat the selfie
// passes did not see), by presence, with the hips' row into *bottom: the
// hips in view and inside the width x height picture. A person whom the
// picture's bottom edge cuts is the selfie passes' alone.
float UpperBodyGate(const BodyResult& result, int width, int height, float* bottom);

// How much of the body of a head and shoulders (legs out of view) to add
// where the selfie map shows only `selfie_share` of it (see SelfieShare):
// by presence where under kHeadMissedShare, else nothing. A small person
// before a busy background may have no region in a coarse map at all (an
// eighth of a 1280 x 720 picture's height, before the rocket), or part of
// one (0.85 of a third before the building).
inline constexpr float kHeadMissedShare = 0.9f;
float MissedHeadGate(const BodyResult& result, float selfie_share);

// The share of the body's person cells inside the width x height picture
// that the selfie map (map_width x map_height, stretched over the picture)
// shows as a person too, counted over every step-th cell of the body map
// each way; 1 when none lies inside.
float SelfieShare(const BodyResult& result, const float* selfie_prob, int map_width, int map_height,
                  int width, int height, int step = 1);

}  // namespace orvane::engine
