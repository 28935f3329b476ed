// The pipe's floor for the orvane benchmark: a filter of the same frame
// protocol and the same stream set-up that answers every request with the
// empty answer without looking at the picture.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

char stdout_buffer[1 << 20];

bool ReadExactly(size_t count, void* into) {
  auto* dst = static_cast<unsigned char*>(into);
  size_t filled = 0;
  while (filled < count) {
    const size_t got = std::fread(dst + filled, 1, count - filled, stdin);
    if (got < 1) return false;
    filled += got;
  }
  return true;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof(stdout_buffer));
  fcntl(STDIN_FILENO, F_SETPIPE_SZ, int{sizeof(stdout_buffer)});
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, int{sizeof(stdout_buffer)});
  uint32_t header[2];
  std::vector<uint8_t> pixels;
  while (ReadExactly(sizeof(header), header)) {
    if (header[0] == 0 || header[1] == 0 || header[0] > 4096 || header[1] > 4096) return 2;
    pixels.resize(size_t{header[0]} * header[1] * 4);
    if (!ReadExactly(pixels.size(), pixels.data())) return 0;
    const uint32_t empty[2] = {0, 0};
    std::fwrite(empty, 1, sizeof(empty), stdout);
    std::fflush(stdout);
  }
  return 0;
}
