#include "quorral/Sources/App/sample_table.h"

#include <algorithm>
#include <array>

namespace media {
namespace {

// Keeps the first box of each table type; a table that fails its checks
// marks the sample table as damaged.
template <class Table, std::optional<Table> SampleTable::*kField>
void ReadTable(MediaFile& file, const Box& box, SampleTable& table) {
  if (table.*kField) return;
  table.*kField = Table::Read(file, box);
  if (!(table.*kField)) table.damaged = true;
}

constexpr std::array<BoxReader<SampleTable>, 6> kSampleTableReaders = {{
    {kSampleDescriptionBox, ReadTable<SampleDescriptionBox, &SampleTable::descriptions>},
    {kSampleToChunkBox, ReadTable<SampleToChunkBox, &SampleTable::sample_to_chunk>},
    {kSampleSizeBox, ReadTable<SampleSizeBox, &SampleTable::sizes>},
    {kCompactSampleSizeBox, ReadTable<SampleSizeBox, &SampleTable::sizes>},
    {kChunkOffsetBox, ReadTable<ChunkOffsetBox, &SampleTable::chunk_offsets>},
    {kChunkLargeOffsetBox, ReadTable<ChunkOffsetBox, &SampleTable::chunk_offsets>},
}};

}  // namespace

SampleTable SampleTable::Read(MediaFile& file, const Box& stbl) {
  SampleTable table;
  ReadChildren(file, stbl, kSampleTableReaders, table);
  return table;
}

SampleTableCursor::SampleTableCursor(MediaFile& file, const SampleTable& table)
    : file_(&file),
      sample_to_chunk_(table.sample_to_chunk.value_or(SampleToChunkBox{})),
      sizes_(table.sizes.value_or(SampleSizeBox{})),
      chunk_offsets_(table.chunk_offsets.value_or(ChunkOffsetBox{})) {}

std::optional<SamplePlacement> SampleTableCursor::Next() {
  while (sample_ < sizes_.sample_count) {
    if (left_in_chunk_ == 0) {
      if (!OpenNextChunk()) Finish();
      continue;
    }
    const std::optional<uint32_t> size = sizes_.Get(*file_, sizes_window_, sample_);
    if (!size) {
      Finish();
      continue;
    }
    const uint64_t offset = next_offset_;
    ++sample_;
    --left_in_chunk_;
    if (*size > file_->size() || offset > file_->size() - *size) {
      // Every later sample of this chunk starts past the end of the file too.
      sample_ += std::min(left_in_chunk_, sizes_.sample_count - sample_);
      left_in_chunk_ = 0;
      continue;
    }
    next_offset_ = offset + *size;
    if (*size != 0) return SamplePlacement{offset, *size, run_.description_index};
  }
  return std::nullopt;
}

bool SampleTableCursor::OpenNextChunk() {
  const std::optional<uint64_t> offset = chunk_offsets_.Get(*file_, chunk_offsets_window_, chunk_);
  if (!offset) return false;
  ++chunk_;
  // Entries name the first chunk of their run, counting from 1; chunks before
  // the first entry hold no samples.
  while (next_run_ < sample_to_chunk_.entries.count) {
    const std::optional<SampleToChunkBox::Entry> entry =
        sample_to_chunk_.Get(*file_, sample_to_chunk_window_, next_run_);
    if (!entry) return false;
    if (entry->first_chunk > chunk_) break;
    run_ = *entry;
    ++next_run_;
  }
  left_in_chunk_ = run_.samples_per_chunk;
  next_offset_ = *offset;
  return true;
}

}  // namespace media
