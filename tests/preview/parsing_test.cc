// What the preview tool reads: its command line, ffprobe's answer, file
// names; and the progress line it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/preview/media.h"
#include "tools/preview/options.h"
#include "tools/preview/progress.h"

namespace orvane::preview {
namespace {

// Checks the preview tool's text handling, mostly through tables that pair an input with the
// result it must give. The command-line and probe tables drive parameterized suites, while the
// other tests loop over local tables or call the function directly. The parsers report success
// through their return value and write through pointers, so a row that must be refused is checked
// for the refusal and its other expected values are not compared. Nothing here opens a media file
// or starts a process: probe answers are literal text, and the encoder's command line is inspected
// as a list of words.
struct OptionsCase {
  std::vector<const char*> args;
  bool valid;
  // From here on the defaults are what a command line with just the two file names must give, so a
  // row stops at the last field it changes. Rows are filled by position, so a new field belongs at
  // the end, with a default.
  Background::Kind background = Background::Kind::kBlur;
  std::string picture = "";
  bool accurate = false;
  Output output = Output::kComposite;
  // 0 is expected when no radius was typed. It cannot be typed itself: the row with --blur=0 is
  // refused.
  int blur_radius = 0;
  double threshold = 0.5;
  // Growing and shrinking share this one signed number, so --shrink=3 is expected as -3.
  int grow = 0;
  double start = 0;
};

// GoogleTest finds this by overload when it describes a parameter. The rows have no name, so the
// arguments themselves identify a failing one.
void PrintTo(const OptionsCase& c, std::ostream* os) {
  for (const char* arg : c.args) *os << arg << ' ';
}

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, Parses) {
  const OptionsCase& c = GetParam();
  Options options;
  std::string error;
  // The list starts at the first real argument, with no program name in front. ASSERT_EQ leaves
  // the test on a mismatch, so the fields below are not compared after an unexpected refusal.
  ASSERT_EQ(ParseOptions(int(c.args.size()), c.args.data(), &options, &error), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    return;
  }
  // The two names are fixed here and not taken from the row, so a valid row has to use in.mp4 and
  // out.mp4, wherever its options stand between them.
  EXPECT_EQ(options.input, "in.mp4");
  EXPECT_EQ(options.output, "out.mp4");
  EXPECT_EQ(options.background, c.background);
  EXPECT_EQ(options.picture, c.picture);
  EXPECT_EQ(options.accurate, c.accurate);
  EXPECT_EQ(options.output_kind, c.output);
  EXPECT_EQ(options.blur_radius, c.blur_radius);
  // An exact comparison of doubles: the text 0.7 must convert to the same double as the literal in
  // the table.
  EXPECT_EQ(options.mask.threshold, c.threshold);
  EXPECT_EQ(options.mask.grow, c.grow);
  EXPECT_EQ(options.start, c.start);
}

using Kind = Background::Kind;

// No name generator is given, so GoogleTest numbers these cases by position, and a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Preview, OptionsTest,
    ::testing::Values(
        OptionsCase{{"in.mp4", "out.mp4"}, true},
        OptionsCase{{"--accurate", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", true},
        OptionsCase{{"in.mp4", "--color=#00b140", "out.mp4"}, true, Kind::kColor},
        // A value after a space, as people type it.
        OptionsCase{{"--color", "00b140", "in.mp4", "out.mp4"}, true, Kind::kColor},
        OptionsCase{{"--colour=green", "in.mp4", "out.mp4"}, true, Kind::kColor},
        OptionsCase{{"--image=beach.jpg", "in.mp4", "out.mp4"}, true, Kind::kPicture, "beach.jpg"},
        OptionsCase{{"--image", "beach.jpg", "in.mp4", "out.mp4"}, true, Kind::kPicture,
                    "beach.jpg"},
        OptionsCase{{"--blur=25", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", false,
                    Output::kComposite, 25},
        OptionsCase{{"--blur", "25", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", false,
                    Output::kComposite, 25},
        OptionsCase{{"--side-by-side", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", false,
                    Output::kSideBySide},
        OptionsCase{{"--mask-only", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", false,
                    Output::kMask},
        OptionsCase{{"--transparent", "in.mp4", "out.mp4"}, true, Kind::kBlur, "", false,
                    Output::kTransparent},
        OptionsCase{{"--threshold", "0.7", "--shrink=3", "in.mp4", "out.mp4"}, true, Kind::kBlur,
                    "", false, Output::kComposite, 0, 0.7, -3},
        OptionsCase{{"--grow", "4", "--start=1:30", "in.mp4", "out.mp4"}, true, Kind::kBlur, "",
                    false, Output::kComposite, 0, 0.5, 4, 90},
        OptionsCase{{"in.mp4"}, false},
        OptionsCase{{"in.mp4", "out.mp4", "extra.mp4"}, false},
        OptionsCase{{"--blur", "--color=000000", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--color=notacolour", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--image=", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--fast", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--blur=0", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--threshold=1.5", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--feather=-1", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--duration=0", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--accurate=yes", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"in.mp4", "out.mp4", "--color"}, false},
        OptionsCase{{"--mask-only", "--transparent", "in.mp4", "out.mp4"}, false},
        OptionsCase{{"--transparent", "--color=white", "in.mp4", "out.mp4"}, false}));

// A colour is six hex digits in either case after an optional #, or a whole name in any case.
// "+0b1ff" and "0xb1ff" have the right length and a lenient number conversion would take them, so
// each character has to be checked as a digit.
TEST(ParseColor, HexAndNames) {
  uint8_t rgb[3] = {};
  ASSERT_TRUE(ParseColor("#00b1FF", rgb));
  EXPECT_EQ(rgb[0], 0x00);
  EXPECT_EQ(rgb[1], 0xb1);
  EXPECT_EQ(rgb[2], 0xff);
  ASSERT_TRUE(ParseColor("White", rgb));
  // A byte holds at most 255, so the sum reaches 765 only when all three are 255.
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 3 * 255);
  for (const char* bad : {"", "#", "00b1f", "00b1fff", "00g100", "+0b1ff", "0xb1ff", "whitish"}) {
    EXPECT_FALSE(ParseColor(bad, rgb)) << bad;
  }
}

// Fields between colons count in sixties from the right: 0:01:30.5 is 0 * 3600 + 1 * 60 + 30.5 =
// 90.5 seconds. An empty field, a sign or a fourth field is refused.
TEST(ParseTime, SecondsAndClock) {
  const struct {
    const char* text;
    bool valid;
    double seconds;
  } cases[] = {{"90", true, 90},     {"1.5", true, 1.5},   {"1:30", true, 90},
               {"0:01:30.5", true, 90.5}, {"", false, 0}, {"1:", false, 0},
               {"-3", false, 0},     {"1:2:3:4", false, 0}, {"abc", false, 0}};
  for (const auto& c : cases) {
    // No row expects -1, so a call that reports success without writing a value still fails below.
    double seconds = -1;
    EXPECT_EQ(ParseTime(c.text, &seconds), c.valid) << c.text;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

struct ProbeCase {
  // Also becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  const char* text;
  bool valid;
  int width;
  int height;
  const char* frame_rate;
  // -1 means the count is unknown; a still picture counts as 1.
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

// A missing count is worked out from the duration: 10.01 s at 30000/1001 gives 300 frames; without
// a duration it stays -1. An average rate of 0/0 gives way to r_frame_rate, and with neither
// usable the rate is "25". A rotation of -90 swaps the sides, 1920 x 1080 becoming 1080 x 1920.
// The 8192 x 5464 photo is halved to 4096 x 2732, keeping its shape.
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

// What counts is the text after the last dot of the last path component, in any case. So
// "dir.png/movie" has no extension, "c.png.mp4" is a video, and a bare "png" is just a name.
TEST(IsPictureName, ByExtension) {
  for (const char* name : {"a.png", "b.JPG", "dir.v2/c.jpeg", "d.webp", "e.tiff", "f.bmp"}) {
    EXPECT_TRUE(IsPictureName(name)) << name;
  }
  for (const char* name : {"a.mp4", "b.mkv", "png", "dir.png/movie", "c.png.mp4", "d."}) {
    EXPECT_FALSE(IsPictureName(name)) << name;
  }
}

// The bar has 24 cells, and both cells and percentage round down: 1200 of 7200 gives 4 cells and
// 16%. The time left is the remaining frames over the rate, (100 - 25) / 12.5 = 6 s, and is left
// out at a rate of 0 or when all frames are done. A done count above the total replaces it, and a
// total of -1 leaves just count and rate.
TEST(FormatProgress, Lines) {
  const struct {
    int64_t done;
    int64_t total;
    double fps;
    bool left_known;
    const char* expected;
  } cases[] = {
      {0, 100, 0, true, "[........................]   0%  0/100 frames  0.0 fps"},
      {25, 100, 12.5, true, "[######..................]  25%  25/100 frames  12.5 fps  0:06 left"},
      // Before the rate has settled, no time left.
      {2, 100, 1.5, false, "[........................]   2%  2/100 frames  1.5 fps"},
      {100, 100, 30, true, "[########################] 100%  100/100 frames  30.0 fps"},
      {1200, 7200, 10, true,
       "[####....................]  16%  1200/7200 frames  10.0 fps  10:00 left"},
      {0, 200000, 10, true,
       "[........................]   0%  0/200000 frames  10.0 fps  5:33:20 left"},
      // An estimated total that falls short never shows more than 100%.
      {120, 100, 30, true, "[########################] 100%  120/120 frames  30.0 fps"},
      {42, -1, 7.25, true, "42 frames  7.2 fps"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgress(c.done, c.total, c.fps, c.left_known), c.expected);
  }
  // The final rate is the average over the whole run, 300 / 7.2 = 41.7, and the elapsed time drops
  // its fraction.
  EXPECT_EQ(FormatFinal(300, 300, 7.2),
            "[########################] 100%  300/300 frames  41.7 fps  0:07 elapsed");
  // The live rate is the one passed in, 29.96 shown as 30.0, not 297 frames over 10.4 seconds,
  // which would be about 28.6.
  EXPECT_EQ(FormatLive(297, 3, 10.4, 29.96), "live  0:10  297 frames  30.0 fps  3 dropped (1.0%)");
}

// The encoder for each kind of output: codec, alpha, sound copied or not,
// frames in RGBA or 4:2:0, live without the encoder's look-ahead.
TEST(EncoderCommand, ChoosesCodecsForTheOutput) {
  // Declared outside the loop because each target keeps a pointer to it.
  InputSource input;
  input.path = "in.mp4";
  const struct {
    const char* name;
    const char* path;
    bool transparent;
    const char* audio_codec;
    bool valid;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    bool live = false;
    bool yuv = false;
  } cases[] = {
      {"mp4_h264_copies_aac", "out.mp4", false, "aac", true,
       {"libx264", "yuv420p", "1:a:0", "copy", "-shortest", "rgba"}, {"yuva420p", "zerolatency"}},
      {"yuv_frames_in", "out.mp4", false, "aac", true, {"libx264", "yuv420p"}, {"rgba"}, false,
       true},
      {"live_h264_without_look_ahead", "out.mkv", false, "aac", true,
       {"libx264", "zerolatency", "-use_wallclock_as_timestamps"}, {"1:a:0"}, true},
      {"mp4_reencodes_pcm", "out.mp4", false, "pcm_s16le", true, {"aac"}, {"copy"}},
      {"no_sound_no_map", "out.mp4", false, "", true, {"libx264"}, {"1:a:0", "-shortest"}},
      {"webm_alpha_vp9_opus", "out.webm", true, "aac", true,
       {"libvpx-vp9", "yuva420p", "libopus"}, {"copy"}},
      {"mov_alpha_prores_4444", "out.mov", true, "aac", true,
       {"prores_ks", "4444", "yuva444p10le", "copy"}, {}},
      {"png_alpha_rgba_no_sound", "out.png", true, "aac", true, {"rgba", "-update"}, {"1:a:0"}},
      {"mp4_cannot_hold_alpha", "out.mp4", true, "aac", false, {}, {}},
      {"jpeg_cannot_hold_alpha", "out.jpg", true, "", false, {}, {}},
  };
  for (const auto& c : cases) {
    OutputTarget target;
    target.path = c.path;
    target.width = 64;
    target.height = 48;
    target.transparent = c.transparent;
    target.live = c.live;
    target.yuv = c.yuv;
    // Set for every row, even the silent one; there the empty audio codec is what must keep the
    // sound out of the command.
    target.sound = &input;
    target.audio_codec = c.audio_codec;
    std::vector<std::string> argv;
    std::string error;
    ASSERT_EQ(EncoderCommand(target, &argv, &error), c.valid) << c.name << ": " << error;
    if (!c.valid) {
      // The message has to name the option to drop, so a row refused for a reason other than
      // transparency would need its own check.
      EXPECT_NE(error.find("--transparent"), std::string::npos) << c.name;
      continue;
    }
    // The output path must be the last word, after all the options.
    EXPECT_EQ(argv.back(), c.path) << c.name;
    for (const std::string& word : c.present) {
      // Words are compared whole, so "yuv420p" is not satisfied by "yuva420p", nor "rgba" by a
      // longer word containing it.
      EXPECT_NE(std::find(argv.begin(), argv.end(), word), argv.end()) << c.name << ": " << word;
    }
    for (const std::string& word : c.absent) {
      EXPECT_EQ(std::find(argv.begin(), argv.end(), word), argv.end()) << c.name << ": " << word;
    }
  }
}

}  // namespace
}  // namespace orvane::preview
