#pragma once

#include <cstdint>

namespace orvane {

// Fills `into` with exactly `count` bytes from standard input, waiting on a
// non-blocking input that is empty for now. False when a read yields no bytes
// first (end of input or a read error); bytes that did arrive stay in `into`. A count of 0 or less is true at once.
bool ReadExactly(int64_t count, void* into);

// Appends two header words, first word first, little-endian, to standard output
// in one write of 8 bytes. Does not flush.
void WriteHeader(uint32_t first, uint32_t second);

}  // namespace orvane
