#include "orvane/frame_loop.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "orvane/engine/limits.h"
#include "orvane/filter.h"
#include "orvane/frame_pipe.h"
#include "orvane/platform/diagnostics.h"
#include "orvane/platform/release_scope.h"
#include "orvane/platform/segmentation_service.h"
#include "orvane/process_picture.h"

namespace orvane {
namespace {

constexpr size_t kStdoutBufferSize = 1 << 20;
constexpr int kMmapThreshold = 128 << 10;

// glibc ignores the size given to setvbuf unless the caller supplies the
// buffer, so the 1 MiB that lets an answer leave in one write is ours.
char stdout_buffer[kStdoutBufferSize];

constexpr int kPipeCapacity = 1 << 20;

// A payload that finds no memory passes through this on its way to nowhere.
constexpr size_t kDiscardChunk = 64 << 10;
unsigned char discard_buffer[kDiscardChunk];

// A pipe of 1 MiB lets a large picture arrive in a few reads instead of one
// per 64 KiB. Only ever enlarges: a host's larger pipe keeps its size. On a
// file, or above the system's limit, the calls fail and change nothing.
void WidenPipe(int fd) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  if (capacity >= 0 && capacity < kPipeCapacity) fcntl(fd, F_SETPIPE_SZ, kPipeCapacity);
}

// Makes reads and writes on `fd` block. The flag belongs to the open file description,
// which the host may share.
void MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Write function of the answer stream: writes all `size` bytes to the
// descriptor of the stream `cookie`, waiting whenever the descriptor is
// non-blocking and full, so that no answer is cut. -1 when the descriptor
// fails otherwise (the host has gone).
ssize_t WriteWhole(void* cookie, const char* src, size_t size) {
  const int fd = fileno(static_cast<FILE*>(cookie));
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, src + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready = {fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

// Closing the answer stream closes the stream it writes through.
int CloseInner(void* cookie) { return std::fclose(static_cast<FILE*>(cookie)); }

// Puts a stream in front of standard output whose writes never drop bytes on
// a non-blocking descriptor (the C library's stream gives up at EAGAIN and
// forgets what it held). Standard output stays as it was when that fails, and
// when it has no descriptor (it is such a stream already).
void WrapStdout() {
  if (fileno(stdout) < 0) return;
  const cookie_io_functions_t functions = {nullptr, WriteWhole, nullptr, CloseInner};
  if (FILE* whole = fopencookie(stdout, "w", functions); whole != nullptr) stdout = whole;
}

// The size message: "a picture of W × H can't be right". Formatted in place,
// so that it needs no memory.
void WriteSizeMessage(uint32_t width, uint32_t height) {
  char line[64];
  std::snprintf(line, sizeof(line), "a picture of %u \u00d7 %u can't be right", width, height);
  platform::WriteDiagnosticLine(line);
}

// Makes `pixels` exactly `count` zero bytes, giving up the old array first so
// that two pictures' worth are never held at once; false, with `pixels`
// empty, when there is no memory for it.
bool SizePixels(size_t count) {
  if (pixels.size() == count) return true;
  std::vector<uint8_t>().swap(pixels);
  try {
    pixels.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Reads and drops `count` payload bytes; false when the input ends first.
bool SkipPayload(int64_t count) {
  while (count > 0) {
    const int64_t chunk = std::min<int64_t>(count, kDiscardChunk);
    if (!ReadExactly(chunk, discard_buffer)) return false;
    count -= chunk;
  }
  return true;
}

}  // namespace

void StartUp(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int output = fileno(stdout);
  MakeBlocking(STDIN_FILENO);
  MakeBlocking(output);
  WrapStdout();
  std::setvbuf(stdout, stdout_buffer, _IOFBF, kStdoutBufferSize);
  // Picture-sized buffers come and go as sizes change. A fixed mmap threshold
  // hands each one back to the system when it is freed; glibc's sliding one
  // would keep them in the heap, where resident memory creeps with the order
  // of sizes.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  WidenPipe(STDIN_FILENO);
  WidenPipe(output);
  maxSide = engine::kMaxPictureSide;
  request = std::make_unique<platform::PersonSegmentationRequest>();
  bool accurate = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--accurate") == 0) accurate = true;
  }
  request->set_quality_level(accurate ? platform::QualityLevel::kAccurate
                                      : platform::QualityLevel::kBalanced);
  request->set_output_pixel_format(platform::PixelFormat::kOneComponent8);
  handler = platform::CreateSequenceRequestHandler();
  // The engine starts now, while the host readies its first picture.
  platform::PersonSegmentationRequest* const requests[1] = {request.get()};
  handler->Prepare(requests);
  picture = nullptr;
  rgbaToBgra = {2, 1, 0, 3};
  header = {0, 0};
  pixels.clear();
  mask.clear();
}

int RunFrameLoop() {
  for (;;) {
    if (!ReadExactly(sizeof(header), header.data())) return 0;
    const uint32_t width = header[0];
    const uint32_t height = header[1];
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
      WriteSizeMessage(width, height);
      return 2;
    }
    const int64_t n = int64_t{width} * height * 4;
    if (!SizePixels(static_cast<size_t>(n))) {
      // No memory for the picture: its payload still has to go, so that the
      // next request header is read where it starts.
      if (!SkipPayload(n)) return 0;
      AnswerEmpty();
      continue;
    }
    if (!ReadExactly(n, pixels.data())) return 0;
    platform::ReleaseScope scope;
    ProcessPicture(width, height);
  }
}

}  // namespace orvane
