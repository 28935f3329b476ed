/*
 * Moves raw bytes between memory and the C library's standard streams: ReadExactly gathers short
 * reads until the count is met, and WriteHeader leaves its bytes to stdout's buffering.
 */
#include "orvane/frame_pipe.h"

#include <poll.h>

#include <bit>
#include <cerrno>
#include <cstdio>

namespace orvane {

static_assert(std::endian::native == std::endian::little,
              "header words travel in memory order, which must be little-endian");

bool ReadExactly(int64_t count, void* into) {
  auto* dst = static_cast<unsigned char*>(into);
  int64_t filled = 0;
  while (filled < count) {
    const size_t got = std::fread(dst + filled, 1, static_cast<size_t>(count - filled), stdin);
    if (got < 1) {
      // A non-blocking input that is empty for now has not ended: wait for it.
      const bool later = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (!std::ferror(stdin) || !later) return false;
      // The error flag is sticky: left set, it could make a later end of input, with errno still
      // EAGAIN, look like another wait.
      std::clearerr(stdin);
      pollfd ready = {fileno(stdin), POLLIN, 0};
      poll(&ready, 1, -1);
      continue;
    }
    filled += static_cast<int64_t>(got);
  }
  return true;
}

void WriteHeader(uint32_t first, uint32_t second) {
  const uint32_t words[2] = {first, second};
  std::fwrite(words, 1, sizeof(words), stdout);
}

}  // namespace orvane
