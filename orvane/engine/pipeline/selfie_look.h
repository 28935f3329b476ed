#pragma once

// A look of the selfie network at (a part of) the picture over a sequence:
// the network's map, smoothed over time, slowest where its input is still,
// and faded away from confident people.

#include <string>
#include <vector>

#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/motion.h"
#include "orvane/engine/pipeline/temporal_filter.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

// Where the input is still, a look's map creeps. A slower creep also holds
// back half-confident hair moving over a background of its own brightness,
// which the input does not show as moving.
inline constexpr TemporalResponse kStillLook{0.05f, 0.5f};
// Where the input has settled, a change of the map is the network's noise (a
// half-confident region pulsing on a still scene), and every map there (the
// looks', the refined grid's) creeps slower still. On the noisy still clips
// this took the share of pixels changing by more than 32 levels from 0.76%
// to 0.15% (balanced) and from 0.25% to 0.02% (accurate).
inline constexpr TemporalResponse kSettledLook{0.03f, 2.0f};

// What one look carries from one picture to the next: the last smoothed map,
// the smoothing's state and the input's motion.
struct SelfieLook {
  std::vector<float> prob;
  TemporalFilter filter;
  Motion motion;

  // Sizes the look for a network input of width x height cells and starts
  // afresh: the sure response kMapSure, `doubtful` below doubt_high, `still`
  // where the input is still and kSettledLook where it has settled.
  void Reset(int width, int height, TemporalResponse doubtful, float doubt_high,
             TemporalResponse still);
  // Forgets the history: the next look starts afresh.
  void Restart() {
    filter.Restart();
    motion.Restart();
  }
};

// Runs the network on its input as filled, and leaves its map in look->prob,
// smoothed with the look's history and faded by `ghosts` away from confident
// people. False with *error set when the network fails.
bool RunSelfieLook(Network& network, GhostSuppressor& ghosts, SelfieLook* look,
                   std::string* error);

}  // namespace orvane::engine
