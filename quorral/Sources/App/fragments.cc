/*
 * Turns a track's movie fragments into a stream of sample placements, read on demand. Next is a
 * state machine over three nested levels, run_, current_ and movie_fragment_: it takes a sample
 * from the innermost open level, and an exhausted level clears itself so that the one around it
 * advances. Cursors given the same MovieFragments share its list of starts, while each keeps its
 * own position. An unreadable or unplaceable run sets failed_, which is never cleared, so Next
 * returns none from then on.
 */
#include "quorral/Sources/App/fragments.h"

#include <algorithm>

namespace media {
namespace {

// base + delta, or none when it leaves the range of file offsets.
std::optional<uint64_t> Offset(uint64_t base, int64_t delta) {
  // Negating delta can't overflow here, since callers pass widened 32-bit offsets.
  if (delta < 0 ? base < static_cast<uint64_t>(-delta) : base > UINT64_MAX - static_cast<uint64_t>(delta)) {
    return std::nullopt;
  }
  // A negative delta works by wrapping modulo 2^64: base 1000 and delta -200 give 800.
  return base + static_cast<uint64_t>(delta);
}

// a + b, or none on overflow.
std::optional<uint64_t> Add(uint64_t a, uint64_t b) {
  if (a > UINT64_MAX - b) return std::nullopt;
  return a + b;
}

}  // namespace

// The result points into track_extends, so it lives no longer than that array. With duplicate IDs
// the first one wins.
const TrackExtendsBox* FindTrackExtends(std::span<const TrackExtendsBox> track_extends, uint32_t track_id) {
  const auto it = std::lower_bound(track_extends.begin(), track_extends.end(), track_id,
                                   [](const TrackExtendsBox& box, uint32_t id) { return box.track_id < id; });
  return it != track_extends.end() && it->track_id == track_id ? &*it : nullptr;
}

std::optional<Box> MovieFragments::Get(size_t index, uint64_t after) {
  if (index < starts_.size()) return ReadBox(*file_, starts_[index], file_->size());
  // Past the listed fragments: the shared walk goes on while the list has
  // room, else the caller's own walk from after its fragment.
  BoxWalk own_walk(*file_, after, file_->size());
  // Only the reader asking for the first unlisted fragment may move the shared walk, as its
  // position must match the end of starts_.
  const bool listing = index == starts_.size() && starts_.size() < kMaxListedFragments;
  BoxWalk& walk = listing ? top_level_ : own_walk;
  while (const std::optional<Box> box = walk.Next()) {
    if (box->type != kMovieFragmentBox) continue;
    if (listing) starts_.push_back(box->start);
    return box;
  }
  return std::nullopt;
}

// Keeps pointers and a span, not copies: the file, fragments and track_extends must outlive the
// cursor.
FragmentCursor::FragmentCursor(MediaFile& file, MovieFragments* fragments, uint32_t track_id,
                               std::span<const TrackExtendsBox> track_extends)
    : file_(&file), track_id_(track_id), track_extends_(track_extends), fragments_(fragments) {}

std::optional<SamplePlacement> FragmentCursor::Next() {
  while (!failed_) {
    if (run_ && run_sample_ < run_->sample_count) {
      const std::optional<uint32_t> size =
          run_->size_field ? run_->SampleSize(*file_, entries_window_, run_sample_) : current_->default_size;
      if (!size) {
        failed_ = true;
        continue;
      }
      const uint64_t offset = next_offset_;
      ++run_sample_;
      // The size is compared first so that the subtraction can't wrap. A zero size from a
      // per-sample field skips just that sample.
      if (*size > file_->size() || offset > file_->size() - *size || (*size == 0 && !run_->size_field)) {
        // The rest of the run lies past the end of the file too, or, with
        // one default size for all, is just as empty.
        run_sample_ = run_->sample_count;
        continue;
      }
      next_offset_ = offset + *size;
      if (*size != 0) return SamplePlacement{offset, *size, current_->description_index};
    } else if (current_) {
      OpenNextRun();
    } else if (movie_fragment_) {
      OpenNextTrackFragment();
    } else if (!OpenNextMovieFragment()) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Without a readable header the result has neither track nor base, so a later fragment that
// continues from it can't be placed either.
FragmentCursor::TrackFragment FragmentCursor::ReadTrackFragment(const Box& box, const TrackFragment* previous) {
  TrackFragment fragment;
  fragment.box = box;
  BoxWalk children = ChildrenOf(*file_, box);
  std::optional<Box> header_box;
  while ((header_box = children.Next()) && header_box->type != kTrackFragmentHeaderBox) {
  }
  const std::optional<TrackFragmentHeaderBox> header =
      header_box ? TrackFragmentHeaderBox::Read(*file_, *header_box) : std::nullopt;
  if (!header) return fragment;
  fragment.track_id = header->track_id;
  const TrackExtendsBox* defaults = FindTrackExtends(track_extends_, header->track_id);
  fragment.description_index =
      header->description_index.value_or(defaults ? defaults->default_description_index : 0);
  fragment.default_size = header->default_sample_size.value_or(defaults ? defaults->default_sample_size : 0);
  if (header->base_data_offset) {
    fragment.base = header->base_data_offset;
  } else if (header->default_base_is_moof || !previous) {
    fragment.base = movie_fragment_->start;
  } else {
    // The previous fragment may belong to another track, and its runs are read again to find where
    // they end.
    fragment.base = DataEnd(*previous);
  }
  return fragment;
}

std::optional<uint64_t> FragmentCursor::DataEnd(const TrackFragment& fragment) {
  if (!fragment.base) return std::nullopt;
  uint64_t end = *fragment.base;
  BoxWalk children = ChildrenOf(*file_, fragment.box);
  while (const std::optional<Box> child = children.Next()) {
    if (child->type != kTrackRunBox) continue;
    const std::optional<TrackRunBox> run = TrackRunBox::Read(*file_, *child);
    if (!run) return std::nullopt;
    // With base 1000, a run at offset 100 holding 3 samples of 10 bytes ends at 1130, where a
    // following run without an offset starts.
    const std::optional<uint64_t> start = run->data_offset ? Offset(*fragment.base, *run->data_offset) : end;
    const std::optional<uint64_t> run_end = start ? RunEnd(*run, *start, fragment.default_size) : std::nullopt;
    if (!run_end) return std::nullopt;
    end = *run_end;
  }
  return end;
}

std::optional<uint64_t> FragmentCursor::RunEnd(const TrackRunBox& run, uint64_t start, uint32_t default_size) {
  // The product of two 32-bit values fits in 64 bits, so only the addition needs a check.
  if (!run.size_field) return Add(start, uint64_t{run.sample_count} * default_size);
  std::optional<uint64_t> end = start;
  for (uint32_t i = 0; i < run.sample_count && end; ++i) {
    const std::optional<uint32_t> size = run.SampleSize(*file_, entries_window_, i);
    end = size ? Add(*end, *size) : std::nullopt;
  }
  return end;
}

bool FragmentCursor::OpenNextMovieFragment() {
  if (!fragments_) return false;
  movie_fragment_ = fragments_->Get(next_fragment_, fragment_end_);
  if (!movie_fragment_) return false;
  ++next_fragment_;
  fragment_end_ = movie_fragment_->end;
  track_fragments_ = ChildrenOf(*file_, *movie_fragment_);
  // Forgetting the last fragment makes the first one in this 'moof' take its base from the 'moof'
  // start.
  previous_.reset();
  return true;
}

void FragmentCursor::OpenNextTrackFragment() {
  while (const std::optional<Box> box = track_fragments_->Next()) {
    if (box->type != kTrackFragmentBox) continue;
    // Fragments of other tracks are stored too, since the next base may depend on them.
    previous_ = ReadTrackFragment(*box, previous_ ? &*previous_ : nullptr);
    // A fragment of the track that can't be placed is passed over.
    if (previous_->track_id != track_id_ || !previous_->base) continue;
    current_ = previous_;
    runs_ = ChildrenOf(*file_, *box);
    data_end_ = *current_->base;
    run_.reset();
    return;
  }
  movie_fragment_.reset();
}

void FragmentCursor::OpenNextRun() {
  while (const std::optional<Box> box = runs_->Next()) {
    if (box->type != kTrackRunBox) continue;
    run_ = TrackRunBox::Read(*file_, *box);
    const std::optional<uint64_t> start =
        !run_ ? std::nullopt : run_->data_offset ? Offset(*current_->base, *run_->data_offset) : data_end_;
    // The whole run is measured before its first sample is returned, so one unreadable size entry
    // rejects the entire run.
    const std::optional<uint64_t> end = start ? RunEnd(*run_, *start, current_->default_size) : std::nullopt;
    if (!end) {
      failed_ = true;
      return;
    }
    next_offset_ = *start;
    data_end_ = *end;
    run_sample_ = 0;
    return;
  }
  // movie_fragment_ stays set, so Next goes on to the next track fragment.
  current_.reset();
  run_.reset();
}

}  // namespace media
