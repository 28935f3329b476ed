#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvane/platform/pixel_buffer.h"
#include "orvane/platform/segmentation.h"

namespace orvane {

// The filter's process-wide state, set up by StartUp and used by the frame loop
// and ProcessPicture on the main thread only.
extern uint32_t maxSide;                                           // largest picture side accepted
extern std::unique_ptr<platform::PersonSegmentationRequest> request;  // runs on every picture
extern std::unique_ptr<platform::SequenceRequestHandler> handler;     // serves the whole run
extern platform::PixelBufferRef picture;                           // BGRA staging buffer, may be absent
extern std::array<uint8_t, 4> rgbaToBgra;                          // channel map RGBA -> BGRA
extern std::array<uint32_t, 2> header;                             // the latest request header
extern std::vector<uint8_t> pixels;                                // the latest picture payload
extern std::vector<uint8_t> mask;                                  // the latest mask payload

}  // namespace orvane
