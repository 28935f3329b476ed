#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform {

// One picture of 4-byte pixels in memory, fields in the order the permute call takes them.
struct ImageDescription {
  void* data;        // first byte of the first row
  size_t height;     // rows
  size_t width;      // pixels per row
  size_t row_bytes;  // distance from the start of one row to the start of the next
};

// Result of PermuteChannels8888: 0 on success.
enum class ImageStatus : int {
  kOk = 0,
  kNullPointer = 1,       // a description without memory
  kInvalidMap = 2,        // a map entry outside 0..3
  kInvalidSize = 3,       // the sides differ or do not fit the rows
  kUnknownFlags = 4,      // flags other than kImageNoFlags
};

constexpr uint32_t kImageNoFlags = 0;

// Over height rows of width pixels: byte i of every destination pixel becomes
// byte map[i] of the same source pixel. Both images have the same sides.
ImageStatus PermuteChannels8888(const ImageDescription& src, const ImageDescription& dst,
                                const uint8_t map[4], uint32_t flags);

}  // namespace orvane::platform
