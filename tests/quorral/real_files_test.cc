// Movies written by Debian's ffmpeg: the lookup agrees with the timecode that
// ffprobe reads from the same file, converted to a frame count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "quorral/Sources/App/quorral.h"
#include "tests/quorral/temp_dir.h"

namespace {

// The standard output of a shell command.
std::string Capture(const std::string& command) {
  // The exit status is dropped, so callers judge a command by its text; one whose errors matter
  // must send them here with 2>&1.
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The frame count of a timecode "HH:MM:SS:FF" ("HH:MM:SS;FF" for drop-frame)
// at rate frames per second. Drop-frame skips frame numbers 0 and 1 (0 to 3
// at 60) of every minute not divisible by ten.
std::optional<uint32_t> FrameCount(const std::string& timecode, double rate) {
  unsigned hours, minutes, seconds, frames;
  char separator;
  if (std::sscanf(timecode.c_str(), "%u:%u:%u%c%u", &hours, &minutes, &seconds, &separator, &frames) != 5) {
    return std::nullopt;
  }
  // Timecode counts whole frames, so 30000/1001 (29.97) counts as 30 and 24000/1001 as 24.
  const unsigned nominal = static_cast<unsigned>(std::lround(rate));
  const unsigned total_minutes = hours * 60 + minutes;
  // nominal / 15 gives the 2 numbers dropped at 30 and the 4 at 60. For 01:02:03;04 at 29.97,
  // minutes 1 to 62 include 6 tens, so 2 * (62 - 6) = 112 numbers are dropped and the result is
  // 3723 * 30 + 4 - 112 = 111582.
  const unsigned dropped = separator == ';' ? nominal / 15 * (total_minutes - total_minutes / 10) : 0;
  return (total_minutes * 60 + seconds) * nominal + frames - dropped;
}

struct RealFileCase {
  std::string name;
  std::string rate;  // as ffmpeg takes it
  std::string timecode;
  std::string options;  // container options
  std::string extension;
};

class RealFileTest : public testing::TestWithParam<RealFileCase> {};

TEST_P(RealFileTest, AgreesWithFfprobe) {
  const RealFileCase& c = GetParam();
  const TempDir dir;
  const std::string movie = (dir.path() / ("movie." + c.extension)).string();
  // The timecode is quoted because the semicolon of a drop-frame one would end the shell command.
  // With -v error and 2>&1 the captured text is empty unless ffmpeg complains, and -nostdin keeps
  // it off the test's own input.
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=" + c.rate +
                           ":duration=0.2 -c:v mpeg4 -timecode '" + c.timecode + "' " + c.options + " '" + movie +
                           "' 2>&1";
  ASSERT_EQ(Capture(make), "");
  // Confirms that the file holds the timecode before the lookup is judged by it. nw=1 and nk=1
  // leave the bare value on its line, without section wrapper or key.
  const std::string probed = Capture("ffprobe -v error -select_streams d -show_entries stream_tags=timecode "
                                     "-of default=nw=1:nk=1 '" + movie + "'");
  ASSERT_EQ(probed, c.timecode + "\n") << "ffprobe finds no timecode track";
  // std::stod stops at the slash and would read 24000/1001 as 24000, so the two parts are
  // converted separately.
  const size_t slash = c.rate.find('/');
  const double rate = slash == std::string::npos
                          ? std::stod(c.rate)
                          : std::stod(c.rate.substr(0, slash)) / std::stod(c.rate.substr(slash + 1));
  EXPECT_EQ(quorral(movie), FrameCount(c.timecode, rate));
}

// faststart puts moov before the media data, while empty_moov leaves the samples to movie
// fragments. 00:10:00;00 is a tenth minute, which drops nothing itself: 18000 - 18 = 17982.
// fragmented_mov_30 expects frame 0, which is not the same as none.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealFileTest,
    testing::Values(RealFileCase{"mov_23_976", "24000/1001", "01:00:00:00", "", "mov"},
                    RealFileCase{"mov_25", "25", "10:20:30:12", "", "mov"},
                    RealFileCase{"mov_29_97_drop_frame", "30000/1001", "01:02:03;04", "", "mov"},
                    RealFileCase{"mov_30", "30", "23:59:59:29", "", "mov"},
                    RealFileCase{"mov_60", "60", "00:00:01:59", "", "mov"},
                    RealFileCase{"faststart_mov_29_97_drop_frame", "30000/1001", "00:10:00;00",
                                 "-movflags +faststart", "mov"},
                    RealFileCase{"faststart_mov_25", "25", "01:00:00:00", "-movflags +faststart", "mov"},
                    RealFileCase{"mp4_24", "24", "00:00:10:05", "", "mp4"},
                    RealFileCase{"faststart_mp4_60", "60", "12:34:56:07", "-movflags +faststart", "mp4"},
                    RealFileCase{"fragmented_mp4_29_97_drop_frame", "30000/1001", "00:11:00;02",
                                 "-movflags frag_keyframe+empty_moov+default_base_moof", "mp4"},
                    RealFileCase{"fragmented_mp4_25", "25", "02:00:00:00", "-movflags frag_keyframe+empty_moov",
                                 "mp4"},
                    RealFileCase{"fragmented_mov_30", "30", "00:00:00:00", "-movflags frag_keyframe+empty_moov",
                                 "mov"}),
    [](const testing::TestParamInfo<RealFileCase>& param_info) { return param_info.param.name; });

TEST(RealFileTest, ContainersWithoutTimecodeTrackGiveNone) {
  const TempDir dir;
  // Matroska keeps the timecode as a tag, not a track; a movie made without
  // one has no timecode track.
  for (const std::string options : {"-timecode 01:00:00:00 -f matroska", "-f mov"}) {
    // The name has no extension, so -f alone chooses the container, and -y lets the second round
    // overwrite the first file.
    const std::string movie = (dir.path() / "movie").string();
    ASSERT_EQ(Capture("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=25:duration=0.2 "
                      "-c:v mpeg4 " + options + " '" + movie + "' 2>&1"),
              "");
    EXPECT_EQ(quorral(movie), std::nullopt) << options;
  }
}

}  // namespace
