// The command line through the real program: one line on standard output,
// nothing on standard error, standard input never read, exit status 0.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/quorral/box_writer.h"
#include "tests/quorral/temp_dir.h"

using namespace box_writer;

namespace {

// status starts at a value that no exited program can give, so a failed setup or a death by signal
// can't pass for exit status 0.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
  int stdin_left = -1;  // bytes still waiting on standard input afterwards
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  // The program wrote through a duplicate of fd, which shares its file offset, so the offset
  // stands after the output; without the seek nothing would be read.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the program with arguments in folder cwd, with one byte waiting on a
// standard input that stays open.
Outcome RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& cwd) {
  // Files in memory, unlike pipes, take long output with nobody reading, so the program can be
  // waited for before its output is read.
  const int out = memfd_create("out", 0);
  const int err = memfd_create("err", 0);
  int input[2];
  if (out < 0 || err < 0 || pipe(input) != 0 || write(input[1], "x", 1) != 1) return {};
  std::vector<char*> argv = {const_cast<char*>(QUORRAL_PROGRAM)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The folder changes before execv, so a relative QUORRAL_PROGRAM would be looked up from cwd.
    // A failed step ends in 127, not the expected 0, and _exit keeps the child from flushing
    // buffers copied from the test process.
    if (dup2(input[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    execv(QUORRAL_PROGRAM, argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  // FIONREAD counts the waiting bytes without taking them: 1 if the program left its input alone,
  // 0 if it read the byte. It must come before the closes, as the byte goes with the pipe.
  ioctl(input[0], FIONREAD, &outcome.stdin_left);
  close(input[0]);
  close(input[1]);
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  return outcome;
}

// A movie with one timecode sample holding frame.
Bytes TimecodeMovie(uint32_t frame) {
  return Movie(Layout::kMoovLast, U32(frame), [](uint64_t at) {
    return Moov({Trak(1, "tmcd", {OneSamplePerChunk("tmcd", 4, {at})})});
  });
}

TEST(ProgramTest, WritesOneLineForEveryCommandLine) {
  const TempDir dir;
  const std::string movie = dir.Write("900.mov", TimecodeMovie(900)).string();
  const std::string zero = dir.Write("0.mov", TimecodeMovie(0)).string();
  const std::string largest = dir.Write("max.mov", TimecodeMovie(0xFFFFFFFF)).string();
  const std::string video = dir.Write("video.mov", Cat({Ftyp(), Moov({Trak(1, "vide", {})})})).string();
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {"no argument", {}, "0\n"},
      {"two arguments", {movie, movie}, "0\n"},
      {"frame 900", {movie}, "900\n"},
      {"frame 0", {zero}, "0\n"},
      {"largest frame in full", {largest}, "4294967295\n"},
      {"no timecode track", {video}, "0\n"},
      {"missing file", {(dir.path() / "missing.mov").string()}, "0\n"},
      {"empty argument", {""}, "0\n"},
      {"directory", {dir.path().string()}, "0\n"},
      {"FIFO without writer", {fifo}, "0\n"},
      {"relative path from the working directory", {"900.mov"}, "900\n"},
      {"relative path through other folders", {"../" + dir.path().filename().string() + "/./900.mov"}, "900\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunProgram(c.arguments, dir.path());
    EXPECT_EQ(outcome.out, c.line);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.stdin_left, 1);
  }
}

// Whether running the program with arguments opened path, seen by inotify.
bool OpensFile(const std::string& path, const std::vector<std::string>& arguments) {
  // Non-blocking, so that the read below fails at once when the file was not opened, instead of
  // waiting forever.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
    // The false returned here is also what some cases expect, so the failure has to be recorded
    // separately.
    ADD_FAILURE() << "inotify unavailable";
    return false;
  }
  // The watch sees only opens after it was added, so writing the movie earlier doesn't count.
  // RunProgram waits for the program's end, so an open is already queued when the read comes.
  RunProgram(arguments, "/");
  char event[sizeof(inotify_event) + 256];
  const bool opened = read(watch, event, sizeof event) > 0;
  close(watch);
  return opened;
}

// The printed 0 shows that no frame was used but not whether the file was touched, hence the watch
// on the file itself.
TEST(ProgramTest, OpensTheFileOnlyWithExactlyOneArgument) {
  const TempDir dir;
  const std::string movie = dir.Write("900.mov", TimecodeMovie(900)).string();
  const struct {
    std::vector<std::string> arguments;
    bool opened;
  } cases[] = {
      {{movie}, true},
      {{movie, movie}, false},
      {{movie, movie, movie}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpensFile(movie, c.arguments), c.opened) << c.arguments.size() << " arguments";
  }
}

}  // namespace
