// What the preview tool reads: its command line, ffprobe's answer, file
// names; and the progress line it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/preview/media.h"
#include "tools/preview/options.h"
#include "tools/preview/progress.h"

namespace orvane::preview {
namespace {

struct OptionsCase {
  std::vector<const char*> args;
  bool valid;
  Background::Kind background;
  std::string picture;
  bool accurate;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  for (const char* arg : c.args) *os << arg << ' ';
}

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, Parses) {
  const OptionsCase& c = GetParam();
  Options options;
  std::string error;
  ASSERT_EQ(ParseOptions(int(c.args.size()), c.args.data(), &options, &error), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(options.input, "in.mp4");
  EXPECT_EQ(options.output, "out.mp4");
  EXPECT_EQ(options.background, c.background);
  EXPECT_EQ(options.picture, c.picture);
  EXPECT_EQ(options.accurate, c.accurate);
}

using Kind = Background::Kind;

INSTANTIATE_TEST_SUITE_P(
    Preview, OptionsTest,
    ::testing::Values(
        OptionsCase{{"in.mp4", "out.mp4"}, true, Kind::kBlur, "", false},
        OptionsCase{{"--accurate", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", true},
        OptionsCase{{"in.mp4", "--color=#00b140", "out.mp4"}, true, Kind::kColor, "", false},
        OptionsCase{
            {"--image=beach.jpg", "in.mp4", "out.mp4"}, true, Kind::kPicture, "beach.jpg", false},
        OptionsCase{{"in.mp4"}, false, Kind::kBlur, "", false},
        OptionsCase{{"in.mp4", "out.mp4", "extra.mp4"}, false, Kind::kBlur, "", false},
        OptionsCase{
            {"--blur", "--color=000000", "in.mp4", "out.mp4"}, false, Kind::kBlur, "", false},
        OptionsCase{{"--color=green", "in.mp4", "out.mp4"}, false, Kind::kBlur, "", false},
        OptionsCase{{"--image=", "in.mp4", "out.mp4"}, false, Kind::kBlur, "", false},
        OptionsCase{{"--fast", "in.mp4", "out.mp4"}, false, Kind::kBlur, "", false}));

TEST(ParseColor, HexOnly) {
  uint8_t rgb[3] = {};
  ASSERT_TRUE(ParseColor("#00b1FF", rgb));
  EXPECT_EQ(rgb[0], 0x00);
  EXPECT_EQ(rgb[1], 0xb1);
  EXPECT_EQ(rgb[2], 0xff);
  for (const char* bad : {"", "#", "00b1f", "00b1fff", "00g100", "+0b1ff", "0xb1ff"}) {
    EXPECT_FALSE(ParseColor(bad, rgb)) << bad;
  }
}

struct ProbeCase {
  const char* name;
  const char* text;
  bool valid;
  int width;
  int height;
  const char* frame_rate;
  int64_t frames;
  bool still;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, Parses) {
  const ProbeCase& c = GetParam();
  MediaInfo info;
  std::string error;
  ASSERT_EQ(ParseProbe(c.text, &info, &error), c.valid) << error;
  if (!c.valid) return;
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.frame_rate, c.frame_rate);
  EXPECT_EQ(info.frames, c.frames);
  EXPECT_EQ(info.still, c.still);
}

INSTANTIATE_TEST_SUITE_P(
    Preview, ProbeTest,
    ::testing::Values(
        ProbeCase{"mp4",
                  "width=320\nheight=240\nr_frame_rate=25/1\navg_frame_rate=25/1\nnb_frames=50\n"
                  "format_name=mov,mp4,m4a,3gp,3g2,mj2\nduration=2.000000\n",
                  true, 320, 240, "25/1", 50, false},
        ProbeCase{
            "webm_counts_from_duration",
            "width=320\nheight=240\nr_frame_rate=30000/1001\n"
            "avg_frame_rate=30000/1001\nnb_frames=N/A\nformat_name=matroska,webm\nduration=10.01\n",
            true, 320, 240, "30000/1001", 300, false},
        ProbeCase{"no_count_no_duration",
                  "width=320\nheight=240\navg_frame_rate=0/0\nr_frame_rate=24/1\n"
                  "nb_frames=N/A\nformat_name=matroska,webm\nduration=N/A\n",
                  true, 320, 240, "24/1", -1, false},
        ProbeCase{"rotated_phone_video",
                  "width=1920\nheight=1080\navg_frame_rate=30/1\nnb_frames=90\n"
                  "rotation=-90\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\n",
                  true, 1080, 1920, "30/1", 90, false},
        ProbeCase{"jpeg",
                  "width=548\nheight=342\nr_frame_rate=25/1\navg_frame_rate=25/1\nnb_frames=N/A\n"
                  "format_name=image2\nduration=0.040000\n",
                  true, 548, 342, "25/1", 1, true},
        ProbeCase{"png", "width=640\nheight=480\navg_frame_rate=25/1\nformat_name=png_pipe\n", true,
                  640, 480, "25/1", 1, true},
        // Larger than orvane takes: scaled to a long side of 4096.
        ProbeCase{"8k_photo", "width=8192\nheight=5464\nformat_name=image2\n", true, 4096, 2732,
                  "25", 1, true},
        ProbeCase{"no_frame_rate",
                  "width=64\nheight=64\navg_frame_rate=0/0\nr_frame_rate=0/0\n"
                  "format_name=matroska,webm\n",
                  true, 64, 64, "25", -1, false},
        ProbeCase{"audio_only", "format_name=mp3\nduration=3.0\n", false, 0, 0, "", 0, false},
        ProbeCase{"zero_width", "width=0\nheight=240\n", false, 0, 0, "", 0, false},
        ProbeCase{"empty", "", false, 0, 0, "", 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(IsPictureName, ByExtension) {
  for (const char* name : {"a.png", "b.JPG", "dir.v2/c.jpeg", "d.webp", "e.tiff", "f.bmp"}) {
    EXPECT_TRUE(IsPictureName(name)) << name;
  }
  for (const char* name : {"a.mp4", "b.mkv", "png", "dir.png/movie", "c.png.mp4", "d."}) {
    EXPECT_FALSE(IsPictureName(name)) << name;
  }
}

TEST(FormatProgress, Lines) {
  const struct {
    int64_t done;
    int64_t total;
    double fps;
    const char* expected;
  } cases[] = {
      {0, 100, 0, "[........................]   0%  0/100 frames  0.0 fps"},
      {25, 100, 12.5, "[######..................]  25%  25/100 frames  12.5 fps  0:06 left"},
      {100, 100, 30, "[########################] 100%  100/100 frames  30.0 fps"},
      {1200, 7200, 10, "[####....................]  16%  1200/7200 frames  10.0 fps  10:00 left"},
      // An estimated total that falls short never shows more than 100%.
      {120, 100, 30, "[########################] 100%  120/120 frames  30.0 fps"},
      {42, -1, 7.25, "42 frames  7.2 fps"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatProgress(c.done, c.total, c.fps), c.expected);
}

}  // namespace
}  // namespace orvane::preview
