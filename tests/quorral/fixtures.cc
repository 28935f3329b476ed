/*
 * Builds test files in memory, most of them movies, and pairs them with the timecode frame number
 * a lookup should give, or nullopt where it should find none. LookupCases returns finished files
 * from the groups above it, while CostlyCases returns functions that build much larger files when
 * called. Sample tables hold file offsets, so the layout must be settled before they are written:
 * helpers pass offsets to a callback, or a case first builds a throwaway box of equal length to
 * measure. Samples to be passed over often hold 111 and the right one 222, so a wrong pick shows
 * in the result.
 */
#include "tests/quorral/fixtures.h"

#include <functional>
#include <string_view>

using namespace box_writer;

namespace {

using Offsets = std::vector<uint64_t>;

// A count far beyond the bytes of any fixture.
constexpr uint32_t kHuge = 0xFFFFFFFF;

// A movie whose mdat holds samples back to back; traks_for gets the file
// offset of each sample.
Bytes MovieOf(const std::vector<Bytes>& samples, const std::function<std::vector<Bytes>(const Offsets&)>& traks_for,
              Layout layout = Layout::kMoovLast) {
  // The callback gets the offset of the first sample and advances its own copy by the size of each
  // one. With the moov last, the 20-byte ftyp and the 8-byte mdat header put data at 28, so
  // samples of 8 and 4 bytes get offsets 28 and 36. The list is built afresh inside the callback,
  // so nothing carries over from one call to another.
  return Movie(layout, Cat(samples), [&](uint64_t data_offset) {
    Offsets at;
    for (const Bytes& sample : samples) {
      at.push_back(data_offset);
      data_offset += sample.size();
    }
    return Moov(traks_for(at));
  });
}

// A timecode track with one sample of size bytes and format at offset.
Bytes TimecodeTrack(uint32_t id, uint64_t offset, std::string_view format = "tmcd", uint32_t size = 4) {
  // The handler stays 'tmcd' whatever the format, so a case can have a timecode track whose
  // samples are of an unusable format such as 'abcd'.
  return Trak(id, "tmcd", {OneSamplePerChunk(format, size, {offset})});
}

// A movie with one timecode track holding one sample of format.
Bytes OneSample(std::string_view format, const Bytes& data) {
  // The sample size in the table comes from the data itself, so a 3-byte sample is declared as 3
  // bytes and tests the length check, not a mismatch between table and data.
  return MovieOf({data}, [&](const Offsets& at) {
    return std::vector<Bytes>{TimecodeTrack(1, at[0], format, static_cast<uint32_t>(data.size()))};
  });
}

// A movie whose first timecode track has the damaged tables, and whose second
// holds frame 222.
Bytes DamagedThenGood(std::initializer_list<Bytes> damaged_tables) {
  // Both samples are intact in the mdat, 111 at offset 28 and 222 at 32. Callers therefore write
  // 28 into the damaged tables: a reader that trusted them would return 111, and 222 shows that it
  // dropped the track and went on to the next one.
  return MovieOf({U32(111), U32(222)}, [&](const Offsets& at) {
    return std::vector<Bytes>{Trak(1, "tmcd", damaged_tables), TimecodeTrack(2, at[1])};
  });
}

// Movie header of a fragmented movie: a timecode track with empty tables,
// trex defaults, and the extra traks.
Bytes FragmentedMoov(const Bytes& trex, const std::vector<Bytes>& extra_traks = {}) {
  // The track has two descriptions and no samples. Index 1 is the usable 'tmcd' and index 2 is
  // 'abcd', so the index in a trex or tfhd decides whether a fragment's sample counts.
  std::vector<Bytes> children = {
      Trak(1, "tmcd", {Stsd({"tmcd", "abcd"}), Stsc({}), Stsz(0, {}), Stco({})})};
  // The extra traks follow track 1, which stays first in file order, and the mvex closes the moov.
  children.insert(children.end(), extra_traks.begin(), extra_traks.end());
  children.push_back(Mvex({trex}));
  return Moov(children);
}

// A fragment of track 1 holding data, with default-base-is-moof.
Bytes TimecodeFragment(uint32_t sequence, const Bytes& data, const Tfhd& tfhd = {.default_base_is_moof = true}) {
  // All of data becomes one sample with its size written in the run. The offset passed in counts
  // from the start of the moof, which is the base that the default header selects; a header with
  // another base would need another offset.
  return Fragment(data, [&](int32_t offset) {
    return Moof(sequence, {Traf(TfhdBox(tfhd), {Trun(offset, {static_cast<uint32_t>(data.size())})})});
  });
}

// How a single sample's bytes become a frame number: big-endian and unsigned, with 0 a valid
// result distinct from nullopt. The short samples are chosen to betray a missing length check: 0,
// 3, 0x84 is 3 * 256 + 132 = 900, so a reader that took three bytes would return a believable
// number.
std::vector<LookupCase> SampleValueCases() {
  return {
      {"tmcd_900", OneSample("tmcd", U32(900)), 900},
      {"tmcd_top_bit_is_not_a_sign", OneSample("tmcd", U32(0x80000000)), 2147483648u},
      {"tmcd_all_ones", OneSample("tmcd", U32(0xFFFFFFFF)), 4294967295u},
      {"tmcd_zero_is_a_frame_number", OneSample("tmcd", U32(0)), 0},
      {"tmcd_eight_bytes_reads_first_four", OneSample("tmcd", Cat({U32(900), U32(0xFFFFFFFF)})), 900},
      {"tmcd_three_bytes_too_short", OneSample("tmcd", Bytes{0, 3, 0x84}), std::nullopt},
      {"tc64_900", OneSample("tc64", U64(900)), 900},
      {"tc64_largest_32_bit", OneSample("tc64", U64(0xFFFFFFFF)), 4294967295u},
      {"tc64_above_32_bits_unusable", OneSample("tc64", U64(0x100000000)), std::nullopt},
      {"tc64_negative_unusable", OneSample("tc64", U64(~uint64_t{0})), std::nullopt},
      {"tc64_seven_bytes_too_short", OneSample("tc64", Bytes{0, 0, 0, 0, 0, 3, 0x84}), std::nullopt},
      {"other_subtype_unusable", OneSample("abcd", U32(900)), std::nullopt},
      {"tc64_above_32_bits_then_tmcd",
       MovieOf({U64(0x100000000), U32(1234)},
               [](const Offsets& at) {
                 // Chunk 1 uses description 1 (tc64, 8 bytes) and chunk 2 description 2 (tmcd, 4
                 // bytes). The first value is one more than 32 bits can hold, so the lookup has to
                 // go on within the same track and switch format at the second chunk.
                 return std::vector<Bytes>{Trak(1, "tmcd",
                                                {Stsd({"tc64", "tmcd"}), Stsc({{1, 1, 1}, {2, 1, 2}}),
                                                 Stsz(0, {8, 4}), Stco(at)})};
               }),
       1234},
  };
}

// A sample that can't be used must not end the search: the lookup moves on to the next sample of
// the track. Except in the last case, a good 222 follows the bad sample, so stopping early gives
// nullopt and accepting the wrong one gives another value.
std::vector<LookupCase> SampleSkipCases() {
  // 1,048,576, far beyond the end of these files of one or two 4-byte samples.
  const uint64_t past_end = 1 << 20;
  return {
      {"description_index_zero_skipped",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) {
                 // Description indexes count from 1, so 0 names nothing. Chunk 1, holding 111,
                 // gets index 0 and chunk 2 gets the valid index 1.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{1, 1, 0}, {2, 1, 1}}), Stsz(4, {}, 2), Stco(at)})};
               }),
       222},
      {"description_index_out_of_range_skipped",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) {
                 // Here chunk 1 asks for description 2 while the stsd has just one, so the index
                 // is one past the end.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{1, 1, 2}, {2, 1, 1}}), Stsz(4, {}, 2), Stco(at)})};
               }),
       222},
      {"sample_past_file_end_skipped",
       MovieOf({U32(222)},
               [&](const Offsets& at) {
                 // The table lists two chunks although the mdat holds one sample: the first offset
                 // points outside the file and the second at the real data.
                 return std::vector<Bytes>{Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {past_end, at[0]})})};
               }),
       222},
      {"empty_sample_skipped",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) {
                 // One stsc entry covers both chunks, since the last run extends to the last
                 // chunk. The first sample has size 0 but its offset points at 111, so a reader
                 // that ignored the size would return 111.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(0, {0, 4}), Stco(at)})};
               }),
       222},
      {"sample_crossing_file_end_skipped", MovieOf({U32(222)}, [](const Offsets& at) {
         // The moov is last: a sample that starts in its last 2 bytes ends past the file.
         const Bytes probe = Moov({Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {0, at[0]})})});
         // The mdat ends at at[0] + 4 and the moov follows it to the end of the file. The probe
         // has the same two-entry tables as the real moov, and the offset values don't alter its
         // length, so its size gives the true file end.
         const uint64_t file_end = at[0] + 4 + probe.size();
         // Starting 2 bytes before the end, a 4-byte sample begins inside the file and ends 2
         // bytes outside it. Checking the start alone would let it through.
         return std::vector<Bytes>{Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {file_end - 2, at[0]})})};
       }), 222},
      {"only_other_subtypes_absent",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) { return std::vector<Bytes>{Trak(1, "tmcd", {OneSamplePerChunk("abcd", 4, at)})}; }),
       std::nullopt},
  };
}

