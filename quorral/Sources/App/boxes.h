// The box types that the media layer reads, one type per box, each read by a
// small function that checks every count against the bytes present.
#ifndef QUORRAL_SOURCES_APP_BOXES_H_
#define QUORRAL_SOURCES_APP_BOXES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorral/Sources/App/box.h"
#include "quorral/Sources/App/bytes.h"
#include "quorral/Sources/App/media_file.h"

namespace media {

// Box types.
inline constexpr FourCC kMovieBox = MakeFourCC("moov");
inline constexpr FourCC kTrackBox = MakeFourCC("trak");
inline constexpr FourCC kTrackHeaderBox = MakeFourCC("tkhd");
inline constexpr FourCC kMediaBox = MakeFourCC("mdia");
inline constexpr FourCC kHandlerBox = MakeFourCC("hdlr");
inline constexpr FourCC kMediaInformationBox = MakeFourCC("minf");
inline constexpr FourCC kDataInformationBox = MakeFourCC("dinf");
inline constexpr FourCC kDataReferenceBox = MakeFourCC("dref");
inline constexpr FourCC kSampleTableBox = MakeFourCC("stbl");
inline constexpr FourCC kSampleDescriptionBox = MakeFourCC("stsd");
inline constexpr FourCC kSampleToChunkBox = MakeFourCC("stsc");
inline constexpr FourCC kSampleSizeBox = MakeFourCC("stsz");
inline constexpr FourCC kCompactSampleSizeBox = MakeFourCC("stz2");
inline constexpr FourCC kChunkOffsetBox = MakeFourCC("stco");
inline constexpr FourCC kChunkLargeOffsetBox = MakeFourCC("co64");
inline constexpr FourCC kMovieExtendsBox = MakeFourCC("mvex");
inline constexpr FourCC kTrackExtendsBox = MakeFourCC("trex");
inline constexpr FourCC kMovieFragmentBox = MakeFourCC("moof");
inline constexpr FourCC kTrackFragmentBox = MakeFourCC("traf");
inline constexpr FourCC kTrackFragmentHeaderBox = MakeFourCC("tfhd");
inline constexpr FourCC kTrackRunBox = MakeFourCC("trun");

// A table of count entries of entry_size bytes each, lying wholly in its box.
struct EntryTable {
  uint64_t first = 0;  // file offset of entry 0
  uint32_t count = 0;
  uint32_t entry_size = 0;

  // The table at offset into box's payload; none when the box is too short
  // for count entries.
  static std::optional<EntryTable> Within(const Box& box, uint64_t offset, uint32_t count, uint32_t entry_size);

  // Copies dst_bytes.size() bytes (at most entry_size) from entry index at
  // field_offset, through window. False when index is out of range or the
  // read fails.
  bool ReadEntry(MediaFile& file, ReadWindow& window, uint32_t index, uint32_t field_offset,
                 std::span<uint8_t> dst_bytes) const;
};

// 'tkhd': the track header, with the track's ID.
struct TrackHeaderBox {
  uint32_t track_id = 0;

  static std::optional<TrackHeaderBox> Read(MediaFile& file, const Box& box);
};

// 'hdlr': the handler reference. Inside 'mdia' its handler type is the track's
// media type ('vide', 'soun', 'tmcd', ...).
struct HandlerBox {
  FourCC handler_type = 0;

  static std::optional<HandlerBox> Read(MediaFile& file, const Box& box);
};

// 'trex': a track's sample defaults for its movie fragments.
struct TrackExtendsBox {
  uint32_t track_id = 0;
  uint32_t default_description_index = 0;
  uint32_t default_sample_size = 0;

  static std::optional<TrackExtendsBox> Read(MediaFile& file, const Box& box);
};

// 'dref': where a track's media data lies. Each entry is a full box ('url ',
// 'alis', 'urn ', ...) whose self-contained flag says that the data is in the
// movie's own file; without it the entry names another file. Sample
// descriptions name an entry (index 1 is the first). More than
// kMaxDataReferences marks the box as damaged.
inline constexpr uint32_t kMaxDataReferences = 1024;
struct DataReferenceBox {
  std::vector<bool> in_this_file;  // one per entry

  static std::optional<DataReferenceBox> Read(MediaFile& file, const Box& box);
};

// 'stsd': the sample descriptions. Each entry is a box whose type is the
// format, the media subtype of the samples that name it (index 1 is the
// first), and which names the data reference of those samples. Real tracks
// have a handful; more than kMaxSampleDescriptions marks the box as damaged,
// so that its entries take little memory whatever the file.
inline constexpr uint32_t kMaxSampleDescriptions = 1024;
struct SampleDescriptionBox {
  struct Entry {
    FourCC format = 0;
    uint16_t data_reference_index = 0;  // 0 when the entry is too short to name one
  };
  std::vector<Entry> entries;

