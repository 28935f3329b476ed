// The media layer of the probe: a file's movie with its tracks, and a reader
// that gives a track's samples one at a time in stored order.
#ifndef QUORRAL_SOURCES_APP_ASSET_H_
#define QUORRAL_SOURCES_APP_ASSET_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "quorral/Sources/App/box.h"
#include "quorral/Sources/App/boxes.h"
#include "quorral/Sources/App/bytes.h"
#include "quorral/Sources/App/fragments.h"
#include "quorral/Sources/App/media_file.h"
#include "quorral/Sources/App/sample_table.h"

namespace media {

// The media type of timecode tracks.
inline constexpr FourCC kMediaTypeTimecode = MakeFourCC("tmcd");

// One track of a movie, as its 'trak' box describes it.
struct Track {
  std::optional<uint32_t> id;               // from 'tkhd'
  std::optional<FourCC> media_type;         // the handler type of 'mdia'/'hdlr'
  std::optional<Box> sample_table;          // 'mdia'/'minf'/'stbl'
  std::optional<Box> data_references;       // 'mdia'/'minf'/'dinf'/'dref'
};

// The movie of a media file: its tracks in the order in which the file lists
// them, whatever their IDs. Real movies have a few dozen tracks at most; the
// first kMaxTracks tracks and 'trex' boxes count, so that the lists take
// little memory whatever the file.
inline constexpr size_t kMaxTracks = 1024;
class Asset {
 public:
  // The movie of the file at path; a path that names no regular file holding
  // a movie ('moov') gives an asset without tracks.
  explicit Asset(const std::filesystem::path& path);
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;

  std::span<const Track> tracks() const { return tracks_; }

  // Whether the file has caused all the work it may (see kWorkBudget); from
  // then on no reader gives a sample.
  bool budget_spent() const { return file_.budget_spent(); }

 private:
  friend class TrackReader;

  MediaFile file_;
  std::vector<Track> tracks_;
  std::vector<TrackExtendsBox> track_extends_;  // sorted by track ID, one each
  std::optional<MovieFragments> fragments_;     // of a fragmented movie
};

// The bytes of one sample: at least one, all inside the file. Only what is
// asked for is read, through the window of the track's reader.
class SampleData {
 public:
  SampleData(MediaFile& file, ReadWindow& window, uint64_t offset, uint64_t size)
      : file_(&file), window_(&window), offset_(offset), size_(size) {}

  uint64_t size() const { return size_; }

  // Copies the first dst_bytes.size() bytes of the data into dst_bytes. False
  // when the data is shorter or can't be read.
  bool CopyBytes(std::span<uint8_t> dst_bytes) const {
    return dst_bytes.size() <= size_ && file_->Read(*window_, offset_, dst_bytes);
  }

 private:
  MediaFile* file_;
  ReadWindow* window_;
  uint64_t offset_;
  uint64_t size_;
};

// What a sample's description says of its format.
struct FormatDescription {
  FourCC media_subtype = 0;  // the description's format code
};

// One sample as stored. A sample whose description index is 0 or names no
// description has no format description.
struct Sample {
  SampleData data;
  std::optional<FormatDescription> format_description;
};

// Reads one track's samples in stored order: those of the movie header's
// sample table first, then those of its movie fragments in file order.
// Samples without data in the file are passed over: empty ones, those past
// its end, and those whose description names a data reference that is not
// the file itself. A track without 'dref' keeps its data in the file.
class TrackReader {
 public:
  // A reader for track of asset; none when the track's sample table or data
  // references are damaged.
  static std::optional<TrackReader> Create(Asset& asset, const Track& track);

  // The next sample, or none once the track is exhausted, reading failed or
  // the file's budget is spent. Every sample examined, given or passed over,
  // takes a step of the budget.
  std::optional<Sample> NextSample();

 private:
  // What the reader keeps of one sample description.
  struct Description {
    FourCC format = 0;
    bool data_in_file = false;
  };

  TrackReader(MediaFile& file, std::vector<Description> descriptions, SampleTableCursor movie_samples,
              FragmentCursor fragment_samples);

  MediaFile* file_;
  std::vector<Description> descriptions_;
  SampleTableCursor movie_samples_;
  FragmentCursor fragment_samples_;
  ReadWindow data_window_;
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_ASSET_H_
