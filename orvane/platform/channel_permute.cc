/*
 * Reorders the bytes of 4-byte pixels through libyuv. The arguments are checked first, since
 * libyuv takes int sizes; then the four-entry map is widened to the 16-byte pattern that
 * ARGBShuffle expects.
 */
#include "orvane/platform/channel_permute.h"

#include <libyuv/planar_functions.h>

#include <climits>

namespace orvane::platform {
namespace {

// True when the description's rows hold its width and fit libyuv's int arguments.
bool FitsRows(const ImageDescription& image) {
  // The width test comes first, so that width * 4 in the last test cannot overflow.
  return image.width <= INT_MAX / 4 && image.height <= INT_MAX && image.row_bytes <= INT_MAX &&
         image.row_bytes >= image.width * 4;
}

}  // namespace

ImageStatus PermuteChannels8888(const ImageDescription& src, const ImageDescription& dst,
                                const uint8_t map[4], uint32_t flags) {
  if (flags != kImageNoFlags) return ImageStatus::kUnknownFlags;
  if (src.data == nullptr || dst.data == nullptr || map == nullptr) {
    return ImageStatus::kNullPointer;
  }
  if (src.width != dst.width || src.height != dst.height || !FitsRows(src) || !FitsRows(dst)) {
    return ImageStatus::kInvalidSize;
  }
  // libyuv's row kernels shuffle 16 bytes (four pixels) at a time.
  uint8_t shuffler[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t channel = map[i % 4];
    if (channel > 3) return ImageStatus::kInvalidMap;
    // Indices count from the start of the 16 bytes: map {2, 1, 0, 3} gives 2, 1, 0, 3, then 6, 5,
    // 4, 7 and so on.
    shuffler[i] = static_cast<uint8_t>(i / 4 * 4 + channel);
  }
  // Empty pictures succeed only once the map has passed too.
  if (src.width == 0 || src.height == 0) return ImageStatus::kOk;
  const int result = libyuv::ARGBShuffle(
      static_cast<const uint8_t*>(src.data), static_cast<int>(src.row_bytes),
      static_cast<uint8_t*>(dst.data), static_cast<int>(dst.row_bytes), shuffler,
      static_cast<int>(src.width), static_cast<int>(src.height));
  return result == 0 ? ImageStatus::kOk : ImageStatus::kInvalidSize;
}

}  // namespace orvane::platform