// Which track is chosen: the media handler makes it a timecode track, file order sets the
// precedence, and a track without a usable sample yields to the next. The closing cases have no
// track at all, down to an empty file, and expect nullopt.
std::vector<LookupCase> TrackCases() {
  return {
      {"video_audio_then_timecode",
       MovieOf({U32(111), U32(222), U32(333)},
               [](const Offsets& at) {
                 // All three tracks use the 'tmcd' sample format, so the handler alone tells them
                 // apart. Going by the format would return 111 from the video track.
                 return std::vector<Bytes>{Trak(1, "vide", {OneSamplePerChunk("tmcd", 4, {at[0]})}),
                                           Trak(2, "soun", {OneSamplePerChunk("tmcd", 4, {at[1]})}),
                                           TimecodeTrack(3, at[2])};
               }),
       333},
      {"timecode_format_in_video_track_ignored",
       MovieOf({U32(111)},
               [](const Offsets& at) {
                 return std::vector<Bytes>{Trak(1, "vide", {OneSamplePerChunk("tmcd", 4, {at[0]})})};
               }),
       std::nullopt},
      {"first_timecode_track_wins", MovieOf({U32(111), U32(222)}, [](const Offsets& at) {
         return std::vector<Bytes>{TimecodeTrack(1, at[0]), TimecodeTrack(2, at[1])};
       }), 111},
      {"file_order_not_track_ids", MovieOf({U32(111), U32(222)}, [](const Offsets& at) {
         // The track that comes first in the file has ID 9 and the second ID 1, so sorting by ID
         // would return 222.
         return std::vector<Bytes>{TimecodeTrack(9, at[0]), TimecodeTrack(1, at[1])};
       }), 111},
      {"unusable_first_track_then_second", MovieOf({U32(111), U32(222)}, [](const Offsets& at) {
         return std::vector<Bytes>{TimecodeTrack(1, at[0], "abcd"), TimecodeTrack(2, at[1])};
       }), 222},
      {"minf_data_handler_is_not_the_media_type",
       MovieOf({U32(111)},
               [](const Offsets& at) {
                 // The minf gets an 'hdlr' of its own, with 'tmcd' as subtype, while the one in
                 // the mdia says 'vide'. A search for 'hdlr' at any depth, or one that let the
                 // last found win, would take this for a timecode track.
                 const Bytes data_handler = FullBox("hdlr", 0, 0, {Code("dhlr"), Code("tmcd"), Zeros(13)});
                 return std::vector<Bytes>{
                     Trak(1, "vide", {OneSamplePerChunk("tmcd", 4, {at[0]})}, data_handler)};
               }),
       std::nullopt},
      {"quicktime_data_handler_in_minf_skipped",
       MovieOf({U32(111)},
               [](const Offsets& at) {
                 // The reverse of the case before: the media handler says 'tmcd' and the one in
                 // the minf says 'alis', which must not cancel it.
                 const Bytes data_handler = FullBox("hdlr", 0, 0, {Code("dhlr"), Code("alis"), Zeros(13)});
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {at[0]})}, data_handler)};
               }),
       111},
      {"no_tracks", Cat({Ftyp(), Moov({FullBox("mvhd", 0, 0, {Zeros(96)})})}), std::nullopt},
      {"no_moov", Cat({Ftyp(), Box("mdat", {U32(900)})}), std::nullopt},
      {"not_a_movie", Code("just some text, not a movie at all\n"), std::nullopt},
      {"empty_file", {}, std::nullopt},
  };
}

