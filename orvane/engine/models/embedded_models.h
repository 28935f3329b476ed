#pragma once

#include <cstdint>
#include <span>

namespace orvane::engine {

// The square (256x256) person-segmentation model, embedded at build time.
std::span<const uint8_t> SquareModel();
// The landscape (144x256) model, embedded at build time.
std::span<const uint8_t> LandscapeModel();
// The whole-body landmark models (256x256 box around one person): landmarks,
// presence and a body segmentation. Lite is about half the work of full.
std::span<const uint8_t> PoseLiteModel();
std::span<const uint8_t> PoseFullModel();
// The person detector (224x224, 2254 anchors): boxes and alignment points of
// whole people. Its 1x1 filters are stored sparse.
std::span<const uint8_t> PoseDetectorModel();

}  // namespace orvane::engine
