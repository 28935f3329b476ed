#pragma once

#include <cstdint>

namespace orvane {

// Turns the picture in `pixels` (width x height RGBA) into one answer on
// standard output, the mask from the segmentation service or the empty answer,
// and flushes standard output once.
void ProcessPicture(uint32_t width, uint32_t height);

// Writes the empty answer to standard output and flushes it: the answer to a
// picture that could not even be held.
void AnswerEmpty();

}  // namespace orvane