// Box layouts that a reader has to walk: either order of mdat and moov, 64-bit and open-ended
// sizes, unknown boxes between known ones, and the ways of mapping samples to chunks. Offsets
// written as plain numbers count the headers before the data: 8 without an ftyp, 20 + 16 = 36 with
// a 64-bit mdat header, and 20 + 8 + 13 + 8 = 49 after the 'wide' and 'free' boxes.
std::vector<LookupCase> StructureCases() {
  const auto one_track = [](const Offsets& at) { return std::vector<Bytes>{TimecodeTrack(1, at[0])}; };
  const Bytes ftyp = Ftyp();
  return {
      {"moov_first", MovieOf({U32(900)}, one_track, Layout::kMoovFirst), 900},
      {"moov_last", MovieOf({U32(900)}, one_track, Layout::kMoovLast), 900},
      {"no_ftyp", Cat({Box("mdat", {U32(900)}), Moov({TimecodeTrack(1, 8)})}), 900},
      {"large_sizes", Cat({ftyp, LargeBox("mdat", {U32(900)}), LargeBox("moov", {TimecodeTrack(1, 36)})}), 900},
      {"mdat_to_end_of_file",
       [&] {
         // The moov comes before the data it points to, so its length is needed to work out the
         // offset stored in it. A first moov with offset 0 has the same length, as the offset
         // field has a fixed width. The data then starts after the ftyp, the moov and the 8-byte
         // mdat header.
         const Bytes moov = Moov({TimecodeTrack(1, 0)});
         return Cat({ftyp, Moov({TimecodeTrack(1, ftyp.size() + moov.size() + 8)}), OpenBox("mdat", {U32(900)})});
       }(),
       900},
      {"moov_to_end_of_file", Cat({ftyp, Box("mdat", {U32(900)}), OpenBox("moov", {TimecodeTrack(1, 28)})}), 900},
      {"mdat_larger_than_file",
       [&] {
         // Measured as in the case above, but the mdat claims 1 GiB while holding 4 bytes. The
         // sample itself lies within the file, so the oversized box must not make it unusable.
         const Bytes moov = Moov({TimecodeTrack(1, 0)});
         return Cat({ftyp, Moov({TimecodeTrack(1, ftyp.size() + moov.size() + 8)}),
                     BoxWithSize(1 << 30, "mdat", U32(900))});
       }(),
       900},
      {"skipped_boxes_everywhere",
       Cat({ftyp, Box("wide", {}), Box("free", {Zeros(5)}), Box("mdat", {U32(900)}), Box("skip", {}),
            Moov({Box("udta", {Box("abcd", {U32(1)})}), Box("abcd", {}),
                  Box("trak", {Box("free", {}), FullBox("tkhd", 0, 0, {Zeros(80)}),
                               Box("mdia", {Box("udta", {}),
                                            FullBox("hdlr", 0, 0, {Code("mhlr"), Code("tmcd"), Zeros(13)}),
                                            Box("minf", {Box("stbl", {Box("free", {}),
                                                                      OneSamplePerChunk("tmcd", 4, {49})})})})})}),
            Box("free", {})}),
       900},
      {"third_description_names_tmcd",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) {
                 // Chunk 1 uses 'abcd' and chunk 2 description 3, so the index has to be looked up
                 // in the full list; a reader that kept just the first description would find
                 // nothing.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {Stsd({"abcd", "efgh", "tmcd"}), Stsc({{1, 1, 1}, {2, 1, 3}}), Stsz(4, {}, 2),
                                      Stco(at)})};
               }),
       222},
      {"sample_to_chunk_runs",
       // Chunks 1 and 2 hold two samples each of description 1, chunk 3 one of
       // description 2: the tmcd sample is the fifth.
       MovieOf({U32(1), U32(2), U32(3), U32(4), U32(555)},
               [](const Offsets& at) {
                 // The run starting at chunk 1 lasts until the next entry's first chunk, 3, so
                 // chunks 1 and 2 hold samples 1 to 4. Chunk offsets are 28, 36 and 44, the places
                 // of samples 1, 3 and 5, and the second sample of a chunk is found by adding the
                 // first one's size.
                 return std::vector<Bytes>{Trak(1, "tmcd",
                                                {Stsd({"abcd", "tmcd"}), Stsc({{1, 2, 1}, {3, 1, 2}}),
                                                 Stsz(4, {}, 5), Stco({at[0], at[2], at[4]})})};
               }),
       555},
      {"first_sample_to_chunk_entry_after_chunk_one",
       MovieOf({U32(111), U32(222)},
               [](const Offsets& at) {
                 // No entry covers chunk 1, so it has no samples, and the one sample of the size
                 // table belongs to chunk 2. Starting the first run at chunk 1 regardless would
                 // return 111.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{2, 1, 1}}), Stsz(4, {}, 1), Stco(at)})};
               }),
       222},
      {"co64_offsets", MovieOf({U32(900)}, [](const Offsets& at) {
         // The same offset as in a 32-bit table, written in 64-bit entries.
         return std::vector<Bytes>{Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(4, {}, 1), Co64(at)})};
       }), 900},
  };
}

