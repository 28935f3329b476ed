// The media layer: the track list and the order in which a reader gives
// samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorral/Sources/App/asset.h"
#include "tests/quorral/box_writer.h"
#include "tests/quorral/temp_dir.h"

using namespace box_writer;

namespace {

// What a test sees of one sample: its subtype ("" without description) and
// its first byte.
struct SeenSample {
  std::string subtype;
  uint8_t first_byte;
  bool operator==(const SeenSample&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SeenSample& sample) {
  return os << "{" << sample.subtype << ", " << int{sample.first_byte} << "}";
}

std::string CodeText(media::FourCC code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
          static_cast<char>(code)};
}

// Every sample of the first track of asset, through a new reader.
std::vector<SeenSample> SamplesOfFirstTrack(media::Asset& asset) {
  if (asset.tracks().empty()) return {};
  std::optional<media::TrackReader> reader = media::TrackReader::Create(asset, asset.tracks()[0]);
  std::vector<SeenSample> seen;
  while (reader) {
    const std::optional<media::Sample> sample = reader->NextSample();
    if (!sample) break;
    uint8_t first_byte = 0;
    EXPECT_TRUE(sample->data.CopyBytes(std::span(&first_byte, 1)));
    seen.push_back({sample->format_description ? CodeText(sample->format_description->media_subtype) : "",
                    first_byte});
  }
  return seen;
}

// Every sample of the first track of the movie in file.
std::vector<SeenSample> SamplesOfFirstTrack(const Bytes& file) {
  const TempDir dir;
  media::Asset asset(dir.Write("movie.mov", file));
  return SamplesOfFirstTrack(asset);
}

TEST(MediaFileTest, ReadsAnyRangeInsideTheFileAndNothingPastIt) {
  const TempDir dir;
  Bytes pattern(10000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 256);
  media::MediaFile file;
  ASSERT_TRUE(file.Open(dir.Write("pattern", pattern)));
  ASSERT_EQ(file.size(), pattern.size());
  // In this order, to move the read window forward, back and past its edges.
  const struct {
    uint64_t offset;
    size_t size;
    bool read;
  } cases[] = {
      {0, 4, true},     {4094, 4, true},  {9996, 4, true},  {100, 8, true},  {5000, 5000, true},
      {0, 10000, true}, {10000, 0, true}, {9997, 4, false}, {10001, 0, false}, {~uint64_t{0} - 1, 4, false},
  };
  for (const auto& c : cases) {
    Bytes bytes(c.size, 0xEE);
    ASSERT_EQ(file.Read(c.offset, bytes), c.read) << c.offset << "+" << c.size;
    if (c.read) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pattern.begin() + static_cast<ptrdiff_t>(c.offset)));
    }
  }
}

TEST(MediaFileTest, ReadsNothingOnceItsBudgetIsSpent) {
  const TempDir dir;
  const std::filesystem::path path = dir.Write("pattern", Bytes(100, 7));
  // One system read and three reads from its window; the fourth read fails,
  // and so does every later one, though its bytes are in the window.
  media::MediaFile file(media::kSystemReadCost + 3);
  ASSERT_TRUE(file.Open(path));
  Bytes bytes(4);
  for (const uint64_t offset : {0, 4, 8}) EXPECT_TRUE(file.Read(offset, bytes)) << offset;
  EXPECT_FALSE(file.budget_spent());
  EXPECT_FALSE(file.Read(12, bytes));
  EXPECT_TRUE(file.budget_spent());
  EXPECT_FALSE(file.Read(0, bytes));
  EXPECT_FALSE(file.Spend(0));
}

TEST(MediaFileTest, ReadsInAFewPlacesAtOnceKeepTheirWindows) {
  const TempDir dir;
  const std::filesystem::path path = dir.Write("zeros", Bytes(1 << 20));
  constexpr uint64_t kRounds = 1000;
  // Places 128 KiB apart, read in turn: each costs one system read in
  // all, through the file's own windows or a window of its own.
  const struct {
    int places;
    bool own_windows;
  } cases[] = {{1, false}, {2, false}, {4, false}, {4, true}, {8, true}};
  for (const auto& c : cases) {
    const uint64_t reads = kRounds * static_cast<uint64_t>(c.places);
    media::MediaFile file(static_cast<uint64_t>(c.places) * media::kSystemReadCost + reads);
    ASSERT_TRUE(file.Open(path));
    std::vector<media::ReadWindow> windows(static_cast<size_t>(c.places));
    Bytes bytes(8);
    for (uint64_t i = 0; i < reads; ++i) {
      const size_t place = static_cast<size_t>(i % static_cast<uint64_t>(c.places));
      const uint64_t offset = (place << 17) + (i / static_cast<uint64_t>(c.places)) % 512 * 8;
      const bool read = c.own_windows ? file.Read(windows[place], offset, bytes) : file.Read(offset, bytes);
      ASSERT_TRUE(read) << c.places << " places, read " << i;
    }
    EXPECT_FALSE(file.budget_spent()) << c.places << " places";
  }
}

TEST(AssetTest, ListsTracksInFileOrderWithMediaTypes) {
  const TempDir dir;
  media::Asset asset(dir.Write("movie.mov", Cat({Ftyp(), Moov({Trak(9, "vide", {}), Trak(1, "soun", {}),
                                                               Trak(2, "tmcd", {}), Box("trak", {})})})));
  std::vector<std::pair<std::optional<uint32_t>, std::string>> tracks;
  for (const media::Track& track : asset.tracks()) {
    tracks.emplace_back(track.id, track.media_type ? CodeText(*track.media_type) : "");
  }
  const std::vector<std::pair<std::optional<uint32_t>, std::string>> expected = {
      {9, "vide"}, {1, "soun"}, {2, "tmcd"}, {std::nullopt, ""}};
  EXPECT_EQ(tracks, expected);
}

