// A media file opened for reading through small windows of bytes, with a
// budget for all the work that the file can cause.
#ifndef QUORRAL_SOURCES_APP_MEDIA_FILE_H_
#define QUORRAL_SOURCES_APP_MEDIA_FILE_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>

namespace media {

// The work that one file may cause, in steps. One step is one read of a few
// bytes (a box header, a table entry, the start of a sample) or one sample
// examined; a read that has to go to the system costs kSystemReadCost steps
// more. On the 2-core build machine, busy, a step took 6 to 15 ns and a system
// read about 1 us; so the budget bounds the work of any file to about 3 ms of
// CPU time, five times /bin/true's 0.6 ms, whatever the file holds (see
// bench/quorral/run.sh). Movies written by ffmpeg need a few hundred steps;
// the budget still lets a lookup walk 100,000 top-level boxes, or 50,000
// chunks or samples, before it gives up.
inline constexpr uint64_t kWorkBudget = uint64_t{1} << 18;
inline constexpr uint64_t kSystemReadCost = 100;

// A window of consecutive bytes of a file, kept between reads. Each table
// that is walked entry by entry reads through a window of its own, so that
// walks of two tables far apart in the file do not evict each other.
class ReadWindow {
 public:
  // Large enough for the boxes of a typical movie header in a few reads.
  static constexpr uint64_t kSize = 4096;

 private:
  friend class MediaFile;

  // Whether the window holds the size bytes from offset.
  bool Holds(uint64_t offset, uint64_t size) const {
    return offset >= offset_ && offset - offset_ <= size_ && size <= size_ - (offset - offset_);
  }

  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  std::array<uint8_t, kSize> bytes_;
};

class MediaFile {
 public:
  explicit MediaFile(uint64_t work_budget = kWorkBudget) : work_left_(work_budget) {}
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  // Opens the regular file at path without blocking: a FIFO, a device or a
  // directory is refused. False when nothing readable is there.
  bool Open(const std::filesystem::path& path);

  // The file's size in bytes when it was opened.
  uint64_t size() const { return size_; }

  // Copies dst_bytes.size() bytes from offset into dst_bytes, through window
  // or one of the file's own windows. False, and nothing read, when the range
  // does not lie wholly in the file, the read fails or the budget is spent.
  bool Read(uint64_t offset, std::span<uint8_t> dst_bytes) {
    ReadWindow& recent = windows_[recent_[0]];
    return Read(recent.Holds(offset, dst_bytes.size()) ? recent : OwnWindowFor(offset, dst_bytes.size()), offset,
                dst_bytes);
  }
  bool Read(ReadWindow& window, uint64_t offset, std::span<uint8_t> dst_bytes) {
    // Most reads are a few bytes already in the window: those stay inline.
    if (work_left_ == 0 || dst_bytes.empty() || !window.Holds(offset, dst_bytes.size())) {
      return ReadSlowly(window, offset, dst_bytes);
    }
    --work_left_;
    std::memcpy(dst_bytes.data(), window.bytes_.data() + (offset - window.offset_), dst_bytes.size());
    return true;
  }

  // Takes units of work from the budget. False once the budget is spent:
  // from then on every read fails, so nothing more is learnt from the file.
  bool Spend(uint64_t units);
  bool budget_spent() const { return budget_spent_; }

 private:
  // Read() for bytes outside window, an empty range or a spent budget.
  bool ReadSlowly(ReadWindow& window, uint64_t offset, std::span<uint8_t> dst_bytes);
  // The own window that holds the range, else the least recently used one;
  // either becomes the most recently used.
  ReadWindow& OwnWindowFor(uint64_t offset, uint64_t size);
  // Reads at most ReadWindow::kSize bytes from offset into window.
  bool FillWindow(ReadWindow& window, uint64_t offset);
  // Reads dst_bytes straight from the file at offset.
  bool ReadDirect(uint64_t offset, std::span<uint8_t> dst_bytes);

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t work_left_;
  bool budget_spent_ = false;
  // Box headers and fields in a few places at once (a track's tables, the
  // movie fragments, the sample data) stay in windows of their own.
  static constexpr size_t kOwnWindows = 4;
  std::array<ReadWindow, kOwnWindows> windows_;
  std::array<uint8_t, kOwnWindows> recent_ = {0, 1, 2, 3};  // indices into windows_, most recent first
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_MEDIA_FILE_H_
