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

}  // namespace orvane::engine
