#pragma once

#include <cstdint>
#include <span>

namespace orvane::engine {

// The square (256x256) person-segmentation model, embedded at build time.
std::span<const uint8_t> SquareModel();
// The landscape (144x256) model, embedded at build time.
std::span<const uint8_t> LandscapeModel();

}  // namespace orvane::engine
