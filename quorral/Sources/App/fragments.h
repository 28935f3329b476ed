// The samples of one track in the movie fragments ('moof') of a file, in file
// order.
#ifndef QUORRAL_SOURCES_APP_FRAGMENTS_H_
#define QUORRAL_SOURCES_APP_FRAGMENTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorral/Sources/App/box.h"
#include "quorral/Sources/App/boxes.h"
#include "quorral/Sources/App/media_file.h"
#include "quorral/Sources/App/sample_placement.h"

namespace media {

// The 'trex' defaults of the track with track_id in track_extends (sorted by
// track ID), or none.
const TrackExtendsBox* FindTrackExtends(std::span<const TrackExtendsBox> track_extends, uint32_t track_id);

// The movie fragments ('moof') of a file in file order: the top level is
// walked once from the first one, for the readers of every track, and only as
// far as a reader has asked. The starts of the first kMaxListedFragments are
// kept (128 KiB at most); a reader past them walks on by itself.
inline constexpr size_t kMaxListedFragments = size_t{1} << 14;
class MovieFragments {
 public:
  MovieFragments(MediaFile& file, uint64_t first) : file_(&file), top_level_(file, first, file.size()) {}

  // The movie fragment with index (0 is the first), which follows the one
  // before it that ends at after; none past the last.
  std::optional<Box> Get(size_t index, uint64_t after);

 private:
  MediaFile* file_;
  BoxWalk top_level_;  // just after the last listed fragment
  std::vector<uint64_t> starts_;
};

// Walks the movie fragments of a file, the track fragments ('traf') of each,
// and the runs ('trun') of the track's own. The base data offset of a track
// fragment is its 'tfhd' offset when given, else the start of the 'moof' for
// the first track fragment or with default-base-is-moof, else the end of the
// previous track fragment's data. A run without data offset follows the
// previous run of its track fragment. Samples without data in the file are
// passed over; a damaged run ends the walk.
class FragmentCursor {
 public:
  // A cursor over the samples of the track with track_id in fragments;
  // without fragments the track has none.
  FragmentCursor(MediaFile& file, MovieFragments* fragments, uint32_t track_id,
                 std::span<const TrackExtendsBox> track_extends);

  // The next sample of the track, or none when the fragments are exhausted.
  std::optional<SamplePlacement> Next();

 private:
  // A track fragment with the values that place its samples.
  struct TrackFragment {
    Box box;
    std::optional<uint32_t> track_id;  // none without a readable 'tfhd'
    std::optional<uint64_t> base;      // none when it can't be placed
    uint32_t description_index = 0;
    uint32_t default_size = 0;
  };

  // Reads the track fragment box inside movie_fragment_ after previous.
  TrackFragment ReadTrackFragment(const Box& box, const TrackFragment* previous);
  // The end of the data of the runs of fragment; none when it can't be placed.
  std::optional<uint64_t> DataEnd(const TrackFragment& fragment);
  // The end of the data of run, which starts at start.
  std::optional<uint64_t> RunEnd(const TrackRunBox& run, uint64_t start, uint32_t default_size);

  // Moves to the next 'moof'; false when there is none left.
  bool OpenNextMovieFragment();
  // Move to the next track fragment of the track in this 'moof', or the next
  // run in it; each clears its enclosing box when there is none left.
  void OpenNextTrackFragment();
  void OpenNextRun();

  MediaFile* file_;
  uint32_t track_id_;
  std::span<const TrackExtendsBox> track_extends_;
  bool failed_ = false;

  MovieFragments* fragments_;
  size_t next_fragment_ = 0;               // index of the next 'moof'
  std::optional<Box> movie_fragment_;
  std::optional<BoxWalk> track_fragments_;
  std::optional<TrackFragment> previous_;  // the last track fragment read in this 'moof'

  std::optional<TrackFragment> current_;   // the track's own track fragment being read
  std::optional<BoxWalk> runs_;
  uint64_t data_end_ = 0;                  // end of the previous run's data

  std::optional<TrackRunBox> run_;
  uint32_t run_sample_ = 0;                // index of the next sample in run_
  uint64_t next_offset_ = 0;
  uint64_t fragment_end_ = 0;              // end of the last 'moof' opened
  ReadWindow entries_window_;              // for the per-sample entries of runs
};

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_FRAGMENTS_H_
