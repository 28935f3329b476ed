#include "quorral/Sources/App/boxes.h"

#include <array>
#include <bit>

namespace media {
namespace {

// Sizes of the fixed fields that open each box's payload.
constexpr uint32_t kFullBoxHeaderSize = 4;     // version and flags
constexpr uint32_t kCountedTableHeaderSize = 8;  // version, flags and entry count

// Data reference entry flag: the data is in the movie's own file.
constexpr uint32_t kSelfContained = 0x000001;

// 'tfhd' flags.
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;

// 'trun' flags.
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kPerSampleFields = 0x000F00;  // duration, size, flags, composition offset

// The 24-bit flags of a full box whose first payload word is in fields.
uint32_t FullBoxFlags(std::span<const uint8_t> fields) { return LoadBigEndian32(fields, 0) & 0xFFFFFF; }

// Reads the entry count at the start of a table box; none when it is too short.
std::optional<uint32_t> ReadEntryCount(MediaFile& file, const Box& box) {
  std::array<uint8_t, kCountedTableHeaderSize> fields;
  if (!ReadPayload(file, box, 0, fields)) return std::nullopt;
  return LoadBigEndian32(fields, 4);
}

}  // namespace

std::optional<EntryTable> EntryTable::Within(const Box& box, uint64_t offset, uint32_t count, uint32_t entry_size) {
  if (offset > box.payload_size() || uint64_t{count} * entry_size > box.payload_size() - offset) {
    return std::nullopt;
  }
  return EntryTable{box.payload + offset, count, entry_size};
}

std::optional<TrackHeaderBox> TrackHeaderBox::Read(MediaFile& file, const Box& box) {
  // Version 0: times in 32 bits; version 1: in 64 bits. The ID follows them.
  std::array<uint8_t, 24> fields;
  if (!ReadPayload(file, box, 0, std::span(fields).first<kFullBoxHeaderSize>())) return std::nullopt;
  const uint8_t version = fields[0];
  if (version > 1) return std::nullopt;
  const size_t id_offset = version == 0 ? 12 : 20;
  if (!ReadPayload(file, box, 0, std::span(fields).first(id_offset + 4))) return std::nullopt;
  return TrackHeaderBox{LoadBigEndian32(fields, id_offset)};
}

std::optional<HandlerBox> HandlerBox::Read(MediaFile& file, const Box& box) {
  // Version and flags, a pre-defined (QuickTime: component type) word, the handler type.
  std::array<uint8_t, 12> fields;
  if (!ReadPayload(file, box, 0, fields)) return std::nullopt;
  return HandlerBox{LoadBigEndian32(fields, 8)};
}

std::optional<TrackExtendsBox> TrackExtendsBox::Read(MediaFile& file, const Box& box) {
  // Version and flags, track ID, then the default description index,
  // duration, size and flags.
  std::array<uint8_t, 24> fields;
  if (!ReadPayload(file, box, 0, fields)) return std::nullopt;
  return TrackExtendsBox{LoadBigEndian32(fields, 4), LoadBigEndian32(fields, 8), LoadBigEndian32(fields, 16)};
}

std::optional<DataReferenceBox> DataReferenceBox::Read(MediaFile& file, const Box& box) {
  const std::optional<uint32_t> count = ReadEntryCount(file, box);
  // Every entry is a box of at least a header: check before reserving.
  if (!count || *count > kMaxDataReferences ||
      *count > (box.payload_size() - kCountedTableHeaderSize) / kBoxHeaderSize) {
    return std::nullopt;
  }
  DataReferenceBox references;
  references.in_this_file.reserve(*count);
  BoxWalk entries(file, box.payload + kCountedTableHeaderSize, box.end);
  for (uint32_t i = 0; i < *count; ++i) {
    const std::optional<Box> entry = entries.Next();
    if (!entry) return std::nullopt;
    // An entry too short for its flags names no file that can be read.
    std::array<uint8_t, kFullBoxHeaderSize> fields;
    references.in_this_file.push_back(ReadPayload(file, *entry, 0, fields) &&
                                      (FullBoxFlags(fields) & kSelfContained) != 0);
  }
  return references;
}

std::optional<SampleDescriptionBox> SampleDescriptionBox::Read(MediaFile& file, const Box& box) {
  const std::optional<uint32_t> count = ReadEntryCount(file, box);
  // Every description is a box of at least a header: check before reserving.
  if (!count || *count > kMaxSampleDescriptions ||
      *count > (box.payload_size() - kCountedTableHeaderSize) / kBoxHeaderSize) {
    return std::nullopt;
  }
  SampleDescriptionBox descriptions;
  descriptions.entries.reserve(*count);
  BoxWalk entries(file, box.payload + kCountedTableHeaderSize, box.end);
  for (uint32_t i = 0; i < *count; ++i) {
    const std::optional<Box> entry = entries.Next();
    if (!entry) return std::nullopt;
    // Six reserved bytes, then the data reference index.
    std::array<uint8_t, 8> fields;
    const uint16_t data_reference_index = ReadPayload(file, *entry, 0, fields) ? LoadBigEndian16(fields, 6) : 0;
    descriptions.entries.push_back({entry->type, data_reference_index});
  }
  return descriptions;
}

std::optional<SampleToChunkBox> SampleToChunkBox::Read(MediaFile& file, const Box& box) {
  const std::optional<uint32_t> count = ReadEntryCount(file, box);
  if (!count) return std::nullopt;
  const std::optional<EntryTable> entries = EntryTable::Within(box, kCountedTableHeaderSize, *count, 12);
  if (!entries) return std::nullopt;
  return SampleToChunkBox{*entries};
}

std::optional<SampleSizeBox> SampleSizeBox::Read(MediaFile& file, const Box& box) {
  // 'stsz': version and flags, constant size, count. 'stz2': version and
  // flags, 24 reserved bits, field size in bits, count.
  std::array<uint8_t, 12> fields;
  if (!ReadPayload(file, box, 0, fields)) return std::nullopt;
  SampleSizeBox sizes;
  sizes.sample_count = LoadBigEndian32(fields, 8);
  sizes.table = box.payload + fields.size();
  if (box.type == kSampleSizeBox) {
    sizes.constant_size = LoadBigEndian32(fields, 4);
    sizes.field_bits = 32;
    if (sizes.constant_size != 0) return sizes;
  } else {
    sizes.field_bits = fields[7];
    if (sizes.field_bits != 4 && sizes.field_bits != 8 && sizes.field_bits != 16) return std::nullopt;
  }
  const uint64_t table_bytes = (uint64_t{sizes.sample_count} * sizes.field_bits + 7) / 8;
  if (table_bytes > box.payload_size() - fields.size()) return std::nullopt;
  return sizes;
}

std::optional<ChunkOffsetBox> ChunkOffsetBox::Read(MediaFile& file, const Box& box) {
  const std::optional<uint32_t> count = ReadEntryCount(file, box);
  if (!count) return std::nullopt;
  const uint32_t entry_size = box.type == kChunkLargeOffsetBox ? 8 : 4;
  const std::optional<EntryTable> entries = EntryTable::Within(box, kCountedTableHeaderSize, *count, entry_size);
  if (!entries) return std::nullopt;
  return ChunkOffsetBox{*entries};
}

std::optional<TrackFragmentHeaderBox> TrackFragmentHeaderBox::Read(MediaFile& file, const Box& box) {
  // Version and flags, track ID, then the optional fields that the flags name,
  // in flag order.
  std::array<uint8_t, 32> fields;
  if (!ReadPayload(file, box, 0, std::span(fields).first<8>())) return std::nullopt;
  const uint32_t flags = FullBoxFlags(fields);
  const size_t size = 8 + (flags & kBaseDataOffsetPresent ? 8 : 0) + (flags & kDescriptionIndexPresent ? 4 : 0) +
                      (flags & kDefaultDurationPresent ? 4 : 0) + (flags & kDefaultSizePresent ? 4 : 0) +
                      (flags & kDefaultFlagsPresent ? 4 : 0);
  if (!ReadPayload(file, box, 0, std::span(fields).first(size))) return std::nullopt;
  TrackFragmentHeaderBox header;
  header.track_id = LoadBigEndian32(fields, 4);
  header.default_base_is_moof = (flags & kDefaultBaseIsMoof) != 0;
  size_t offset = 8;
  if (flags & kBaseDataOffsetPresent) {
    header.base_data_offset = LoadBigEndian64(fields, offset);
    offset += 8;
  }
  if (flags & kDescriptionIndexPresent) {
    header.description_index = LoadBigEndian32(fields, offset);
    offset += 4;
  }
  if (flags & kDefaultDurationPresent) offset += 4;
  if (flags & kDefaultSizePresent) header.default_sample_size = LoadBigEndian32(fields, offset);
  return header;
}

std::optional<TrackRunBox> TrackRunBox::Read(MediaFile& file, const Box& box) {
  // Version and flags, sample count, the optional data offset and first
  // sample flags, then one entry of per-sample fields for each sample.
  std::array<uint8_t, 16> fields;
  if (!ReadPayload(file, box, 0, std::span(fields).first<8>())) return std::nullopt;
  const uint32_t flags = FullBoxFlags(fields);
  const size_t size = 8 + (flags & kDataOffsetPresent ? 4 : 0) + (flags & kFirstSampleFlagsPresent ? 4 : 0);
  if (!ReadPayload(file, box, 0, std::span(fields).first(size))) return std::nullopt;
  TrackRunBox run;
  run.sample_count = LoadBigEndian32(fields, 4);
  if (flags & kDataOffsetPresent) run.data_offset = static_cast<int32_t>(LoadBigEndian32(fields, 8));
  const uint32_t entry_size = 4 * static_cast<uint32_t>(std::popcount(flags & kPerSampleFields));
  const std::optional<EntryTable> entries = EntryTable::Within(box, size, run.sample_count, entry_size);
  if (!entries) return std::nullopt;
  run.entries = *entries;
  if (flags & kSampleSizePresent) run.size_field = flags & kSampleDurationPresent ? 4 : 0;
  return run;
}

}  // namespace media
