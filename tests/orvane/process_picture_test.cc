// The per-picture step over a scripted segmentation service: every failure row,
// the shape of mask answers, and when the picture buffer and mask are reused.
#include "orvane/process_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/filter.h"
#include "tests/orvane/scripted_service.h"

namespace orvane {
namespace {

using platform::PixelBufferRef;
using testing::MaskBuffer;
using testing::Script;
using testing::ScriptedHandler;

// Counts the pixel buffers it makes, and fails on request.
class CountingAllocator final : public platform::PixelBufferAllocator {
 public:
  // Failed attempts count as well, since the counter rises before the outcome is chosen. The
  // memory comes from aligned_alloc, so Deallocate can hand it to std::free.
  void* Allocate(size_t size) override {
    ++allocations;
    return fail ? nullptr : std::aligned_alloc(64, size);
  }
  void Deallocate(void* memory) override { std::free(memory); }

  int allocations = 0;
  bool fail = false;
};

struct Output {
  std::string out;
  std::string err;
};

// Two 32-bit zero words, width and height, with no payload behind them.
const std::string kEmptyAnswer(8, '\0');

// The bytes of a mask answer.
std::string MaskAnswer(uint32_t width, uint32_t height, const std::vector<uint8_t>& payload) {
  // The header words are copied in the machine's own byte order, width first. A 2 x 1 mask of 10
  // and 20 makes 10 bytes: two words, then the two mask bytes.
  std::string bytes(reinterpret_cast<const char*>(&width), 4);
  bytes.append(reinterpret_cast<const char*>(&height), 4);
  bytes.append(payload.begin(), payload.end());
  return bytes;
}

// Takes over the file and closes it, so it can be read only once. The rewind is needed because the
// captured writes moved the offset that the duplicated descriptor shares with it.
std::string ReadAll(FILE* file) {
  std::rewind(file);
  std::string bytes;
  // `c` is an int so that a byte of 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(file);
  return bytes;
}

class ProcessPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_allocator_ = platform::SetDefaultPixelBufferAllocator(&allocator_);
    Reset();
  }

  // The picture, handler and request go before the earlier allocator returns, so buffers made by
  // `allocator_` are released while it is still installed and alive.
  void TearDown() override {
    picture = nullptr;
    handler = nullptr;
    request = nullptr;
    platform::SetDefaultPixelBufferAllocator(previous_allocator_);
  }

  // The state after start-up, with the good script and a fresh allocator count.
  void Reset() {
    // Assigning in place keeps the object's address, so the pointer registered in SetUp stays
    // valid while the count returns to 0 and failing is switched off.
    allocator_ = CountingAllocator();
    maxSide = 4096;
    request = std::make_unique<platform::PersonSegmentationRequest>();
    UseScript(GoodScript());
    picture = nullptr;
    rgbaToBgra = {2, 1, 0, 3};
    header = {0, 0};
    pixels.clear();
    mask.clear();
  }

  static Script GoodScript() {
    return testing::Observations({MaskBuffer(2, 1, {10, 20})});
  }

  // `handler` owns the new object. The returned pointer is good only until the next UseScript,
  // Reset or TearDown replaces it.
  ScriptedHandler* UseScript(Script script) {
    auto scripted = std::make_unique<ScriptedHandler>(std::move(script));
    ScriptedHandler* raw = scripted.get();
    handler = std::move(scripted);
    return raw;
  }

  // Runs the step on a width x height picture with both output streams captured.
  Output Step(uint32_t width, uint32_t height) {
    pixels.resize(size_t{width} * height * 4);
    // Steps of 7 give the four channels of a pixel different values, 1, 8, 15, 22 for the first
    // one, so swapped channels are noticed.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 1);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Flushing first keeps earlier test output out of the capture. The streams are switched at
    // descriptor level, so direct writes are caught too, but bytes still in a stdio buffer when
    // ProcessPicture returns would be missed.
    std::fflush(stdout);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    ProcessPicture(width, height);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    return {ReadAll(out), ReadAll(err)};
  }

  CountingAllocator allocator_;
  platform::PixelBufferAllocator* previous_allocator_ = nullptr;
};

// `fail_creation` makes the allocator return null, `map` becomes rgbaToBgra, and `err` is the
// exact stderr text, empty where the failure must stay silent.
struct FailureCase {
  const char* name;
  Script script;
  bool fail_creation;
  std::array<uint8_t, 4> map;
  const char* err;
};

