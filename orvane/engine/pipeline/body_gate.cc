#include "orvane/engine/pipeline/body_gate.h"

#include <algorithm>
#include <cstddef>

namespace orvane::engine {

namespace {

// Knees and ankles among the body landmarks, and the visibility that counts.
// For a body the bottom edge cuts, the gate ramps up from kLegDoubtful to
// kLegVisible rather than stepping: the knee of a photographer so cut (his
// photo fitted into 1280 x 720) scored 0.56 in the photo and 0.47 under
// sensor noise of 3, and with a step the noise took his body away and the
// grass at his feet stayed (accurate IoU 0.894 fresh, 0.59 with noise).
constexpr int kLegLandmarks[] = {25, 26, 27, 28};
constexpr float kLegDoubtful = 0.35f;
constexpr float kLegVisible = 0.5f;

// The hips among the body landmarks.
constexpr int kHipLandmarks[] = {23, 24};

// The gate of a body the model is this sure of: from 0 at kKeepPresence to
// 1 at kFullPresence.
float PresenceGate(float presence) {
  return std::clamp((presence - kKeepPresence) / (kFullPresence - kKeepPresence), 0.0f, 1.0f);
}

// The highest visibility of a knee or an ankle inside the width x height
// picture; 0 when none lies inside.
float LegVisibility(const BodyResult& result, int width, int height) {
  float legs = 0;
  for (int i : kLegLandmarks) {
    const BodyLandmark& leg = result.landmarks[static_cast<size_t>(i)];
    if (leg.SeenIn(width, height, 0.0f)) legs = std::max(legs, leg.visibility);
  }
  return legs;
}

}  // namespace

bool LegsInView(const BodyResult& result, int width, int height) {
  return LegVisibility(result, width, height) >= kLegVisible;
}

float WholeBodyGate(const BodyResult& result, int width, int height) {
  const float legs = LegVisibility(result, width, height);
  if (legs >= kLegVisible) return PresenceGate(result.presence);
  // Legs the model is unsure of count, ramped, only for a body that the
  // picture's bottom edge cuts: for the others, the body above the hips
  // stands in.
  const PersonBox& box = result.box;
  if (box.top() + box.side <= static_cast<float>(height)) return 0;
  const float seen = std::clamp((legs - kLegDoubtful) / (kLegVisible - kLegDoubtful), 0.0f, 1.0f);
  return seen * PresenceGate(result.presence);
}

float UpperBodyGate(const BodyResult& result, int width, int height, float* bottom) {
  const PersonBox& box = result.box;
  if (box.top() + box.side > static_cast<float>(height)) return 0;
  *bottom = 0;
  for (int i : kHipLandmarks) {
    const BodyLandmark& hip = result.landmarks[static_cast<size_t>(i)];
    if (!hip.SeenIn(width, height, kLegVisible)) return 0;
    *bottom = std::max(*bottom, hip.y);
  }
  return PresenceGate(result.presence);
}

float MissedHeadGate(const BodyResult& result, float selfie_share) {
  return selfie_share < kHeadMissedShare ? PresenceGate(result.presence) : 0.0f;
}

float SelfieShare(const BodyResult& result, const float* selfie_prob, int map_width, int map_height,
                  int width, int height, int step) {
  const PersonBox& box = result.box;
  const int n = result.map_size;
  const float cell = box.side / static_cast<float>(n);
  const float to_map_x = static_cast<float>(map_width) / static_cast<float>(width);
  const float to_map_y = static_cast<float>(map_height) / static_cast<float>(height);
  int body = 0, both = 0;
  for (int v = 0; v < n; v += step) {
    const float y = box.top() + (static_cast<float>(v) + 0.5f) * cell;
    if (y < 0 || y >= static_cast<float>(height)) continue;
    const int my = std::min(map_height - 1, static_cast<int>(y * to_map_y));
    for (int u = 0; u < n; u += step) {
      const float x = box.left() + (static_cast<float>(u) + 0.5f) * cell;
      if (x < 0 || x >= static_cast<float>(width) ||
          result.body[static_cast<size_t>(v) * n + u] < 0.5f) {
        continue;
      }
      const int mx = std::min(map_width - 1, static_cast<int>(x * to_map_x));
      ++body;
      both += selfie_prob[static_cast<size_t>(my) * map_width + mx] >= 0.5f;
    }
  }
  return body == 0 ? 1.0f : static_cast<float>(both) / static_cast<float>(body);
}

}  // namespace orvane::engine
