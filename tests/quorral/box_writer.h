// Builds QuickTime/ISO-BMFF files box by box for the tests and the fuzz corpus.
#ifndef TESTS_QUORRAL_BOX_WRITER_H_
#define TESTS_QUORRAL_BOX_WRITER_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace box_writer {

using Bytes = std::vector<uint8_t>;

// Big-endian fields, four-character codes and concatenation.
Bytes U8(uint8_t value);
Bytes U16(uint16_t value);
Bytes U32(uint32_t value);
Bytes U64(uint64_t value);
Bytes Code(std::string_view code);
Bytes Zeros(size_t count);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Cat(const std::vector<Bytes>& parts);

// A box with a 32-bit size, a 64-bit size (size field 1), or size 0 (to the
// end of what encloses it); a full box adds version and flags.
Bytes Box(std::string_view type, std::initializer_list<Bytes> body);
Bytes LargeBox(std::string_view type, std::initializer_list<Bytes> body);
Bytes OpenBox(std::string_view type, std::initializer_list<Bytes> body);
Bytes FullBox(std::string_view type, uint8_t version, uint32_t flags, std::initializer_list<Bytes> body);
// A box whose size field says size whatever its body.
Bytes BoxWithSize(uint32_t size, std::string_view type, const Bytes& body);

// 'ftyp' of a QuickTime movie: 20 bytes.
Bytes Ftyp();

// The sample tables. Each stsc entry is {first chunk, samples per chunk,
// description index}; count overrides the entry count written.
struct StscEntry {
  uint32_t first_chunk, samples_per_chunk, description_index;
};
// Stsd entries name data reference 1 unless data_references gives one per entry.
Bytes Stsd(const std::vector<std::string_view>& formats, std::optional<uint32_t> count = std::nullopt,
           const std::vector<uint16_t>& data_references = {});
Bytes Stsc(const std::vector<StscEntry>& entries, std::optional<uint32_t> count = std::nullopt);
Bytes Stsz(uint32_t constant_size, const std::vector<uint32_t>& sizes, std::optional<uint32_t> count = std::nullopt);
Bytes Stz2(uint8_t field_bits, const std::vector<uint32_t>& sizes, std::optional<uint32_t> count = std::nullopt);
Bytes Stco(const std::vector<uint64_t>& offsets, std::optional<uint32_t> count = std::nullopt);
Bytes Co64(const std::vector<uint64_t>& offsets, std::optional<uint32_t> count = std::nullopt);

// One sample per chunk at each offset, all of size, all naming description 1.
Bytes OneSamplePerChunk(std::string_view format, uint32_t size, const std::vector<uint64_t>& offsets);

// A 'dinf' holding a 'dref' of entries; count overrides the entry count
// written. A data entry of type ('url ', 'alis', ...) has flags (1: the data is
// in the movie's own file) and a location.
Bytes Dinf(const std::vector<Bytes>& entries, std::optional<uint32_t> count = std::nullopt);
Bytes DataEntry(std::string_view type, uint32_t flags, std::string_view location = {});

// A 'trak' with ID id whose 'mdia'/'hdlr' has handler and whose 'stbl' holds
// tables; minf_extra goes into 'minf' before 'stbl'.
Bytes Trak(uint32_t id, std::string_view handler, std::initializer_list<Bytes> tables, const Bytes& minf_extra = {});
Bytes Moov(const std::vector<Bytes>& children);

// Movie fragments.
Bytes Mvex(const std::vector<Bytes>& trexes);
Bytes Trex(uint32_t track_id, uint32_t description_index, uint32_t sample_size);
struct Tfhd {
  uint32_t track_id = 1;
  std::optional<uint64_t> base_data_offset = std::nullopt;
  std::optional<uint32_t> description_index = std::nullopt;
  std::optional<uint32_t> default_size = std::nullopt;
  bool default_base_is_moof = false;
};
Bytes TfhdBox(const Tfhd& header);
// A 'trun' with a data offset when given and per-sample sizes when given; count
// overrides the sample count.
Bytes Trun(std::optional<int32_t> data_offset, const std::vector<uint32_t>& sizes,
           std::optional<uint32_t> count = std::nullopt);
Bytes Traf(const Bytes& tfhd, const std::vector<Bytes>& truns);
Bytes Moof(uint32_t sequence, const std::vector<Bytes>& trafs);

// Lays out ftyp, mdat holding data, and the moov that moov_for makes for the
// file offset of data's first byte; moov first or last.
enum class Layout { kMoovFirst, kMoovLast };
Bytes Movie(Layout layout, const Bytes& data, const std::function<Bytes(uint64_t)>& moov_for);

// A 'moof' that moof_for makes for the offset of data from the moof's start,
// followed by an 'mdat' holding data.
Bytes Fragment(const Bytes& data, const std::function<Bytes(int32_t)>& moof_for);

}  // namespace box_writer

#endif  // TESTS_QUORRAL_BOX_WRITER_H_
