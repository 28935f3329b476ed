// The box (atom) structure of QuickTime and ISO-BMFF files: headers, walks
// over the children of a box, and tables of per-type readers.
#ifndef QUORRAL_SOURCES_APP_BOX_H_
#define QUORRAL_SOURCES_APP_BOX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quorral/Sources/App/bytes.h"
#include "quorral/Sources/App/media_file.h"

namespace media {

// A box header: 32-bit size and type, then a 64-bit size when the first is 1.
inline constexpr uint64_t kBoxHeaderSize = 8;
inline constexpr uint64_t kLargeBoxHeaderSize = 16;

// Where one box lies in the file. end never passes the end of the enclosing
// box (or of the file): a box that claims more is cut there.
struct Box {
  FourCC type = 0;
  uint64_t start = 0;    // first byte of the header
  uint64_t payload = 0;  // first byte after the header
  uint64_t end = 0;      // one past the last byte

  uint64_t payload_size() const { return end - payload; }
};

// Reads the header of the box at offset, inside an enclosing range that ends
// at end. Size 0 means "to the end of the enclosing range". None when no whole
// header fits or the size is smaller than the header.
std::optional<Box> ReadBox(MediaFile& file, uint64_t offset, uint64_t end);

// Copies the first dst_bytes.size() bytes of the payload from offset (counted
// from the payload's start). False when the payload is shorter.
bool ReadPayload(MediaFile& file, const Box& box, uint64_t offset, std::span<uint8_t> dst_bytes);

// The boxes that follow each other from first to end, in file order. The walk
// stops at the first damaged header; every box moves it forward by at least
// one header, so it ends.
class BoxWalk {
 public:
  BoxWalk(MediaFile& file, uint64_t first, uint64_t end) : file_(&file), next_(first), end_(end) {}

  // The next box, or none at the end of the range.
  std::optional<Box> Next();

  // Where the next box would start.
  uint64_t position() const { return next_; }

 private:
  MediaFile* file_;
  uint64_t next_;
  uint64_t end_;
};

// The boxes inside a container box.
inline BoxWalk ChildrenOf(MediaFile& file, const Box& parent) {
  return BoxWalk(file, parent.payload, parent.end);
}

// The reader of one child box type of a container, which fills in target.
template <class Target>
struct BoxReader {
  FourCC type;
  void (*read)(MediaFile& file, const Box& box, Target& target);
};

// Hands each child of parent to the reader of its type in readers. Children of
// other types (free, skip, wide, udta, unknown) are skipped. Readers only
// descend into the fixed child types of their own tables, so the nesting depth
// is bounded by the tables and not by the file.
template <class Target, size_t N>
void ReadChildren(MediaFile& file, const Box& parent, const std::array<BoxReader<Target>, N>& readers,
                  Target& target) {
  BoxWalk children = ChildrenOf(file, parent);
  while (const std::optional<Box> child = children.Next()) {
    for (const BoxReader<Target>& reader : readers) {
      if (reader.type == child->type) {
        reader.read(file, *child, target);
        break;
      }
    }
  }
}

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_BOX_H_
