// The samples that a track's sample table ('stbl') places, in stored order.
#ifndef QUORRAL_SOURCES_APP_SAMPLE_TABLE_H_
#define QUORRAL_SOURCES_APP_SAMPLE_TABLE_H_

#include <cstdint>
#include <optional>

#include "quorral/Sources/App/box.h"
#include "quorral/Sources/App/boxes.h"
#include "quorral/Sources/App/media_file.h"
#include "quorral/Sources/App/sample_placement.h"

namespace media {

// The tables of one 'stbl'. A missing table leaves the track without samples
// in the movie header; a damaged one marks the whole table as damaged.
struct SampleTable {
  std::optional<SampleDescriptionBox> descriptions;
  std::optional<SampleToChunkBox> sample_to_chunk;
  std::optional<SampleSizeBox> sizes;
  std::optional<ChunkOffsetBox> chunk_offsets;
  bool damaged = false;

  // Reads the tables inside stbl.
  static SampleTable Read(MediaFile& file, const Box& stbl);
};

// Walks the chunks of a sample table and the samples in each, reading one
// table entry at a time, each table through a window of its own. Samples
// without data in the file (empty, or past its end) are passed over; the rest
// of a chunk past the end of the file at once.
class SampleTableCursor {
 public:
  SampleTableCursor(MediaFile& file, const SampleTable& table);

  // The next sample, or none when the tables are exhausted.
  std::optional<SamplePlacement> Next();

 private:
  // Moves to the next chunk with its offset and run of samples. False at the
  // end of the chunks.
  bool OpenNextChunk();
  // Ends the walk.
  void Finish() { sample_ = sizes_.sample_count; }

  MediaFile* file_;
  SampleToChunkBox sample_to_chunk_;
  SampleSizeBox sizes_;
  ChunkOffsetBox chunk_offsets_;
  ReadWindow sample_to_chunk_window_;
  ReadWindow sizes_window_;
  ReadWindow chunk_offsets_window_;
  uint32_t chunk_ = 0;                   // chunks opened so far
  uint32_t next_run_ = 0;                // next 'stsc' entry to apply
  SampleToChunkBox::Entry run_;          // the 'stsc' entry of the current chunk
  uint32_t sample_ = 0;                  // index of the next sample
  uint32_t left_in_chunk_ = 0;
  uint64_t next_offset_ = 0;
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_SAMPLE_TABLE_H_
