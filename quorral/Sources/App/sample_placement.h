// Where one sample's data lies, as the tables of a track place it.
#ifndef QUORRAL_SOURCES_APP_SAMPLE_PLACEMENT_H_
#define QUORRAL_SOURCES_APP_SAMPLE_PLACEMENT_H_

#include <cstdint>

namespace media {

struct SamplePlacement {
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;    // at least 1, and offset + size is inside the file
  uint32_t description_index = 0;  // 1 is the first sample description
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_SAMPLE_PLACEMENT_H_
