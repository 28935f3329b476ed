// The filter as a host sees it: a child process fed through pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/orvane/child_process.h"

namespace orvane::testing {
namespace {

struct Program {
  const char* name;
  const char* path;
};

// A picture whose bytes differ from pixel to pixel.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return rgba;
}

std::string Header(uint32_t width, uint32_t height) { return Request(width, height, {}); }

// Checks that `answer` has the size the engine promises for a width x height
// picture: the picture's own when accurate, else a long side of at most 512
// with the picture's aspect ratio.
void ExpectPromisedSize(const Answer& answer, uint32_t width, uint32_t height, bool accurate) {
  const uint32_t long_side = std::max(width, height);
  if (accurate || long_side <= 512) {
    EXPECT_EQ(answer.width, width);
    EXPECT_EQ(answer.height, height);
    return;
  }
  const double scale = 512.0 / long_side;
  EXPECT_EQ(std::max(answer.width, answer.height), 512u);
  EXPECT_NEAR(answer.width, width * scale, 1.0);
  EXPECT_NEAR(answer.height, height * scale, 1.0);
}

class ProtocolTest : public ::testing::TestWithParam<Program> {
 protected:
  ChildResult Run(const Feed& feed, const std::vector<std::string>& argv = {"orvane"}) {
    return RunChild(GetParam().path, argv, feed);
  }
};

struct EndCase {
  const char* name;
  std::vector<std::string> pieces;
  size_t answers;
};

TEST_P(ProtocolTest, TheEndOfInputEndsQuietlyAfterTheCompleteRequests) {
  std::vector<EndCase> cases = {
      {"no input", {}, 0},
      {"request complete at the end", {Request(3, 2, Pattern(3, 2))}, 1},
      {"payload cut short after complete requests",
       {Request(3, 2, Pattern(3, 2)), Request(2, 2, Pattern(2, 2)), Header(4, 4) + "0123456789"},
       2},
  };
  for (size_t cut = 1; cut < 8; ++cut) {
    cases.push_back({"header cut short", {Request(3, 2, Pattern(3, 2)), Header(5, 5).substr(0, cut)}, 1});
  }
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = Run({.pieces = c.pieces});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<Answer> answers;
    EXPECT_TRUE(ParseAnswers(result.out, &answers));
    EXPECT_EQ(answers.size(), c.answers);
  }
}

struct RejectCase {
  const char* name;
  std::string before;  // complete requests ahead of the impossible one
  std::string header;
  const char* message;
};

TEST_P(ProtocolTest, AnImpossibleSizeEndsWithItsMessageAndLeavesThePayloadUnread) {
  const std::vector<RejectCase> cases = {
      {"0 wide", "", Header(0, 7), "orvane: a picture of 0 \u00d7 7 can't be right\n"},
      {"0 high", "", Header(1, 0), "orvane: a picture of 1 \u00d7 0 can't be right\n"},
      {"too wide", "", Header(4097, 1), "orvane: a picture of 4097 \u00d7 1 can't be right\n"},
      {"too high", "", Header(1, 4097), "orvane: a picture of 1 \u00d7 4097 can't be right\n"},
      {"largest height", "", Header(0, 4294967295u),
       "orvane: a picture of 0 \u00d7 4294967295 can't be right\n"},
      {"big-endian 640 x 480", "", std::string("\0\0\x02\x80\0\0\x01\xe0", 8),
       "orvane: a picture of 2147614720 \u00d7 3758161920 can't be right\n"},
      {"after an accepted picture", Request(3, 2, Pattern(3, 2)), Header(4097, 4097),
       "orvane: a picture of 4097 \u00d7 4097 can't be right\n"},
  };
  const std::string payload(1 << 20, 'p');
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = Run({.pieces = {c.before, c.header, payload}, .from_file = true});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, c.message);
    std::vector<Answer> answers;
    EXPECT_TRUE(ParseAnswers(result.out, &answers));
    EXPECT_EQ(answers.size(), c.before.empty() ? 0u : 1u);
    // Only the standard input's own read-ahead may reach into the payload.
    EXPECT_LT(result.input_read, static_cast<int64_t>(c.before.size() + 8 + payload.size() / 2));
  }
}