// Sizes 2 and 3 are too short; the third sample starts 5 bytes in.
std::vector<LookupCase> CompactSizeCases() {
  // The three files differ just in the width of the size fields. A misread width gives wrong sizes
  // and so a wrong place for the third sample, as it is reached by adding up the two before it.
  std::vector<LookupCase> cases;
  for (const uint8_t bits : {uint8_t{4}, uint8_t{8}, uint8_t{16}}) {
    cases.push_back({"stz2_" + std::to_string(bits) + "_bit_sizes",
                     MovieOf({Bytes{0, 0, 0, 0, 0}, U32(777)},
                             [&](const Offsets& at) {
                               // One chunk holds all three samples, so the table needs a single
                               // offset. The third starts at 28 + 2 + 3 = 33, which is where 777
                               // was put after the five zero bytes. With 4-bit fields the third
                               // size begins a second byte, so the count of entries is odd on
                               // purpose for that width.
                               return std::vector<Bytes>{Trak(1, "tmcd",
                                                              {Stsd({"tmcd"}), Stsc({{1, 3, 1}}),
                                                               Stz2(bits, {2, 3, 4}), Stco({at[0]})})};
                             }),
                     777});
  }
  return cases;
}

// Samples described by movie fragments. The cases cover which defaults apply (tfhd before trex),
// what a run's data offset is counted from, and the order of the search: the movie's own tables
// first, then the fragments in file order.
std::vector<LookupCase> FragmentCases() {
  const Bytes ftyp = Ftyp();
  // trex: description 1 ('tmcd'), size 4.
  const Bytes moov = FragmentedMoov(Trex(1, 1, 4));
  // The ftyp and moov shared by the cases that need no special trex or extra track. Its length
  // also serves to compute an absolute offset further down.
  const Bytes head = Cat({ftyp, moov});
  return {
      {"fragment_sample", Cat({head, TimecodeFragment(1, U32(900))}), 900},
      {"fragments_in_file_order", Cat({head, TimecodeFragment(1, U32(111)), TimecodeFragment(2, U32(222))}), 111},
      {"fragments_without_mvex_ignored",
       Cat({ftyp, Moov({Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({}), Stsz(0, {}), Stco({})})}),
            TimecodeFragment(1, U32(900))}),
       std::nullopt},
      {"movie_samples_before_fragments",
       [&] {
         // The probe has the same boxes as the real moov, mvex included, because leaving one out
         // would shift the data offset by that box's length.
         const Bytes probe = Moov({TimecodeTrack(1, 0), Mvex({Trex(1, 1, 4)})});
         const uint64_t at = ftyp.size() + probe.size() + 8;
         return Cat({ftyp, Moov({TimecodeTrack(1, at), Mvex({Trex(1, 1, 4)})}), Box("mdat", {U32(111)}),
                     TimecodeFragment(1, U32(222))});
       }(),
       111},
      {"unusable_movie_sample_then_fragment",
       [&] {
         // The movie's sample is 2 bytes long: too short.
         const Bytes probe = Moov({TimecodeTrack(1, 0, "tmcd", 2), Mvex({Trex(1, 1, 4)})});
         // The probe gives the sample size as 2, like the real track. The mdat still holds four
         // bytes, so a reader that ignored the table's size would return 111 instead of going on
         // to the fragment.
         const uint64_t at = ftyp.size() + probe.size() + 8;
         return Cat({ftyp, Moov({TimecodeTrack(1, at, "tmcd", 2), Mvex({Trex(1, 1, 4)})}), Box("mdat", {U32(111)}),
                     TimecodeFragment(1, U32(222))});
       }(),
       222},
      {"tfhd_description_overrides_trex",
       Cat({ftyp, FragmentedMoov(Trex(1, 2, 4)),
            TimecodeFragment(1, U32(900), {.description_index = 1, .default_base_is_moof = true})}),
       900},
      {"trex_description_of_other_format",
       Cat({ftyp, FragmentedMoov(Trex(1, 2, 4)), TimecodeFragment(1, U32(900))}), std::nullopt},
      {"tfhd_default_size_overrides_trex",
       Cat({ftyp, FragmentedMoov(Trex(1, 1, 2)),
            Fragment(U32(900),
                     [](int32_t offset) {
                       // The run gives a count of 1 and no sizes, so the size must come from a
                       // default. The trex says 2, which is too short for a frame number, and the
                       // tfhd says 4; the result depends on the tfhd taking precedence.
                       return Moof(1, {Traf(TfhdBox({.default_size = 4, .default_base_is_moof = true}),
                                            {Trun(offset, {}, 1)})});
                     })}),
       900},
      {"tfhd_base_data_offset",
       [&] {
         // The real offset depends on the moof's length, so a first moof is built with base 0. It
         // sets the field rather than leaving it out, since the header has to be as long as the
         // final one.
         const Bytes moof = Moof(1, {Traf(TfhdBox({.base_data_offset = 0}), {Trun(0, {4})})});
         const uint64_t at = head.size() + moof.size() + 8;
         // The base is an absolute file offset that points straight at the data, so the run's own
         // offset is 0. Adding the moof's start as well would miss the sample.
         return Cat({head, Moof(1, {Traf(TfhdBox({.base_data_offset = at}), {Trun(0, {4})})}),
                     Box("mdat", {U32(900)})});
       }(),
       900},
      {"first_traf_base_is_moof_start",
       Cat({head, Fragment(U32(900), [](int32_t offset) { return Moof(1, {Traf(TfhdBox({}), {Trun(offset, {4})})}); })}),
       900},
      {"second_traf_base_follows_first_traf_data",
       // Track 2's two 10-byte samples, then track 1's data: its traf has no
       // base and its run no data offset.
       Cat({ftyp, FragmentedMoov(Trex(1, 1, 4), {Trak(2, "vide", {Stsd({"avc1"}), Stsc({}), Stsz(0, {}), Stco({})})}),
            Fragment(Cat({Zeros(20), U32(900)}),
                     [](int32_t offset) {
                       // The first traf's base is the moof's start, and its samples take 10 + 10 =
                       // 20 bytes. With neither a base nor a data offset, the second traf begins
                       // where those end, exactly at 900. A reader that skips track 2 must still
                       // add up its sizes to find that place.
                       return Moof(1, {Traf(TfhdBox({.track_id = 2}), {Trun(offset, {10, 10})}),
                                       Traf(TfhdBox({}), {Trun(std::nullopt, {4})})});
                     })}),
       900},
      {"run_without_data_offset_follows_previous_run",
       Cat({head, Fragment(Cat({Bytes{1, 2}, U32(900)}),
                           [](int32_t offset) {
                             // The first run's 2-byte sample is too short to use, but its length
                             // counts: the second run has no offset of its own and starts at
                             // offset + 2, where 900 lies.
                             return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}),
                                                  {Trun(offset, {2}), Trun(std::nullopt, {4})})});
                           })}),
       900},
      {"other_track_fragment_ignored",
       Cat({ftyp, FragmentedMoov(Trex(1, 1, 4), {Trak(2, "vide", {Stsd({"tmcd"}), Stsc({}), Stsz(0, {}), Stco({})})}),
            TimecodeFragment(1, U32(111), {.track_id = 2, .default_base_is_moof = true}),
            TimecodeFragment(2, U32(222))}),
       222},
  };
}

