// Sends one grey 64 x 48 picture to the orvane named on the command line and
// prints the size of its answer.
#include <orvane/frame_client.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  orvane::host::FrameClient filter;
  std::string error;
  if (!filter.Start(argv[1], {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> rgba(64 * 48 * 4, 128);
  orvane::host::Mask mask;
  if (!filter.Send(64, 48, rgba.data()) || !filter.Receive(&mask)) return 1;
  filter.CloseInput();
  std::printf("%ux%u\n", mask.width, mask.height);
  return filter.Wait();
}