TEST_P(ProtocolTest, EverySideFrom1To4096IsAcceptedAndAnswered) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {1, 1}, {4096, 1}, {1, 4096}, {4096, 4096}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const ChildResult result = Run({.pieces = {Request(width, height, Pattern(width, height))}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<Answer> answers;
    ASSERT_TRUE(ParseAnswers(result.out, &answers));
    ASSERT_EQ(answers.size(), 1u);
    ExpectPromisedSize(answers[0], width, height, false);
  }
}

TEST_P(ProtocolTest, ARequestWrittenOneByteAtATimeGetsTheSameAnswer) {
  const std::string whole = Request(5, 3, Pattern(5, 3));
  std::vector<std::string> bytes;
  for (const char c : whole) bytes.emplace_back(1, c);
  const ChildResult in_one = Run({.pieces = {whole}});
  const ChildResult in_bytes = Run({.pieces = bytes, .pause = std::chrono::milliseconds(2)});
  EXPECT_EQ(in_bytes.exit_status, 0);
  EXPECT_EQ(in_bytes.out, in_one.out);
  EXPECT_EQ(in_one.out.size(), 8u + 5 * 3);
}

TEST_P(ProtocolTest, RequestsBackToBackAreAnsweredInOrder) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {640, 480}, {3, 2}, {1000, 200}, {3, 2}, {200, 1000}, {513, 512}};
  std::string input;
  for (const auto& [width, height] : sizes) input += Request(width, height, Pattern(width, height));
  const ChildResult result = Run({.pieces = {input}});
  EXPECT_EQ(result.exit_status, 0);
  std::vector<Answer> answers;
  ASSERT_TRUE(ParseAnswers(result.out, &answers));
  ASSERT_EQ(answers.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPromisedSize(answers[i], sizes[i].first, sizes[i].second, false);
  }
}

TEST_P(ProtocolTest, EachAnswerIsOnThePipeBeforeTheNextRequestIsSent) {
  Child child;
  std::string error;
  ASSERT_TRUE(child.Start(GetParam().path, {"orvane"}, -1, &error)) << error;
  for (const uint32_t side : {16u, 3u, 16u}) {
    const std::string request = Request(side, side, Pattern(side, side));
    ASSERT_EQ(write(child.in(), request.data(), request.size()), ssize_t(request.size()));
    std::string answer;
    // Generous patience: only an answer that never comes fails.
    EXPECT_TRUE(child.ReadOut(8 + side * side, std::chrono::seconds(30), &answer)) << side;
  }
  child.CloseIn();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_P(ProtocolTest, AHostThatStopsReadingAnswersDoesNotEndTheFilter) {
  std::vector<std::string> requests(40, Request(256, 256, Pattern(256, 256)));
  const ChildResult result = Run({.pieces = requests, .close_output_first = true});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
}

struct OptionCase {
  std::vector<std::string> argv;
  bool accurate;
};

TEST_P(ProtocolTest, OnlyTheExactOptionAnywhereSelectsAccurate) {
  const std::vector<OptionCase> cases = {
      {{"orvane"}, false},
      {{"orvane", "--accurate"}, true},
      {{"orvane", "x", "--accurate", "y"}, true},
      {{"orvane", "--accurate", "--accurate"}, true},
      {{"--accurate"}, true},
      {{"orvane", "--Accurate"}, false},
      {{"orvane", "--accurate=1"}, false},
      {{"orvane", "-accurate"}, false},
      {{"orvane", "--accurat"}, false},
      {{"orvane", " --accurate"}, false},
  };
  const std::string input = Request(640, 480, Pattern(640, 480));
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ChildResult result = Run({.pieces = {input}}, c.argv);
    EXPECT_EQ(result.err, "");
    std::vector<Answer> answers;
    ASSERT_TRUE(ParseAnswers(result.out, &answers));
    ASSERT_EQ(answers.size(), 1u);
    ExpectPromisedSize(answers[0], 640, 480, c.accurate);
  }
}