// Damaged, truncated or extreme files. A damaged track is dropped and the next one tried, so the
// DamagedThenGood cases expect 222; where nothing follows, or a limit is reached, the answer is
// nullopt. In the case with a box size of 4, the track after it points to offset 0, where the
// ftyp's size field would read as frame 20, so walking past the bad box would show.
std::vector<LookupCase> HostileCases() {
  return {
      {"stsd_count_past_box", DamagedThenGood({Stsd({"tmcd"}, kHuge), Stsc({{1, 1, 1}}), Stsz(4, {}, 1), Stco({28})}),
       222},
      {"stsd_entry_cut_short",
       DamagedThenGood({Stsd({"tmcd"}, 2), Stsc({{1, 1, 1}}), Stsz(4, {}, 1), Stco({28})}), 222},
      {"stsd_more_descriptions_than_kept",
       DamagedThenGood({Stsd(std::vector<std::string_view>(1025, "tmcd")), Stsc({{1, 1, 1}}), Stsz(4, {}, 1),
                        Stco({28})}),
       222},
      {"tracks_past_the_kept_number_ignored",
       MovieOf({U32(900)},
               [](const Offsets& at) {
                 // The 1024 empty traks use up the number of tracks that are kept, so the good
                 // one, number 1025, must go unseen. Raising the reader's limit means changing
                 // this count too.
                 std::vector<Bytes> traks(1024, Box("trak", {}));
                 traks.push_back(TimecodeTrack(1, at[0]));
                 return traks;
               }),
       std::nullopt},
      {"stsc_count_past_box", DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}, kHuge), Stsz(4, {}, 1), Stco({28})}),
       222},
      {"stsz_count_past_box", DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(0, {4}, kHuge), Stco({28})}),
       222},
      {"stz2_count_past_box",
       DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stz2(8, {4}, kHuge), Stco({28})}), 222},
      {"stz2_field_size_unknown", DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stz2(12, {}), Stco({28})}),
       222},
      {"stco_count_past_box", DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(4, {}, 1), Stco({28}, kHuge)}),
       222},
      {"co64_count_past_box", DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(4, {}, 1), Co64({28}, kHuge)}),
       222},
      {"table_box_without_fields", DamagedThenGood({Stsd({"tmcd"}), Box("stsc", {}), Stsz(4, {}, 1), Stco({28})}),
       222},
      {"billions_of_one_byte_samples",
       // Samples past the file end are passed over a chunk at a time.
       DamagedThenGood({Stsd({"tmcd"}), Stsc({{1, kHuge, 1}}), Stsz(1, {}, kHuge), Stco({0, 0})}), 222},
      {"overlapping_samples_past_examination_limit",
       // 300 chunks of the same 4 KiB: more than a million one-byte samples.
       [&] {
         // 300 chunks of 4000 samples make 1,200,000, all of them inside the file, so they can't
         // be passed over for lying beyond its end. One byte is too short for a frame number, so
         // none ends the search. Track 2 would give 20, from the ftyp's size field at offset 0;
         // expecting nullopt means that the limit stops the whole lookup and not just track 1.
         return Cat({Ftyp(), Box("free", {Zeros(4096)}),
                     Moov({Trak(1, "tmcd", {Stsd({"tmcd"}), Stsc({{1, 4000, 1}}), Stsz(1, {}, kHuge),
                                            Stco(std::vector<uint64_t>(300, 0))}),
                           Trak(2, "tmcd", {OneSamplePerChunk("tmcd", 4, {0})})})});
       }(),
       std::nullopt},
      {"box_size_below_header", Cat({Ftyp(), BoxWithSize(4, "free", {}), Moov({TimecodeTrack(1, 0)})}), std::nullopt},
      {"trak_larger_than_moov",
       [&] {
         // The trak claims 100 bytes more than its moov holds: it is cut at the moov's end.
         const Bytes body = TimecodeTrack(1, 28);
         // The first 8 bytes of the finished trak are its own header, dropped here so that a new
         // one can state a size 100 too large. The 200-byte box after the moov keeps those extra
         // bytes inside the file, so it is the moov's end and not the file's that has to cut the
         // trak.
         const Bytes trak = Cat({BoxWithSize(static_cast<uint32_t>(body.size() + 100), "trak", Bytes(body.begin() + 8, body.end()))});
         return Cat({Ftyp(), Box("mdat", {U32(900)}), Moov({trak}), Box("free", {Zeros(200)})});
       }(),
       900},
      {"file_cut_inside_second_trak",
       [&] {
         // Both tracks point to the same sample at 28. Cutting 40 bytes from the end damages the
         // second track and leaves the moov's size too large, but the first track is complete and
         // should still be used.
         const Bytes file = Cat({Ftyp(), Box("mdat", {U32(900)}), Moov({TimecodeTrack(1, 28), TimecodeTrack(2, 28)})});
         return Bytes(file.begin(), file.end() - 40);
       }(),
       900},
      {"file_cut_inside_sample_table",
       [&] {
         // The single track's tables end the file, so losing 6 bytes leaves the last of them
         // short, and there is no other track to fall back on.
         const Bytes file = Cat({Ftyp(), Box("mdat", {U32(900)}), Moov({TimecodeTrack(1, 28)})});
         return Bytes(file.begin(), file.end() - 6);
       }(),
       std::nullopt},
      {"trun_count_past_box",
       Cat({Ftyp(), FragmentedMoov(Trex(1, 1, 4)),
            Fragment(U32(900),
                     [](int32_t offset) {
                       // The run claims 4,294,967,295 samples but carries one size. That size is
                       // right for the data, so a reader that used entries before checking the
                       // count would return 900.
                       return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(offset, {4}, kHuge)})});
                     })}),
       std::nullopt},
      {"trun_billions_of_empty_samples",
       Cat({Ftyp(), FragmentedMoov(Trex(1, 1, 0)),
            Fragment(U32(900),
                     [](int32_t offset) {
                       // The run has no sizes and the trex default is 0, so its samples take no
                       // bytes and the end of the data never stops a loop over them. They have to
                       // be passed over together for the lookup to reach 222 in the next fragment.
                       return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(offset, {}, kHuge)})});
                     }),
            TimecodeFragment(2, U32(222), {.default_size = 4, .default_base_is_moof = true})}),
       222},
      {"trun_data_offset_before_file_start",
       Cat({Ftyp(), FragmentedMoov(Trex(1, 1, 4)),
            Fragment(U32(900),
                     [](int32_t) {
                       // The offset passed in is ignored. Counted from the moof's start, -1000
                       // leads to before the file's first byte, and in unsigned arithmetic it
                       // would wrap to a huge offset, so the sum must be checked.
                       return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(-1000, {4})})});
                     })}),
       std::nullopt},
  };
}

