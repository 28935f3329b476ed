/*
 * Decodes box headers into absolute file ranges cut to the enclosing range; BoxWalk::Next chains
 * ReadBox calls, and ReadPayload reads only inside a box found this way.
 */
#include "quorral/Sources/App/box.h"

namespace media {

std::optional<Box> ReadBox(MediaFile& file, uint64_t offset, uint64_t end) {
  if (offset > end || end - offset < kBoxHeaderSize) return std::nullopt;
  std::array<uint8_t, kLargeBoxHeaderSize> header;
  if (!file.Read(offset, std::span(header).first<kBoxHeaderSize>())) return std::nullopt;
  uint64_t size = LoadBigEndian32(header, 0);
  uint64_t header_size = kBoxHeaderSize;
  if (size == 1) {
    if (end - offset < kLargeBoxHeaderSize ||
        !file.Read(offset + kBoxHeaderSize, std::span(header).last<8>())) {
      return std::nullopt;
    }
    size = LoadBigEndian64(header, kBoxHeaderSize);
    header_size = kLargeBoxHeaderSize;
  } else if (size == 0) {
    size = end - offset;
  }
  // A smaller size would put end before payload, so payload_size() would wrap.
  if (size < header_size) return std::nullopt;
  Box box;
  box.type = LoadBigEndian32(header, 4);
  box.start = offset;
  box.payload = offset + header_size;
  // Comparing with the space left keeps offset + size from overflowing: at offset 100 with end
  // 150, a size of 80 gives 150.
  box.end = size > end - offset ? end : offset + size;
  return box;
}

bool ReadPayload(MediaFile& file, const Box& box, uint64_t offset, std::span<uint8_t> dst_bytes) {
  if (offset > box.payload_size() || dst_bytes.size() > box.payload_size() - offset) return false;
  return file.Read(box.payload + offset, dst_bytes);
}

std::optional<Box> BoxWalk::Next() {
  std::optional<Box> box = ReadBox(*file_, next_, end_);
  // After a failed header next_ is end_, so every later call returns none too.
  next_ = box ? box->end : end_;
  return box;
}

}  // namespace media
