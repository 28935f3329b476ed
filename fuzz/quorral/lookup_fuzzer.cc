// Feeds each input as a media file to the lookup, then reads every track of
// it through the media layer.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "quorral/Sources/App/asset.h"
#include "quorral/Sources/App/quorral.h"

namespace {

// Enough samples per track to reach fragments and table ends in small inputs.
constexpr int kMaxSamplesPerTrack = 4096;

// A memory file that holds the current input, named by a path.
struct InputFile {
  int fd = memfd_create("input", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InputFile input;
  if (input.fd < 0 || ftruncate(input.fd, 0) != 0 ||
      pwrite(input.fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  quorral(input.path);
  media::Asset asset(input.path);
  for (const media::Track& track : asset.tracks()) {
    std::optional<media::TrackReader> reader = media::TrackReader::Create(asset, track);
    for (int i = 0; reader && i < kMaxSamplesPerTrack; ++i) {
      const std::optional<media::Sample> sample = reader->NextSample();
      if (!sample) break;
      std::array<uint8_t, 8> bytes;
      sample->data.CopyBytes(bytes);
    }
  }
  return 0;
}