// Samples whose description names a data reference ('dinf'/'dref') that is
// not the file itself hold data of another file, whatever lies at their
// offset here: they are unusable.
std::vector<LookupCase> DataReferenceCases() {
  // Flags 0 leaves the self-contained bit clear, so samples that use this entry have their data in
  // another file.
  const Bytes elsewhere = DataEntry("url ", 0, "file:///elsewhere.mov");
  // One track with dinf whose one sample (111) names data reference 1.
  const auto one_track = [](const Bytes& dinf) {
    // The 111 is really present at the sample's offset, so nullopt in these cases can come just
    // from the data reference, not from a failed read.
    return MovieOf({U32(111)}, [&](const Offsets& at) {
      return std::vector<Bytes>{Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {at[0]})}, dinf)};
    });
  };
  const Bytes ftyp = Ftyp();
  return {
      {"url_in_this_file", one_track(Dinf({DataEntry("url ", 1)})), 111},
      {"alis_in_this_file", one_track(Dinf({DataEntry("alis", 1)})), 111},
      {"url_elsewhere_unusable", one_track(Dinf({elsewhere})), std::nullopt},
      {"alis_elsewhere_unusable", one_track(Dinf({DataEntry("alis", 0, "Macintosh HD:elsewhere.mov")})),
       std::nullopt},
      {"urn_elsewhere_unusable", one_track(Dinf({DataEntry("urn ", 0, "urn:x-example:elsewhere")})), std::nullopt},
      {"data_entry_without_flags_unusable", one_track(Dinf({Box("url ", {})})), std::nullopt},
      {"data_reference_index_past_entries_unusable",
       MovieOf({U32(111)},
               [](const Offsets& at) {
                 // The description names data reference 2 and the dref has one entry. Indexes
                 // count from 1, so 2 is one past the end, although the entry that exists does
                 // point to this file.
                 return std::vector<Bytes>{Trak(1, "tmcd",
                                                {Stsd({"tmcd"}, std::nullopt, {2}), Stsc({{1, 1, 1}}),
                                                 Stsz(4, {}, 1), Stco(at)},
                                                Dinf({DataEntry("url ", 1)}))};
               }),
       std::nullopt},
      {"data_elsewhere_then_second_track",
       MovieOf({U32(111), U32(222)},
               [&](const Offsets& at) {
                 // The first track fails on its reference alone, having a good format, size and
                 // offset, and the second has no dinf and is read from this file.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {at[0]})}, Dinf({elsewhere})),
                     TimecodeTrack(2, at[1])};
               }),
       222},
      {"data_elsewhere_then_description_in_this_file",
       MovieOf({U32(111), U32(222)},
               [&](const Offsets& at) {
                 // Both descriptions are 'tmcd' and differ in their reference: description 1 uses
                 // entry 1, elsewhere, and description 2 uses entry 2, this file. The reference
                 // must therefore be judged for each sample's description, not once for the track.
                 return std::vector<Bytes>{Trak(1, "tmcd",
                                                {Stsd({"tmcd", "tmcd"}, std::nullopt, {1, 2}),
                                                 Stsc({{1, 1, 1}, {2, 1, 2}}), Stsz(4, {}, 2), Stco(at)},
                                                Dinf({elsewhere, DataEntry("url ", 1)}))};
               }),
       222},
      {"dref_count_past_box_then_second_track",
       MovieOf({U32(111), U32(222)},
               [&](const Offsets& at) {
                 // The dref announces two entries and holds one. That one is valid and is the one
                 // the sample names, yet the whole track is to be given up, so the count has to be
                 // checked before the entries are used.
                 return std::vector<Bytes>{
                     Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {at[0]})}, Dinf({DataEntry("url ", 1)}, 2)),
                     TimecodeTrack(2, at[1])};
               }),
       222},
      {"fragment_data_elsewhere_then_in_this_file",
       Cat({ftyp,
            Moov({Trak(1, "tmcd", {Stsd({"tmcd", "tmcd"}, std::nullopt, {1, 2}), Stsc({}), Stsz(0, {}), Stco({})},
                       Dinf({elsewhere, DataEntry("url ", 1)})),
                  Mvex({Trex(1, 1, 4)})}),
            TimecodeFragment(1, U32(111)),
            TimecodeFragment(2, U32(222), {.description_index = 2, .default_base_is_moof = true})}),
       222},
  };
}

}  // namespace