// Counts the writes to standard output in an strace log and their sizes.
std::vector<long> StdoutWrites(const std::string& log_path) {
  std::ifstream log(log_path);
  std::vector<long> sizes;
  for (std::string line; std::getline(log, line);) {
    if (line.find("write(1,") == std::string::npos) continue;
    sizes.push_back(std::stol(line.substr(line.rfind('=') + 1)));
  }
  return sizes;
}

TEST_P(ProtocolTest, AnAnswerOfUpTo1MiBLeavesInOneWrite) {
  // One log per process: the test runs in parallel for both programs.
  const std::string log_path =
      ::testing::TempDir() + "orvane-strace-" + std::to_string(getpid()) + ".log";
  const ChildResult probe = RunChild("/usr/bin/strace", {"strace", "-V"}, {});
  if (probe.exit_status != 0) GTEST_SKIP() << "strace is not available";
  // Accurate masks have the picture's size: 1023 x 1024 bytes and the header fit 1 MiB.
  // LeakSanitizer can't run under ptrace: in a sanitizer build it is off for
  // this one run and checks the program in every other test.
  const ChildResult result = RunChild(
      "/usr/bin/strace",
      {"strace", "-f", "-e", "trace=write", "-e", "signal=none", "-E", "ASAN_OPTIONS=detect_leaks=0",
       "-o", log_path, GetParam().path, "--accurate"},
      {.pieces = {Request(1023, 1024, Pattern(1023, 1024)), Request(2, 2, Pattern(2, 2))}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(StdoutWrites(log_path), (std::vector<long>{8 + 1023 * 1024, 8 + 2 * 2}));
  std::remove(log_path.c_str());
}

// Reads exactly `count` bytes from `fd` in small reads with pauses between
// them, as a host that keeps its reader busy elsewhere would; false when the
// output ends first or stays silent for seconds.
bool ReadSlowly(int fd, size_t count, std::string* bytes) {
  bytes->clear();
  char chunk[64 << 10];
  while (bytes->size() < count) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) return false;
    const ssize_t n = read(fd, chunk, std::min(sizeof(chunk), count - bytes->size()));
    if (n <= 0) return false;
    bytes->append(chunk, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct NonBlockingCase {
  const char* name;
  bool at_start;          // the output is non-blocking when the filter starts
  bool after_first;       // the host makes it non-blocking again after the first answer
};

TEST_P(ProtocolTest, ANonBlockingOutputLosesNoAnswerToASlowReader) {
  // Accurate masks have the picture's size: 2 MiB, more than the 1 MiB pipe
  // takes at once, so a write meets a full pipe.
  constexpr uint32_t kWidth = 2048;
  constexpr uint32_t kHeight = 1024;
  constexpr int kRequests = 3;
  const std::string request = Request(kWidth, kHeight, Pattern(kWidth, kHeight));
  const std::vector<NonBlockingCase> cases = {
      {"non-blocking from the start", true, false},
      {"made non-blocking while the filter runs", false, true},
  };
  for (const NonBlockingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Child child;
    std::string error;
    // The host keeps the writing end, as a host that handed over a descriptor
    // of its own would, and so shares its flags with the filter.
    ASSERT_TRUE(child.Start(GetParam().path, {"orvane", "--accurate"},
                            Launch{.nonblocking_out = c.at_start, .keep_out_writer = true},
                            &error))
        << error;
    for (int i = 0; i < kRequests; ++i) {
      SCOPED_TRACE(i);
      if (i == 1 && c.after_first) SetNonBlocking(child.out_writer());
      ASSERT_EQ(write(child.in(), request.data(), request.size()), ssize_t(request.size()));
      std::string header;
      std::string mask;
      ASSERT_TRUE(ReadSlowly(child.out(), 8, &header));
      ASSERT_EQ(header, Header(kWidth, kHeight));
      ASSERT_TRUE(ReadSlowly(child.out(), size_t{kWidth} * kHeight, &mask));
    }
    child.CloseIn();
    EXPECT_EQ(child.Wait(), 0);
    // Nothing follows the answers.
    SetNonBlocking(child.out());
    char extra;
    EXPECT_EQ(read(child.out(), &extra, 1), -1);
  }
}

TEST_P(ProtocolTest, ANonBlockingInputThatRunsDryIsWaitedFor) {
  // A host that writes in pieces leaves the pipe empty between them: for a
  // non-blocking input that is a pause, not the end of the input.
  constexpr uint32_t kWidth = 64;
  constexpr uint32_t kHeight = 48;
  const std::string request = Request(kWidth, kHeight, Pattern(kWidth, kHeight));
  const std::vector<NonBlockingCase> cases = {
      {"non-blocking from the start", true, false},
      {"made non-blocking while the filter runs", false, true},
  };
  for (const NonBlockingCase& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    if (c.at_start) SetNonBlocking(in[0]);
    Child child;
    std::string error;
    // The host keeps the reading end too, and so shares its flags with the filter.
    ASSERT_TRUE(child.Start(GetParam().path, {"orvane"}, Launch{.stdin_fd = in[0]}, &error))
        << error;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      if (i == 1 && c.after_first) SetNonBlocking(in[0]);
      const size_t half = request.size() / 2;
      ASSERT_EQ(write(in[1], request.data(), half), ssize_t(half));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(in[1], request.data() + half, request.size() - half),
                ssize_t(request.size() - half));
      std::string answer;
      ASSERT_TRUE(child.ReadOut(8, std::chrono::seconds(30), &answer));
      uint32_t words[2];
      std::memcpy(words, answer.data(), sizeof(words));
      ASSERT_TRUE(child.ReadOut(size_t{words[0]} * words[1], std::chrono::seconds(30), &answer));
    }
    close(in[1]);
    EXPECT_EQ(child.Wait(), 0);
    close(in[0]);
  }
}

// True when this system lets an unprivileged pipe have `bytes`.
bool PipeOfSizeAllowed(int bytes) {
  int probe[2];
  if (pipe(probe) != 0) return false;
  const int allowed = fcntl(probe[1], F_SETPIPE_SZ, bytes);
  close(probe[0]);
  close(probe[1]);
  return allowed >= bytes;
}

class PipeSizeTest : public ProtocolTest {
 protected:
  void SetUp() override {
    const ChildResult probe = RunChild("/usr/bin/strace", {"strace", "-V"}, {});
    if (probe.exit_status != 0) GTEST_SKIP() << "strace is not available";
  }

  // Runs the filter over one request with both pipes of `bytes`; the calls
  // that resized a pipe, or -1 when the run failed.
  int ResizesWithPipesOf(int bytes) {
    const std::string log_path =
        ::testing::TempDir() + "orvane-pipes-" + std::to_string(getpid()) + ".log";
    const ChildResult result = RunChild(
        "/usr/bin/strace",
        {"strace", "-e", "trace=fcntl", "-e", "signal=none", "-E", "ASAN_OPTIONS=detect_leaks=0",
         "-o", log_path, GetParam().path},
        {.pieces = {Request(3, 2, Pattern(3, 2))}}, Launch{.pipe_bytes = bytes});
    int resizes = 0;
    std::ifstream log(log_path);
    for (std::string line; std::getline(log, line);) {
      if (line.find("F_SETPIPE_SZ") != std::string::npos) ++resizes;
    }
    std::remove(log_path.c_str());
    return result.exit_status == 0 ? resizes : -1;
  }
};

TEST_P(PipeSizeTest, PipesBelow1MiBAreWidenedAndOthersLeftAsTheyAre) {
  EXPECT_EQ(ResizesWithPipesOf(64 << 10), 2);
  EXPECT_EQ(ResizesWithPipesOf(1 << 20), 0);
}

TEST_P(PipeSizeTest, ALargerPipeIsNeverNarrowed) {
  constexpr int kBytes = 4 << 20;
  if (!PipeOfSizeAllowed(kBytes)) GTEST_SKIP() << "this system gives no pipe of 4 MiB";
  EXPECT_EQ(ResizesWithPipesOf(kBytes), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProtocolTest,
                         ::testing::Values(Program{"scripted", ORVANE_SCRIPTED_PROGRAM},
                                           Program{"engine", ORVANE_PROGRAM}),
                         [](const auto& instance) { return std::string(instance.param.name); });
INSTANTIATE_TEST_SUITE_P(Programs, PipeSizeTest,
                         ::testing::Values(Program{"scripted", ORVANE_SCRIPTED_PROGRAM},
                                           Program{"engine", ORVANE_PROGRAM}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// AddressSanitizer reserves terabytes of address space for its shadow memory,
// so a sanitized program cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Which pictures a limit leaves room for.
enum class Room {
  kSome,            // any picture may lose its mask
  kAll,             // every picture gets its mask
  kAllButTheFirst,  // the first picture must lose its mask, every later one gets it
};

struct MemoryLimitCase {
  const char* name;
  uint64_t limit_mib;  // the filter's address-space limit; 0: none
  bool accurate;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  Room room;
};

// The answers of the real filter under an address-space limit to one request
// per size; false when the output is not whole answers.
bool AnswersUnderLimit(const MemoryLimitCase& c,
                       const std::vector<std::pair<uint32_t, uint32_t>>& sizes,
                       ChildResult* result, std::vector<Answer>* answers) {
  // Requests of 64 MiB take a while to make: each size is made once.
  static std::map<std::pair<uint32_t, uint32_t>, std::string> made;
  std::vector<std::string> requests;
  for (const auto& [width, height] : sizes) {
    auto [at, fresh] = made.try_emplace({width, height});
    if (fresh) at->second = Request(width, height, Pattern(width, height));
    requests.push_back(at->second);
  }
  std::vector<std::string> argv = {"orvane"};
  if (c.accurate) argv.emplace_back("--accurate");
  *result = RunChild(ORVANE_PROGRAM, argv, {.pieces = requests},
                     Launch{.address_space = c.limit_mib << 20});
  return ParseAnswers(result->out, answers);
}

TEST(MemoryLimitTest, ShortMemoryCostsPicturesTheirMasksButNeverTheConversation) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
  }
  // From too little to start the engine (but enough to load the program, its
  // models embedded: about 32 MiB) to enough for every mask; the limits
  // between fall where the sizes' pictures, the engine's start and its
  // buffers each find no room.
  //
  // The rows that must lose a mask sit about halfway between what the engine
  // needs to answer the small picture (about 265 MiB balanced, 280 MiB
  // accurate, its models for the evidence of people included) and what the
  // 4096 x 4096 picture needs (about 401 and 443 MiB); the rows that must
  // keep every mask leave about an eighth above the latter.
  const std::vector<MemoryLimitCase> cases = {
      {"too little for the engine", 40, false, {{64, 48}, {640, 480}}, Room::kSome},
      {"the engine starts only beside a small picture", 264, false, {{640, 480}, {64, 48}},
       Room::kSome},
      {"no room for a 4096 x 4096 picture", 48, true, {{4096, 4096}, {640, 480}}, Room::kSome},
      {"a 4096 x 4096 picture finds no room, a small one after it does", 326, false,
       {{4096, 4096}, {64, 48}}, Room::kAllButTheFirst},
      {"no room for the engine beside a 4096 x 4096 picture", 365, false,
       {{4096, 4096}, {64, 48}}, Room::kSome},
      {"no room for the mask of a 4096 x 4096 picture", 360, true, {{4096, 4096}, {640, 480}},
       Room::kSome},
      {"room for one 4096 x 4096 picture at a time", 452, false, {{4096, 4096}, {4095, 4096}},
       Room::kAll},
      {"an accurate 4096 x 4096 picture finds no room, a 640 x 480 one after it does", 355, true,
       {{4096, 4096}, {640, 480}}, Room::kAllButTheFirst},
      {"room for one accurate 4096 x 4096 picture at a time", 498, true,
       {{4095, 4096}, {4096, 4096}, {64, 48}}, Room::kAll},
  };
  for (const MemoryLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult result;
    std::vector<Answer> answers;
    EXPECT_TRUE(AnswersUnderLimit(c, c.sizes, &result, &answers)) << "not whole answers";
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(answers.size(), c.sizes.size()) << result.err;
    if (answers.size() != c.sizes.size()) continue;
    uint64_t largest_failed = 0;  // pixels of the largest picture without a mask so far
    bool masked_before = false;   // whether an earlier picture got its mask
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      const auto [width, height] = c.sizes[i];
      const uint64_t pixels = uint64_t{width} * height;
      const bool empty = answers[i].width == 0 && answers[i].height == 0;
      if (!empty) ExpectPromisedSize(answers[i], width, height, c.accurate);
      switch (c.room) {
        case Room::kSome:
          break;
        case Room::kAll:
          EXPECT_FALSE(empty) << result.err;
          break;
        case Room::kAllButTheFirst:
          EXPECT_EQ(empty, i == 0) << (i == 0 ? "the limit leaves room for the first picture"
                                              : result.err);
          break;
      }
      if (!empty && i > 0 && !masked_before) {
        // The first mask after pictures that lost theirs: the filter kept
        // nothing of them, so the mask is the one a fresh filter without a
        // limit makes of this picture alone, byte for byte.
        MemoryLimitCase unlimited = c;
        unlimited.limit_mib = 0;
        ChildResult fresh;
        std::vector<Answer> alone;
        ASSERT_TRUE(AnswersUnderLimit(unlimited, {c.sizes[i]}, &fresh, &alone));
        ASSERT_EQ(alone.size(), 1u) << fresh.err;
        EXPECT_EQ(answers[i].width, alone[0].width);
        EXPECT_EQ(answers[i].height, alone[0].height);
        EXPECT_TRUE(answers[i].mask == alone[0].mask) << "not the mask a fresh filter makes";
      }
      masked_before = masked_before || !empty;
      if (empty && pixels < largest_failed) {
        // A smaller picture after a failed larger one: what a fresh filter
        // under the same limit makes of it alone, it must make too.
        ChildResult fresh;
        std::vector<Answer> alone;
        ASSERT_TRUE(AnswersUnderLimit(c, {c.sizes[i]}, &fresh, &alone));
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0].width, 0u) << "a fresh filter gives this picture a mask";
      }
      if (empty) largest_failed = std::max(largest_failed, pixels);
    }
  }
}

TEST(ScriptedServiceProtocolTest, MasksCarryThePictureInItsRowOrder) {
  // The scripted service answers with the red channel, so this shows the
  // channel order and the packing of rows from the request to the answer.
  const std::vector<uint8_t> rgba = Pattern(37, 5);
  const ChildResult result =
      RunChild(ORVANE_SCRIPTED_PROGRAM, {"orvane", "--accurate"}, {.pieces = {Request(37, 5, rgba)}});
  std::vector<Answer> answers;
  ASSERT_TRUE(ParseAnswers(result.out, &answers));
  ASSERT_EQ(answers.size(), 1u);
  std::vector<uint8_t> red;
  for (size_t i = 0; i < rgba.size(); i += 4) red.push_back(rgba[i]);
  EXPECT_EQ(answers[0].mask, red);
}

}  // namespace
}  // namespace orvane::testing
