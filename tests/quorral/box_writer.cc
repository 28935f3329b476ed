/*
 * Builds MP4 and QuickTime files in memory as byte strings, from single big-endian fields up to
 * whole movies and fragments. Small functions return the bytes of a field or box, and larger ones
 * join these and put a size and type in front, so a file is nested just as the calls are. The
 * functions share no state. Table builders take an optional count that replaces the true number of
 * entries, which lets a caller write a table that contradicts itself. Movie and Fragment build
 * their index twice, because the offsets in it depend on its own size.
 */
#include "tests/quorral/box_writer.h"

namespace box_writer {
namespace {

// Appends value to out as a big-endian field of bytes bytes; tables of a
// million entries are written this way without a vector per entry.
void Append(Bytes& out, uint64_t value, int bytes) {
  // The highest byte goes first, so 0x200 in four bytes is 00 00 02 00. A value too large for the
  // field loses its upper bits, and bytes must not exceed 8, or the shift would be wider than the
  // value.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes BigEndian(uint64_t value, int bytes) {
  Bytes out;
  Append(out, value, bytes);
  return out;
}

// Copies each part once, whatever holds the parts.
template <class Parts>
Bytes Concatenate(const Parts& parts) {
  // Adding up the sizes first lets the result be allocated once, however many parts there are.
  size_t size = 0;
  for (const Bytes& part : parts) size += part.size();
  Bytes out;
  out.reserve(size);
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The count is written as given and is not compared with the entries.
Bytes Counted(const char* type, uint32_t count, const Bytes& entries) {
  return FullBox(type, 0, 0, {U32(count), entries});
}

}  // namespace

Bytes U8(uint8_t value) { return {value}; }
Bytes U16(uint16_t value) { return BigEndian(value, 2); }
Bytes U32(uint32_t value) { return BigEndian(value, 4); }
Bytes U64(uint64_t value) { return BigEndian(value, 8); }
// Neither pads nor adds a terminator, so a box type must be given with exactly four characters or
// the 8-byte header is off.
Bytes Code(std::string_view code) { return Bytes(code.begin(), code.end()); }
Bytes Zeros(size_t count) { return Bytes(count, 0); }

Bytes Cat(std::initializer_list<Bytes> parts) { return Concatenate(parts); }
Bytes Cat(const std::vector<Bytes>& parts) { return Concatenate(parts); }

// Writes the size without checking it against the body, which allows boxes that claim too much or
// too little.
Bytes BoxWithSize(uint32_t size, std::string_view type, const Bytes& body) {
  return Cat({U32(size), Code(type), body});
}
Bytes Box(std::string_view type, std::initializer_list<Bytes> body) {
  const Bytes payload = Cat(body);
  // The size includes the header's own 8 bytes, four for the size and four for the type, so an
  // empty box says 8.
  return BoxWithSize(static_cast<uint32_t>(payload.size() + 8), type, payload);
}
// A 32-bit size of 1 tells readers that the real size follows the type as 64 bits, which makes the
// header 16 bytes long.
Bytes LargeBox(std::string_view type, std::initializer_list<Bytes> body) {
  const Bytes payload = Cat(body);
  return Cat({U32(1), Code(type), U64(payload.size() + 16), payload});
}
// Size 0 means that the box runs to the end of the file, so nothing can follow it at the top
// level.
Bytes OpenBox(std::string_view type, std::initializer_list<Bytes> body) { return BoxWithSize(0, type, Cat(body)); }
Bytes FullBox(std::string_view type, uint8_t version, uint32_t flags, std::initializer_list<Bytes> body) {
  // Version takes the top byte and flags the lower 24 bits: version 1 with flags 2 is 0x01000002.
  // Larger flags would spill into the version.
  return Box(type, {U32(uint32_t{version} << 24 | flags), Cat(body)});
}

Bytes Ftyp() { return Box("ftyp", {Code("qt  "), U32(0x200), Code("qt  ")}); }

Bytes Stsd(const std::vector<std::string_view>& formats, std::optional<uint32_t> count,
           const std::vector<uint16_t>& data_references) {
  std::vector<Bytes> entries;
  // Reserved bytes and data reference index, then a body the probe never reads.
  for (size_t i = 0; i < formats.size(); ++i) {
    // Formats beyond the end of data_references get 1, the first entry of the dref table, as these
    // indices count from one.
    const uint16_t data_reference = i < data_references.size() ? data_references[i] : 1;
    entries.push_back(Box(formats[i], {Zeros(6), U16(data_reference), Zeros(8)}));
  }
  return Counted("stsd", count.value_or(static_cast<uint32_t>(formats.size())), Cat(entries));
}

Bytes Stsc(const std::vector<StscEntry>& entries, std::optional<uint32_t> count) {
  std::vector<Bytes> fields;
  for (const StscEntry& e : entries) {
    fields.push_back(Cat({U32(e.first_chunk), U32(e.samples_per_chunk), U32(e.description_index)}));
  }
  return Counted("stsc", count.value_or(static_cast<uint32_t>(entries.size())), Cat(fields));
}

// A reader uses the size table only when constant_size is 0. With a constant size, pass no sizes
// and give the count, which would otherwise be 0.
Bytes Stsz(uint32_t constant_size, const std::vector<uint32_t>& sizes, std::optional<uint32_t> count) {
  Bytes fields;
  for (uint32_t size : sizes) Append(fields, size, 4);
  return FullBox("stsz", 0, 0,
                 {U32(constant_size), U32(count.value_or(static_cast<uint32_t>(sizes.size()))), fields});
}

Bytes Stz2(uint8_t field_bits, const std::vector<uint32_t>& sizes, std::optional<uint32_t> count) {
  Bytes fields;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (field_bits == 4) {
      // Two 4-bit sizes share a byte, the even index in the high half: 3, 5, 7 become 0x35 0x70.
      // Each size must fit in 0 to 15, or it disturbs its neighbour.
      if (i % 2 == 0) fields.push_back(static_cast<uint8_t>(sizes[i] << 4));
      else fields.back() = static_cast<uint8_t>(fields.back() | sizes[i]);
    } else {
      const Bytes field = BigEndian(sizes[i], field_bits / 8);
      fields.insert(fields.end(), field.begin(), field.end());
    }
  }
  return FullBox("stz2", 0, 0,
                 {Zeros(3), U8(field_bits), U32(count.value_or(static_cast<uint32_t>(sizes.size()))), fields});
}

Bytes Stco(const std::vector<uint64_t>& offsets, std::optional<uint32_t> count) {
  Bytes fields;
  fields.reserve(offsets.size() * 4);
  // Keeps only the low 32 bits of each offset; positions from 4 GiB upward need Co64.
  for (uint64_t offset : offsets) Append(fields, static_cast<uint32_t>(offset), 4);
  return Counted("stco", count.value_or(static_cast<uint32_t>(offsets.size())), fields);
}

Bytes Co64(const std::vector<uint64_t>& offsets, std::optional<uint32_t> count) {
  Bytes fields;
  for (uint64_t offset : offsets) Append(fields, offset, 8);
  return Counted("co64", count.value_or(static_cast<uint32_t>(offsets.size())), fields);
}

Bytes OneSamplePerChunk(std::string_view format, uint32_t size, const std::vector<uint64_t>& offsets) {
  // One stsc run starting at chunk 1 holds for all later chunks too, so it need not grow with
  // offsets. The sample count is the number of offsets, all samples sharing one size.
  return Cat({Stsd({format}), Stsc({{1, 1, 1}}), Stsz(size, {}, static_cast<uint32_t>(offsets.size())),
              Stco(offsets)});
}

Bytes Dinf(const std::vector<Bytes>& entries, std::optional<uint32_t> count) {
  return Box("dinf", {Counted("dref", count.value_or(static_cast<uint32_t>(entries.size())), Cat(entries))});
}

Bytes DataEntry(std::string_view type, uint32_t flags, std::string_view location) {
  // A location gets a terminating zero, but an empty one adds no bytes at all, leaving a 12-byte
  // box.
  return FullBox(type, 0, flags, {Code(location), location.empty() ? Bytes{} : U8(0)});
}

Bytes Trak(uint32_t id, std::string_view handler, std::initializer_list<Bytes> tables, const Bytes& minf_extra) {
  // tkhd version 0: flags, times, ID, and the rest of a real header.
  const Bytes tkhd = FullBox("tkhd", 0, 0, {U32(0), U32(0), U32(id), Zeros(68)});
  const Bytes hdlr = FullBox("hdlr", 0, 0, {Code("mhlr"), Code(handler), Zeros(12), U8(0)});
  return Box("trak", {tkhd, Box("mdia", {hdlr, Box("minf", {minf_extra, Box("stbl", tables)})})});
}

Bytes Moov(const std::vector<Bytes>& children) {
  return Cat({U32(static_cast<uint32_t>(Cat(children).size() + 8)), Code("moov"), Cat(children)});
}

Bytes Mvex(const std::vector<Bytes>& trexes) {
  return Cat({U32(static_cast<uint32_t>(Cat(trexes).size() + 8)), Code("mvex"), Cat(trexes)});
}

Bytes Trex(uint32_t track_id, uint32_t description_index, uint32_t sample_size) {
  return FullBox("trex", 0, 0, {U32(track_id), U32(description_index), U32(0), U32(sample_size), U32(0)});
}

// Readers locate the optional fields by the flags alone, so these must be appended in ascending
// order of their bits. A description index and a default size give flags 0x12 and a 24-byte box.
// An optional holding 0 is still written, unlike an empty one.
Bytes TfhdBox(const Tfhd& header) {
  uint32_t flags = header.default_base_is_moof ? 0x020000 : 0;
  Bytes fields;
  if (header.base_data_offset) {
    flags |= 0x01;
    fields = Cat({fields, U64(*header.base_data_offset)});
  }
  if (header.description_index) {
    flags |= 0x02;
    fields = Cat({fields, U32(*header.description_index)});
  }
  if (header.default_size) {
    flags |= 0x10;
    fields = Cat({fields, U32(*header.default_size)});
  }
  return FullBox("tfhd", 0, flags, {U32(header.track_id), fields});
}

Bytes Trun(std::optional<int32_t> data_offset, const std::vector<uint32_t>& sizes, std::optional<uint32_t> count) {
  // Without sizes the per-sample flag stays clear and samples take the default size from tfhd or
  // trex; the count must then be passed, or the run has no samples.
  const uint32_t flags = (data_offset ? 0x001 : 0) | (sizes.empty() ? 0 : 0x200);
  std::vector<Bytes> fields;
  for (uint32_t size : sizes) fields.push_back(U32(size));
  return FullBox("trun", 0, flags,
                 {U32(count.value_or(static_cast<uint32_t>(sizes.size()))),
                  data_offset ? U32(static_cast<uint32_t>(*data_offset)) : Bytes{}, Cat(fields)});
}

Bytes Traf(const Bytes& tfhd, const std::vector<Bytes>& truns) {
  const Bytes tfdt = FullBox("tfdt", 0, 0, {U32(0)});
  const Bytes body = Cat({tfhd, tfdt, Cat(truns)});
  return Cat({U32(static_cast<uint32_t>(body.size() + 8)), Code("traf"), body});
}

Bytes Moof(uint32_t sequence, const std::vector<Bytes>& trafs) {
  const Bytes body = Cat({FullBox("mfhd", 0, 0, {U32(sequence)}), Cat(trafs)});
  return Cat({U32(static_cast<uint32_t>(body.size() + 8)), Code("moof"), body});
}

// Hands moov_for the file position of the first byte of data, past the 8-byte mdat header. With
// the moov last that is 20 + 8 = 28; with a 500-byte moov in front it is 528. In that layout
// moov_for runs twice and must return the same length both times.
Bytes Movie(Layout layout, const Bytes& data, const std::function<Bytes(uint64_t)>& moov_for) {
  const Bytes ftyp = Ftyp();
  const Bytes mdat = Box("mdat", {data});
  if (layout == Layout::kMoovLast) return Cat({ftyp, mdat, moov_for(ftyp.size() + 8)});
  // The moov's size does not depend on the offsets it holds.
  const size_t moov_size = moov_for(0).size();
  return Cat({ftyp, moov_for(ftyp.size() + moov_size + 8), mdat});
}

Bytes Fragment(const Bytes& data, const std::function<Bytes(int32_t)>& moof_for) {
  // The offset counts from the start of the moof, so a 100-byte moof gives 108. The trial call
  // passes 0, and the result must be as long as the final one; Trun ensures this by writing an
  // offset of 0 as a full field.
  const int32_t data_offset = static_cast<int32_t>(moof_for(0).size() + 8);
  return Cat({moof_for(data_offset), Box("mdat", {data})});
}

}  // namespace box_writer