// Builds all the files at once, so memory holds every case together; that suits small files, and
// the large ones are kept apart in CostlyCases.
std::vector<LookupCase> LookupCases() {
  std::vector<LookupCase> cases;
  // The braces form a list of function pointers, so a new group must have the same signature, no
  // parameters and a vector of LookupCase, to be added here.
  for (auto group : {SampleValueCases, SampleSkipCases, TrackCases, StructureCases, CompactSizeCases, FragmentCases,
                     DataReferenceCases, HostileCases}) {
    // The vector returned by group() lives until the inner loop ends, so its cases can be moved
    // out instead of copying the file bytes.
    for (LookupCase& c : group()) cases.push_back(std::move(c));
  }
  return cases;
}

namespace {

// A timecode track of count chunks of no samples, then one chunk with one
// sample: every empty chunk costs a chunk offset and a look at the next
// sample-to-chunk entry, which lies before the offsets in the file.
Bytes EmptyChunksThenSample(uint32_t count) {
  // With a count of 50,000, the first run gives chunks 1 to 50,000 no samples and the second gives
  // chunk 50,001 one. All the chunk offsets are the same valid place, so the work lies in stepping
  // through the chunks, not in rejecting offsets.
  return MovieOf({U32(222)}, [count](const Offsets& at) {
    return std::vector<Bytes>{Trak(1, "tmcd",
                                   {Stsd({"tmcd"}), Stsc({{1, 0, 1}, {count + 1, 1, 1}}), Stsz(4, {}, 1),
                                    Stco(Offsets(count + 1, at[0]))})};
  });
}

// A timecode track of count tc64 samples above 32 bits, one chunk each, at
// places places 64 KiB apart in turn, then one usable sample.
Bytes UnusableSamplesThenSample(uint32_t count, uint32_t places) {
  std::vector<Bytes> data;
  // Each place adds two items, an 8-byte value just above 32 bits and 65,536 bytes of padding. In
  // the list of offsets the values therefore sit at even positions, 65,544 bytes apart.
  for (uint32_t i = 0; i < places; ++i) data.insert(data.end(), {U64(uint64_t{1} << 32), Zeros(65536)});
  data.push_back(U64(222));
  return MovieOf(data, [count, places](const Offsets& at) {
    Offsets chunks;
    chunks.reserve(count + 1);
    // Doubling the index skips the padding items. With two places the chunks go at[0], at[2],
    // at[0] and so on, so successive reads jump back and forth; with one place they all fall on
    // the same 8 bytes.
    for (uint32_t i = 0; i < count; ++i) chunks.push_back(at[2 * (i % places)]);
    // The last item is the usable 222, so the lookup reaches it only after all count unusable
    // samples.
    chunks.push_back(at.back());
    return std::vector<Bytes>{
        Trak(1, "tmcd", {Stsd({"tc64"}), Stsc({{1, 1, 1}}), Stsz(8, {}, count + 1), Stco(chunks)})};
  });
}

// 1024 timecode tracks with fragments, one movie fragment whose sample
// belongs to the last track, then count empty top-level boxes.
Bytes ThousandTracksThenTopLevelBoxes(size_t count) {
  // The most tracks the lookup is expected to keep, as the case with 1024 empty traks shows. One
  // more would put the track that owns the fragment out of reach.
  constexpr uint32_t kTracks = 1024;
  std::vector<Bytes> traks;
  for (uint32_t id = 1; id <= kTracks; ++id) {
    traks.push_back(Trak(id, "tmcd", {Stsd({"tmcd"}), Stsc({}), Stsz(0, {}), Stco({})}));
  }
  // The mvex goes in after the traks, and its one trex is for the last track, the owner of the
  // fragment.
  traks.push_back(Mvex({Trex(kTracks, 1, 4)}));
  Bytes file = Cat({Ftyp(), Moov(traks),
                    TimecodeFragment(1, U32(222), {.track_id = kTracks, .default_base_is_moof = true})});
  const Bytes free_box = Box("free", {});
  // Room is reserved first, as 300,000 boxes of 8 bytes add 2,400,000 bytes in small pieces.
  file.reserve(file.size() + count * free_box.size());
  for (size_t i = 0; i < count; ++i) file.insert(file.end(), free_box.begin(), free_box.end());
  return file;
}

}  // namespace

