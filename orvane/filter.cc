/*
 * Holds the storage of the shared state; until StartUp sets maxSide above 0, RunFrameLoop would
 * refuse every size.
 */
#include "orvane/filter.h"

namespace orvane {

uint32_t maxSide;
std::unique_ptr<platform::PersonSegmentationRequest> request;
std::unique_ptr<platform::SequenceRequestHandler> handler;
platform::PixelBufferRef picture;
std::array<uint8_t, 4> rgbaToBgra;
std::array<uint32_t, 2> header;
std::vector<uint8_t> pixels;
std::vector<uint8_t> mask;

}  // namespace orvane
