#include "quorral/Sources/App/asset.h"

#include <algorithm>
#include <array>
#include <utility>

namespace media {
namespace {

// What the readers collect from a 'moov'.
struct Movie {
  std::vector<Track> tracks;
  std::vector<TrackExtendsBox> track_extends;
  bool fragmented = false;  // it has an 'mvex'
};

// 'tkhd': the track's ID.
void ReadTrackHeader(MediaFile& file, const Box& box, Track& track) {
  if (track.id) return;
  if (const std::optional<TrackHeaderBox> header = TrackHeaderBox::Read(file, box)) track.id = header->track_id;
}

// 'mdia'/'hdlr': the track's media type.
void ReadMediaHandler(MediaFile& file, const Box& box, Track& track) {
  if (track.media_type) return;
  if (const std::optional<HandlerBox> handler = HandlerBox::Read(file, box)) track.media_type = handler->handler_type;
}

// 'stbl': where the sample table lies; its tables are read by a track reader.
void ReadSampleTableBox(MediaFile&, const Box& box, Track& track) {
  if (!track.sample_table) track.sample_table = box;
}

// 'dinf'/'dref': where the data references lie; read by a track reader.
void ReadDataReferenceBox(MediaFile&, const Box& box, Track& track) {
  if (!track.data_references) track.data_references = box;
}

constexpr std::array<BoxReader<Track>, 1> kDataInformationReaders = {{
    {kDataReferenceBox, ReadDataReferenceBox},
}};

// 'dinf': holds the data references.
void ReadDataInformation(MediaFile& file, const Box& box, Track& track) {
  ReadChildren(file, box, kDataInformationReaders, track);
}

constexpr std::array<BoxReader<Track>, 2> kMediaInformationReaders = {{
    {kDataInformationBox, ReadDataInformation},
    {kSampleTableBox, ReadSampleTableBox},
}};

// 'minf': holds the data references and the sample table. Its own 'hdlr' (a
// data handler) is skipped.
void ReadMediaInformation(MediaFile& file, const Box& box, Track& track) {
  ReadChildren(file, box, kMediaInformationReaders, track);
}

constexpr std::array<BoxReader<Track>, 2> kMediaReaders = {{
    {kHandlerBox, ReadMediaHandler},
    {kMediaInformationBox, ReadMediaInformation},
}};

// 'mdia': the media handler and information.
void ReadMedia(MediaFile& file, const Box& box, Track& track) { ReadChildren(file, box, kMediaReaders, track); }

constexpr std::array<BoxReader<Track>, 2> kTrackReaders = {{
    {kTrackHeaderBox, ReadTrackHeader},
    {kMediaBox, ReadMedia},
}};

// 'trak': one track, appended in file order.
void ReadTrack(MediaFile& file, const Box& box, Movie& movie) {
  if (movie.tracks.size() == kMaxTracks) return;
  Track track;
  ReadChildren(file, box, kTrackReaders, track);
  movie.tracks.push_back(track);
}

// 'trex': one track's fragment defaults.
void ReadTrackExtends(MediaFile& file, const Box& box, Movie& movie) {
  if (movie.track_extends.size() == kMaxTracks) return;
  if (const std::optional<TrackExtendsBox> defaults = TrackExtendsBox::Read(file, box)) {
    movie.track_extends.push_back(*defaults);
  }
}

constexpr std::array<BoxReader<Movie>, 1> kMovieExtendsReaders = {{
    {kTrackExtendsBox, ReadTrackExtends},
}};

// 'mvex': marks the movie as fragmented.
void ReadMovieExtends(MediaFile& file, const Box& box, Movie& movie) {
  movie.fragmented = true;
  ReadChildren(file, box, kMovieExtendsReaders, movie);
}

constexpr std::array<BoxReader<Movie>, 2> kMovieReaders = {{
    {kTrackBox, ReadTrack},
    {kMovieExtendsBox, ReadMovieExtends},
}};

}  // namespace

Asset::Asset(const std::filesystem::path& path) {
  if (!file_.Open(path)) return;
  // The top level is walked header by header, seeking over 'mdat', until the
  // first 'moov' and, for a fragmented movie, the first 'moof' are known.
  std::optional<Movie> movie;
  std::optional<uint64_t> first_fragment;
  BoxWalk top_level(file_, 0, file_.size());
  while (const std::optional<Box> box = top_level.Next()) {
    if (box->type == kMovieFragmentBox && !first_fragment) first_fragment = box->start;
    if (box->type == kMovieBox && !movie) {
      movie.emplace();
      ReadChildren(file_, *box, kMovieReaders, *movie);
    }
    if (movie && (!movie->fragmented || first_fragment)) break;
  }
  if (!movie) return;
  tracks_ = std::move(movie->tracks);
  track_extends_ = std::move(movie->track_extends);
  // The first 'trex' of each track counts.
  std::stable_sort(track_extends_.begin(), track_extends_.end(),
                   [](const TrackExtendsBox& a, const TrackExtendsBox& b) { return a.track_id < b.track_id; });
  track_extends_.erase(std::unique(track_extends_.begin(), track_extends_.end(),
                                   [](const TrackExtendsBox& a, const TrackExtendsBox& b) {
                                     return a.track_id == b.track_id;
                                   }),
                       track_extends_.end());
  if (movie->fragmented && first_fragment) fragments_.emplace(file_, *first_fragment);
}

std::optional<TrackReader> TrackReader::Create(Asset& asset, const Track& track) {
  SampleTable table;
  if (track.sample_table) {
    table = SampleTable::Read(asset.file_, *track.sample_table);
    if (table.damaged) return std::nullopt;
  }
  std::optional<DataReferenceBox> references;
  if (track.data_references) {
    references = DataReferenceBox::Read(asset.file_, *track.data_references);
    if (!references) return std::nullopt;
  }
  std::vector<Description> descriptions;
  if (table.descriptions) {
    for (const SampleDescriptionBox::Entry& entry : table.descriptions->entries) {
      // Data reference indices count from 1; one that names no entry does not
      // say that the data is in the file.
      const size_t index = entry.data_reference_index;
      const bool data_in_file = !references || (index >= 1 && index <= references->in_this_file.size() &&
                                                references->in_this_file[index - 1]);
      descriptions.push_back({entry.format, data_in_file});
    }
  }
  // A track without ID can't be matched with fragments: it has none.
  MovieFragments* fragments = track.id && asset.fragments_ ? &*asset.fragments_ : nullptr;
  return TrackReader(asset.file_, std::move(descriptions), SampleTableCursor(asset.file_, table),
                     FragmentCursor(asset.file_, fragments, track.id.value_or(0), asset.track_extends_));
}

TrackReader::TrackReader(MediaFile& file, std::vector<Description> descriptions, SampleTableCursor movie_samples,
                         FragmentCursor fragment_samples)
    : file_(&file),
      descriptions_(std::move(descriptions)),
      movie_samples_(std::move(movie_samples)),
      fragment_samples_(std::move(fragment_samples)) {}

std::optional<Sample> TrackReader::NextSample() {
  while (file_->Spend(1)) {
    std::optional<SamplePlacement> placement = movie_samples_.Next();
    if (!placement) placement = fragment_samples_.Next();
    if (!placement) return std::nullopt;
    const uint32_t index = placement->description_index;
    const Description* description = index >= 1 && index <= descriptions_.size() ? &descriptions_[index - 1] : nullptr;
    if (description && !description->data_in_file) continue;
    Sample sample{SampleData(*file_, data_window_, placement->offset, placement->size), std::nullopt};
    if (description) sample.format_description = FormatDescription{description->format};
    return sample;
  }
  return std::nullopt;
}

}  // namespace media