// Cases about the limit on work, mostly in pairs: a file that goes beyond it, where the lookup
// should give up with nullopt though a usable sample is there, and a similar one that must still
// succeed. The files are built by a call, so a test can make one, use it and free it before the
// next. A change to the reader's limits or buffering can move either side of a pair.
std::vector<CostlyCase> CostlyCases() {
  return {
      // Each empty chunk costs little, but a million of them too much.
      {"million_empty_chunks", [] { return EmptyChunksThenSample(1'000'000); }, std::nullopt},
      // The chunk offsets and the sample-to-chunk entries are read through
      // windows of their own: fifty thousand chunks are affordable.
      {"fifty_thousand_empty_chunks", [] { return EmptyChunksThenSample(50'000); }, 222},
      // Each sample read goes to the system.
      {"million_unusable_samples_far_apart", [] { return UnusableSamplesThenSample(1'000'000, 2); }, std::nullopt},
      // The sample data and the chunk offsets are read through windows of
      // their own: fifty thousand samples in one place are affordable.
      {"fifty_thousand_unusable_samples_in_one_place", [] { return UnusableSamplesThenSample(50'000, 1); }, 222},
      // The top level is walked once for all tracks' fragments: 300,000
      // boxes are too many, 100,000 are affordable. Walked again for each
      // track, they would cost a thousand times more.
      {"thousand_tracks_one_fragment_300k_top_level_boxes", [] { return ThousandTracksThenTopLevelBoxes(300'000); },
       std::nullopt},
      {"thousand_tracks_one_fragment_100k_top_level_boxes", [] { return ThousandTracksThenTopLevelBoxes(100'000); },
       222},
  };
}
