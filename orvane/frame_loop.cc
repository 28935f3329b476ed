#include "orvane/filter.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "orvane/frame_pipe.h"
#include "orvane/platform/diagnostics.h"
#include "orvane/platform/release_scope.h"
#include "orvane/process_picture.h"

namespace orvane {
namespace {

constexpr size_t kStdoutBufferSize = 1 << 20;
constexpr int kMmapThreshold = 128 << 10;

// glibc ignores the size given to setvbuf unless the caller supplies the
// buffer, so the 1 MiB that lets an answer leave in one write is ours.
char stdout_buffer[kStdoutBufferSize];

constexpr int kPipeCapacity = 1 << 20;

// A pipe of 1 MiB lets a large picture arrive in a few reads instead of one
// per 64 KiB; on a file, or above the system's limit, the call fails and
// changes nothing.
void WidenPipe(int fd) { fcntl(fd, F_SETPIPE_SZ, kPipeCapacity); }

// The size message: "a picture of W × H can't be right".
void WriteSizeMessage(uint32_t width, uint32_t height) {
  platform::WriteDiagnosticLine("a picture of " + std::to_string(width) + " \u00d7 " +
                                std::to_string(height) + " can't be right");
}

}  // namespace

void StartUp(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, stdout_buffer, _IOFBF, kStdoutBufferSize);
  // Picture-sized buffers come and go as sizes change. A fixed mmap threshold
  // hands each one back to the system when it is freed; glibc's sliding one
  // would keep them in the heap, where resident memory creeps with the order
  // of sizes.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  WidenPipe(STDIN_FILENO);
  WidenPipe(STDOUT_FILENO);
  maxSide = 4096;
  request = std::make_unique<platform::PersonSegmentationRequest>();
  bool accurate = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--accurate") == 0) accurate = true;
  }
  request->set_quality_level(accurate ? platform::QualityLevel::kAccurate
                                      : platform::QualityLevel::kBalanced);
  request->set_output_pixel_format(platform::PixelFormat::kOneComponent8);
  handler = platform::SequenceRequestHandler::Create();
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
    if (pixels.size() != static_cast<size_t>(n)) pixels = std::vector<uint8_t>(static_cast<size_t>(n));
    if (!ReadExactly(n, pixels.data())) return 0;
    platform::ReleaseScope scope;
    ProcessPicture(width, height);
  }
}

}  // namespace orvane
