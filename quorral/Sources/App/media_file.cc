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

bool MediaFile::ReadSlowly(ReadWindow& window, uint64_t offset, std::span<uint8_t> dst_bytes) {
  if (!Spend(1) || fd_ < 0 || offset > size_ || dst_bytes.size() > size_ - offset) return false;
  if (dst_bytes.empty()) return true;  // an empty span may have no memory to copy into
  if (!window.Holds(offset, dst_bytes.size())) {
    if (dst_bytes.size() > ReadWindow::kSize) return ReadDirect(offset, dst_bytes);
    if (!FillWindow(window, offset)) return false;
  }
  std::memcpy(dst_bytes.data(), window.bytes_.data() + (offset - window.offset_), dst_bytes.size());
  return true;
}

ReadWindow& MediaFile::OwnWindowFor(uint64_t offset, uint64_t size) {
  size_t rank = 0;
  while (rank < kOwnWindows - 1 && !windows_[recent_[rank]].Holds(offset, size)) ++rank;
  const uint8_t index = recent_[rank];
  std::copy_backward(recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(rank),
                     recent_.begin() + static_cast<ptrdiff_t>(rank) + 1);
  recent_[0] = index;
  return windows_[index];
}

bool MediaFile::Spend(uint64_t units) {
  if (budget_spent_ || units > work_left_) {
    budget_spent_ = true;
    work_left_ = 0;
    return false;
  }
  work_left_ -= units;
  return true;
}

bool MediaFile::FillWindow(ReadWindow& window, uint64_t offset) {
  // Near the end of the file the window ends at the end of the file, so that
  // a movie header stored last is read whole, whichever box comes first.
  const uint64_t size = std::min(ReadWindow::kSize, size_);
  const uint64_t start = std::min(offset, size_ - size);
  window.size_ = 0;
  if (!ReadDirect(start, std::span(window.bytes_).first(size))) return false;
  window.offset_ = start;
  window.size_ = size;
  return true;
}

bool MediaFile::ReadDirect(uint64_t offset, std::span<uint8_t> dst_bytes) {
  // One system read for each window's worth of bytes.
  if (!Spend(kSystemReadCost * (1 + (dst_bytes.size() - 1) / ReadWindow::kSize))) return false;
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
