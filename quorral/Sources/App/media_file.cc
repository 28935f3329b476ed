#include "quorral/Sources/App/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace media {

MediaFile::~MediaFile() {
  if (fd_ >= 0) close(fd_);
}

bool MediaFile::Open(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(status.st_size);
  return true;
}

bool MediaFile::Read(uint64_t offset, std::span<uint8_t> dst_bytes) {
  if (fd_ < 0 || offset > size_ || dst_bytes.size() > size_ - offset) return false;
  if (dst_bytes.empty()) return true;  // an empty span may have no memory to copy into
  const bool in_window = offset >= window_offset_ &&
                         offset - window_offset_ <= window_size_ &&
                         dst_bytes.size() <= window_size_ - (offset - window_offset_);
  if (!in_window) {
    if (dst_bytes.size() > kWindowSize) return ReadDirect(offset, dst_bytes);
    if (!FillWindow(offset)) return false;
  }
  std::memcpy(dst_bytes.data(), window_.data() + (offset - window_offset_), dst_bytes.size());
  return true;
}

bool MediaFile::FillWindow(uint64_t offset) {
  // Near the end of the file the window ends at the end of the file, so that
  // a movie header stored last is read whole, whichever box comes first.
  const uint64_t size = std::min(kWindowSize, size_);
  const uint64_t start = std::min(offset, size_ - size);
  window_size_ = 0;
  if (!ReadDirect(start, std::span(window_).first(size))) return false;
  window_offset_ = start;
  window_size_ = size;
  return true;
}

bool MediaFile::ReadDirect(uint64_t offset, std::span<uint8_t> dst_bytes) const {
  while (!dst_bytes.empty()) {
    const ssize_t n = pread(fd_, dst_bytes.data(), dst_bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank since it was opened
    offset += static_cast<uint64_t>(n);
    dst_bytes = dst_bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace media