  static std::optional<SampleDescriptionBox> Read(MediaFile& file, const Box& box);
};

// 'stsc': runs of chunks with the same number of samples and description.
struct SampleToChunkBox {
  struct Entry {
    uint32_t first_chunk = 0;  // 1 is the first chunk
    uint32_t samples_per_chunk = 0;
    uint32_t description_index = 0;
  };
  EntryTable entries;

  static std::optional<SampleToChunkBox> Read(MediaFile& file, const Box& box);
  std::optional<Entry> Get(MediaFile& file, ReadWindow& window, uint32_t index) const;
};

// 'stsz' and 'stz2': the sample sizes, one for all samples or one each in
// fields of 4, 8, 16 or 32 bits.
struct SampleSizeBox {
  uint32_t sample_count = 0;
  uint32_t constant_size = 0;  // not 0: every sample has this size, no table
  uint64_t table = 0;          // file offset of the first field
  uint32_t field_bits = 0;

  static std::optional<SampleSizeBox> Read(MediaFile& file, const Box& box);
  std::optional<uint32_t> Get(MediaFile& file, ReadWindow& window, uint32_t index) const;
};

// 'stco' and 'co64': the file offsets of the chunks, in 32 or 64 bits.
struct ChunkOffsetBox {
  EntryTable entries;

  static std::optional<ChunkOffsetBox> Read(MediaFile& file, const Box& box);
  std::optional<uint64_t> Get(MediaFile& file, ReadWindow& window, uint32_t index) const;
};

// 'tfhd': a track fragment's track and the defaults that override 'trex'.
struct TrackFragmentHeaderBox {
  uint32_t track_id = 0;
  std::optional<uint64_t> base_data_offset;
  std::optional<uint32_t> description_index;
  std::optional<uint32_t> default_sample_size;
  bool default_base_is_moof = false;

  static std::optional<TrackFragmentHeaderBox> Read(MediaFile& file, const Box& box);
};

// 'trun': a run of samples stored one after another.
struct TrackRunBox {
  uint32_t sample_count = 0;
  std::optional<int32_t> data_offset;  // from the track fragment's base
  EntryTable entries;                  // one per sample; empty without per-sample fields
  std::optional<uint32_t> size_field;  // offset of the size in an entry, when present

  static std::optional<TrackRunBox> Read(MediaFile& file, const Box& box);
  std::optional<uint32_t> SampleSize(MediaFile& file, ReadWindow& window, uint32_t index) const;
};

// The entry readers of the tables, called once for each entry walked: inline,
// so that their results stay in registers.
inline bool EntryTable::ReadEntry(MediaFile& file, ReadWindow& window, uint32_t index, uint32_t field_offset,
                                  std::span<uint8_t> dst_bytes) const {
  if (index >= count || field_offset > entry_size || dst_bytes.size() > entry_size - field_offset) return false;
  return file.Read(window, first + uint64_t{index} * entry_size + field_offset, dst_bytes);
}

inline std::optional<SampleToChunkBox::Entry> SampleToChunkBox::Get(MediaFile& file, ReadWindow& window,
                                                                    uint32_t index) const {
  std::array<uint8_t, 12> fields;
  if (!entries.ReadEntry(file, window, index, 0, fields)) return std::nullopt;
  return Entry{LoadBigEndian32(fields, 0), LoadBigEndian32(fields, 4), LoadBigEndian32(fields, 8)};
}

inline std::optional<uint32_t> SampleSizeBox::Get(MediaFile& file, ReadWindow& window, uint32_t index) const {
  if (index >= sample_count) return std::nullopt;
  if (constant_size != 0) return constant_size;
  std::array<uint8_t, 4> field;
  const std::span<uint8_t> bytes = std::span(field).first(field_bits == 4 ? 1 : field_bits / 8);
  if (!file.Read(window, table + uint64_t{index} * field_bits / 8, bytes)) return std::nullopt;
  switch (field_bits) {
    case 4:
      return index % 2 == 0 ? field[0] >> 4 : field[0] & 0x0F;
    case 8:
      return field[0];
    case 16:
      return LoadBigEndian16(field, 0);
    default:
      return LoadBigEndian32(field, 0);
  }
}

inline std::optional<uint64_t> ChunkOffsetBox::Get(MediaFile& file, ReadWindow& window, uint32_t index) const {
  std::array<uint8_t, 8> field;
  const std::span<uint8_t> bytes = std::span(field).first(entries.entry_size);
  if (!entries.ReadEntry(file, window, index, 0, bytes)) return std::nullopt;
  return entries.entry_size == 8 ? LoadBigEndian64(field, 0) : LoadBigEndian32(field, 0);
}

inline std::optional<uint32_t> TrackRunBox::SampleSize(MediaFile& file, ReadWindow& window,
                                                       uint32_t index) const {
  std::array<uint8_t, 4> field;
  if (!size_field || !entries.ReadEntry(file, window, index, *size_field, field)) return std::nullopt;
  return LoadBigEndian32(field, 0);
}

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_BOXES_H_
