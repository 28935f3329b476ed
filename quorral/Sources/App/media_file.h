// A media file opened for reading, read through one small window of bytes.
#ifndef QUORRAL_SOURCES_APP_MEDIA_FILE_H_
#define QUORRAL_SOURCES_APP_MEDIA_FILE_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

namespace media {

class MediaFile {
 public:
  MediaFile() = default;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  // Opens the regular file at path without blocking: a FIFO, a device or a
  // directory is refused. False when nothing readable is there.
  bool Open(const std::filesystem::path& path);

  // The file's size in bytes when it was opened.
  uint64_t size() const { return size_; }

  // Copies dst_bytes.size() bytes from offset into dst_bytes. False, and
  // nothing read, when the range does not lie wholly in the file or the read
  // fails.
  bool Read(uint64_t offset, std::span<uint8_t> dst_bytes);

 private:
  // Large enough for the boxes of a typical movie header in a few reads.
  static constexpr uint64_t kWindowSize = 4096;

  // Reads at most kWindowSize bytes from offset into the window.
  bool FillWindow(uint64_t offset);
  // Reads dst_bytes straight from the file at offset.
  bool ReadDirect(uint64_t offset, std::span<uint8_t> dst_bytes) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t window_offset_ = 0;
  uint64_t window_size_ = 0;
  std::array<uint8_t, kWindowSize> window_;
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_MEDIA_FILE_H_