struct SequenceCase {
  std::string name;
  Bytes file;
  std::vector<SeenSample> samples;
};

class TrackReaderTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(TrackReaderTest, GivesSamplesInStoredOrder) { EXPECT_EQ(SamplesOfFirstTrack(GetParam().file), GetParam().samples); }

// The mdat payload of Movie(kMoovLast, ...) starts after ftyp and the mdat header.
constexpr uint64_t kData = 28;

std::vector<SequenceCase> SequenceCases() {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto moov_last = [&](std::initializer_list<Bytes> tables) {
    return Movie(Layout::kMoovLast, data, [&](uint64_t) { return Moov({Trak(1, "tmcd", tables)}); });
  };
  // A fragment of track 1 with two 1-byte samples, from byte first of a 3-byte mdat.
  const auto fragment = [](uint8_t first) {
    return Fragment(Bytes{first, static_cast<uint8_t>(first + 1), 0}, [](int32_t offset) {
      return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(offset, {1, 1})})});
    });
  };
  return {
      {"chunks_split_by_sample_to_chunk_runs",
       moov_last({Stsd({"abcd", "tmcd"}), Stsc({{1, 2, 1}, {3, 1, 2}}), Stsz(1, {}, 5),
                  Stco({kData, kData + 4, kData + 8})}),
       {{"abcd", 1}, {"abcd", 2}, {"abcd", 5}, {"abcd", 6}, {"tmcd", 9}}},
      {"sizes_place_samples_in_a_chunk",
       moov_last({Stsd({"tmcd"}), Stsc({{1, 3, 1}}), Stsz(0, {2, 3, 1}), Stco({kData})}),
       {{"tmcd", 1}, {"tmcd", 3}, {"tmcd", 6}}},
      {"four_bit_sizes", moov_last({Stsd({"tmcd"}), Stsc({{1, 3, 1}}), Stz2(4, {2, 3, 1}), Stco({kData})}),
       {{"tmcd", 1}, {"tmcd", 3}, {"tmcd", 6}}},
      {"descriptions_missing_or_out_of_range",
       moov_last({Stsd({"tmcd"}), Stsc({{1, 1, 0}, {2, 1, 2}, {3, 1, 1}}), Stsz(1, {}, 3),
                  Stco({kData, kData + 1, kData + 2})}),
       {{"", 1}, {"", 2}, {"tmcd", 3}}},
      {"empty_and_outside_samples_passed_over",
       moov_last({Stsd({"tmcd"}), Stsc({{1, 1, 1}}), Stsz(0, {1, 0, 1, 1}), Stco({kData, kData, 1 << 20, kData + 3})}),
       {{"tmcd", 1}, {"tmcd", 4}}},
      {"movie_samples_then_fragments_in_file_order",
       Cat({Movie(Layout::kMoovLast, Bytes{7},
                  [](uint64_t at) {
                    return Moov({Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 1, {at})}), Mvex({Trex(1, 1, 0)})});
                  }),
            fragment(20), fragment(30)}),
       {{"tmcd", 7}, {"tmcd", 20}, {"tmcd", 21}, {"tmcd", 30}, {"tmcd", 31}}},
      {"damaged_run_ends_the_track",
       Cat({Movie(Layout::kMoovLast, Bytes{},
                  [](uint64_t) {
                    return Moov({Trak(1, "tmcd", {Stsd({"tmcd"})}), Mvex({Trex(1, 1, 1)})});
                  }),
            fragment(20),
            Fragment(Bytes{40},
                     [](int32_t offset) {
                       return Moof(2, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(offset, {1}, 9)})});
                     }),
            fragment(30)}),
       {{"tmcd", 20}, {"tmcd", 21}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Movies, TrackReaderTest, testing::ValuesIn(SequenceCases()),
                         [](const testing::TestParamInfo<SequenceCase>& param_info) { return param_info.param.name; });

TEST(TrackReaderTest, ReadsFragmentsPastTheListedOnes) {
  // More empty movie fragments than are listed, then one with two samples:
  // every reader of the asset finds them, the first and the second alike.
  Bytes file = Movie(Layout::kMoovLast, Bytes{}, [](uint64_t) {
    return Moov({Trak(1, "tmcd", {Stsd({"tmcd"})}), Mvex({Trex(1, 1, 0)})});
  });
  const Bytes empty_fragment = Box("moof", {});
  for (size_t i = 0; i < media::kMaxListedFragments + 10; ++i) {
    file.insert(file.end(), empty_fragment.begin(), empty_fragment.end());
  }
  const Bytes last = Fragment(Bytes{20, 21}, [](int32_t offset) {
    return Moof(1, {Traf(TfhdBox({.default_base_is_moof = true}), {Trun(offset, {1, 1})})});
  });
  file.insert(file.end(), last.begin(), last.end());
  const TempDir dir;
  media::Asset asset(dir.Write("movie.mov", file));
  const std::vector<SeenSample> expected = {{"tmcd", 20}, {"tmcd", 21}};
  EXPECT_EQ(SamplesOfFirstTrack(asset), expected);
  EXPECT_EQ(SamplesOfFirstTrack(asset), expected);
  EXPECT_FALSE(asset.budget_spent());
}

}  // namespace