TEST_F(ProcessPictureTest, FailuresGiveTheEmptyAnswerAndLeaveMaskAlone) {
  const std::array<uint8_t, 4> bgra = {2, 1, 0, 3};
  // Only failures reported by the service print a line. In the case with a null first observation,
  // the 9 of the second must not be used instead. A width of 2^32 would shrink to 0 in a 32-bit
  // header word, so it has to be refused rather than cut.
  const std::vector<FailureCase> cases = {
      {"buffer creation fails", GoodScript(), true, bgra, ""},
      {"channel copy fails", GoodScript(), false, {2, 1, 0, 4}, ""},
      {"service error", testing::Failure("engine on fire"), false, bgra,
       "orvane: engine on fire\n"},
      {"multi-line error", testing::Failure("two\nlines\r\x7f"), false, bgra,
       "orvane: two lines  \n"},
      {"error without text", testing::Failure(""), false, bgra,
       "orvane: the segmentation service failed without a description\n"},
      {"no error object", testing::Failure(std::nullopt), false, bgra,
       "orvane: the segmentation service failed without a description\n"},
      {"results absent", testing::NoResults(), false, bgra, ""},
      {"results empty", testing::Observations({}), false, bgra, ""},
      {"first observation without mask",
       testing::Observations({nullptr, MaskBuffer(1, 1, {9})}), false, bgra, ""},
      {"mask without base address",
       testing::Observations({platform::PixelBuffer::CreateWithBytes(
           4, 4, platform::PixelFormat::kOneComponent8, 4, nullptr)}),
       false, bgra, ""},
      {"mask too wide for a header word",
       testing::Observations({MaskBuffer(uint64_t{1} << 32, 0, {})}), false, bgra,
       ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a reset the picture buffer of the case before would be reused at this same size, and
    // the creation failure would never be reached.
    Reset();
    mask = {7, 7, 7};
    // The address is kept as well as the contents, to show that a failure neither rewrites nor
    // reallocates the mask.
    const uint8_t* mask_storage = mask.data();
    UseScript(c.script);
    allocator_.fail = c.fail_creation;
    rgbaToBgra = c.map;

    const Output failed = Step(3, 2);
    EXPECT_EQ(failed.out, kEmptyAnswer);
    EXPECT_EQ(failed.err, c.err);
    // Once made, the picture buffer survives later failures; it is absent only when its creation
    // failed.
    EXPECT_EQ(picture != nullptr, !c.fail_creation);
    EXPECT_EQ(mask, (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(mask.data(), mask_storage);
    // The script's references lead to the buffers themselves, so a lock left behind on an early
    // return would show here. Scripts without results and null observations are passed over.
    for (const PixelBufferRef& buffer : c.script.results.value_or(std::vector<PixelBufferRef>{})) {
      EXPECT_FALSE(buffer != nullptr && buffer->locked());
    }

    // The next picture is answered as usual.
    UseScript(GoodScript());
    // There is no Reset here: the good answer must come from the very state the failure left
    // behind.
    allocator_.fail = false;
    rgbaToBgra = bgra;
    EXPECT_EQ(Step(3, 2).out, MaskAnswer(2, 1, {10, 20}));
  }
}

struct MaskCase {
  const char* name;
  std::vector<PixelBufferRef> results;
  std::string answer;
};

TEST_F(ProcessPictureTest, AnswersWithTheRowsOfTheFirstMask) {
  // The mask's size comes from the service and need not match the 3 x 2 picture. Padding between
  // rows never reaches the answer, and a mask with one side 0 still sends its real sides, which
  // sets it apart from the empty answer.
  const std::vector<MaskCase> cases = {
      {"one mask", {MaskBuffer(2, 2, {1, 2, 3, 4})}, MaskAnswer(2, 2, {1, 2, 3, 4})},
      {"several observations", {MaskBuffer(1, 1, {5}), MaskBuffer(2, 1, {6, 6})},
       MaskAnswer(1, 1, {5})},
      {"rows with padding", {MaskBuffer(3, 2, {1, 2, 3, 4, 5, 6}, 5)},
       MaskAnswer(3, 2, {1, 2, 3, 4, 5, 6})},
      {"mask of another size than the picture", {MaskBuffer(5, 1, {0, 64, 128, 192, 255})},
       MaskAnswer(5, 1, {0, 64, 128, 192, 255})},
      {"0 wide", {MaskBuffer(0, 4, {})}, MaskAnswer(0, 4, {})},
      {"0 high", {MaskBuffer(4, 0, {})}, MaskAnswer(4, 0, {})},
      {"0 by 0 is the empty answer", {MaskBuffer(0, 0, {})}, kEmptyAnswer},
  };
  // The state carries over between cases, so `mask` also has to change length, as from 4 bytes to
  // 1 between the first two.
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseScript(testing::Observations(c.results));
    const Output answered = Step(3, 2);
    EXPECT_EQ(answered.out, c.answer);
    EXPECT_EQ(answered.err, "");
    EXPECT_FALSE(c.results.front()->locked());
  }
}

TEST_F(ProcessPictureTest, TheServiceSeesAnUnlockedBgraCopyOfThePicture) {
  const ScriptedHandler* scripted = UseScript(GoodScript());
  Step(5, 3);  // 20 bytes per row: the picture's rows are padded
  // The copy seen by the service is compared without row padding: 5 * 3 * 4 = 60 bytes.
  ASSERT_EQ(scripted->seen_bgra().size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const std::vector<uint8_t> rgba(pixels.begin() + i, pixels.begin() + i + 4);
    const std::vector<uint8_t> seen(scripted->seen_bgra().begin() + i,
                                    scripted->seen_bgra().begin() + i + 4);
    ASSERT_EQ(seen, (std::vector<uint8_t>{rgba[2], rgba[1], rgba[0], rgba[3]})) << "pixel " << i / 4;
  }
  EXPECT_FALSE(scripted->saw_locked_picture());
  EXPECT_FALSE(picture->locked());
}

struct ReuseCase {
  const char* name;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int buffers_made;
};

TEST_F(ProcessPictureTest, ThePictureBufferIsReplacedOnlyWhenASideChanges) {
  // The turned picture needs as many bytes as before, 2560 * 480 = 1920 * 640, so comparing sizes
  // in bytes would wrongly keep the old buffer. Returning to an earlier size makes a third buffer
  // because only the latest one is kept.
  const std::vector<ReuseCase> cases = {
      {"same size", {{640, 480}, {640, 480}, {640, 480}}, 1},
      {"width only", {{640, 480}, {641, 480}}, 2},
      {"height only", {{640, 480}, {640, 481}}, 2},
      {"same pixel count, turned", {{640, 480}, {480, 640}}, 2},
      {"back to an earlier size", {{640, 480}, {320, 240}, {640, 480}}, 3},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    for (const auto& [width, height] : c.sizes) {
      EXPECT_EQ(Step(width, height).out, MaskAnswer(2, 1, {10, 20}));
      EXPECT_EQ(picture->width(), width);
      EXPECT_EQ(picture->height(), height);
    }
    EXPECT_EQ(allocator_.allocations, c.buffers_made);
  }
}

TEST_F(ProcessPictureTest, AFailedChannelCopyKeepsThePictureBufferForTheNextPicture) {
  // Entries of 9 lie outside a four-byte pixel, so the copy fails after the buffer has already
  // been made.
  rgbaToBgra = {9, 9, 9, 9};
  EXPECT_EQ(Step(4, 4).out, kEmptyAnswer);
  const platform::PixelBuffer* staged = picture.get();
  rgbaToBgra = {2, 1, 0, 3};
  EXPECT_EQ(Step(4, 4).out, MaskAnswer(2, 1, {10, 20}));
  EXPECT_EQ(picture.get(), staged);
  // An equal address alone could come from a new buffer placed where the old one was; the count
  // rules that out.
  EXPECT_EQ(allocator_.allocations, 1);
}

TEST_F(ProcessPictureTest, TheMaskIsReusedWhileItsLengthStaysTheSame) {
  // Both masks hold 307200 bytes but differ in shape and value, so reuse must depend on the length
  // while header and contents still change.
  std::vector<uint8_t> wide(640 * 480, 1);
  std::vector<uint8_t> tall(480 * 640, 2);
  UseScript(testing::Observations({MaskBuffer(640, 480, wide)}));
  Step(8, 8);
  const uint8_t* storage = mask.data();

  UseScript(testing::Observations({MaskBuffer(480, 640, tall)}));
  EXPECT_EQ(Step(8, 8).out, MaskAnswer(480, 640, tall));
  EXPECT_EQ(mask.data(), storage);
  EXPECT_EQ(mask, tall);

  UseScript(GoodScript());
  Step(8, 8);
  // A shorter mask must leave exactly its own two bytes, with no tail of the earlier one.
  EXPECT_EQ(mask, (std::vector<uint8_t>{10, 20}));
}

}  // namespace
}  // namespace orvane
