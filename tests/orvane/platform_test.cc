// The thin platform layers under the frame step: channel permute, pixel
// buffers, the release scope and the diagnostic line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "orvane/platform/channel_permute.h"
#include "orvane/platform/diagnostics.h"
#include "orvane/platform/pixel_buffer.h"
#include "orvane/platform/release_scope.h"

namespace orvane::platform {
namespace {

// Entry i of `map` is the source byte that goes to destination byte i: {2, 1, 0, 3} turns 10, 20,
// 30, 40 into 30, 20, 10, 40.
struct PermuteCase {
  const char* name;
  std::array<uint8_t, 4> map;
  std::array<uint8_t, 4> expected;  // of the source pixel 10, 20, 30, 40
};

TEST(PermuteChannelsTest, EveryDestinationByteTakesTheMappedSourceByte) {
  const std::vector<PermuteCase> cases = {
      {"rgba to bgra", {2, 1, 0, 3}, {30, 20, 10, 40}},
      {"identity", {0, 1, 2, 3}, {10, 20, 30, 40}},
      {"reverse", {3, 2, 1, 0}, {40, 30, 20, 10}},
      {"broadcast", {1, 1, 1, 1}, {20, 20, 20, 20}},
  };
  // 37 pixels per row: vector kernels and the scalar tail both run; padded rows.
  constexpr size_t kWidth = 37, kHeight = 3, kSrcRow = kWidth * 4 + 12, kDstRow = kWidth * 4 + 20;
  // The strides differ, 148 + 12 = 160 source bytes against 148 + 20 = 168 destination bytes, so
  // using one stride for both images would put later rows in the wrong place.
  for (const PermuteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src(kSrcRow * kHeight, 0);
    for (size_t y = 0; y < kHeight; ++y) {
      for (size_t x = 0; x < kWidth; ++x) {
        // Adding x + y makes neighbouring pixels differ, so a shifted pixel is noticed. Pixel x =
        // 5, y = 1 holds 16, 26, 36, 46. The largest value is 40 + 36 + 2 = 78, so nothing wraps.
        for (uint8_t i = 0; i < 4; ++i) src[y * kSrcRow + x * 4 + i] = uint8_t(10 * (i + 1) + x + y);
      }
    }
    // The filler 0xEE is 238, above every value the permute can write here, so an overwritten
    // padding byte cannot pass for an untouched one.
    std::vector<uint8_t> dst(kDstRow * kHeight, 0xEE);
    ASSERT_EQ(PermuteChannels8888({src.data(), kHeight, kWidth, kSrcRow},
                                  {dst.data(), kHeight, kWidth, kDstRow}, c.map.data(), kImageNoFlags),
              ImageStatus::kOk);
    for (size_t y = 0; y < kHeight; ++y) {
      for (size_t x = 0; x < kWidth; ++x) {
        for (size_t i = 0; i < 4; ++i) {
          ASSERT_EQ(dst[y * kDstRow + x * 4 + i], uint8_t(c.expected[i] + x + y)) << x << "," << y;
        }
      }
      // Looks at the first byte after the row's pixels, offset 148, where a kernel storing a whole
      // vector at the row's end would spill over.
      EXPECT_EQ(dst[y * kDstRow + kWidth * 4], 0xEE) << "row padding written";
    }
  }
}

TEST(PermuteChannelsTest, RejectsWhatItCannotDo) {
  // A 2 x 2 picture with 8-byte rows needs 16 bytes, so 64 leave ample room and a rejection comes
  // from the arguments alone.
  std::vector<uint8_t> src(64), dst(64);
  const std::array<uint8_t, 4> good = {2, 1, 0, 3};
  const std::array<uint8_t, 4> bad = {2, 1, 0, 4};
  struct Case {
    const char* name;
    ImageDescription src, dst;
    const uint8_t* map;
    uint32_t flags;
    ImageStatus status;
  };
  // Descriptions give the height before the width, so {2, 1, 8} is two rows of one pixel. Each
  // case breaks one rule, which leaves a single fitting status: map entries stop at 3, and two
  // pixels need 8 bytes per row, not 7.
  const std::vector<Case> cases = {
      {"no destination", {src.data(), 2, 2, 8}, {nullptr, 2, 2, 8}, good.data(), 0, ImageStatus::kNullPointer},
      {"no source", {nullptr, 2, 2, 8}, {dst.data(), 2, 2, 8}, good.data(), 0, ImageStatus::kNullPointer},
      {"map entry 4", {src.data(), 2, 2, 8}, {dst.data(), 2, 2, 8}, bad.data(), 0, ImageStatus::kInvalidMap},
      {"rows too short", {src.data(), 2, 2, 8}, {dst.data(), 2, 2, 7}, good.data(), 0, ImageStatus::kInvalidSize},
      {"sides differ", {src.data(), 2, 2, 8}, {dst.data(), 2, 1, 8}, good.data(), 0, ImageStatus::kInvalidSize},
      {"unknown flags", {src.data(), 2, 2, 8}, {dst.data(), 2, 2, 8}, good.data(), 8, ImageStatus::kUnknownFlags},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PermuteChannels8888(c.src, c.dst, c.map, c.flags), c.status) << c.name;
  }
}

TEST(PixelBufferTest, RowsArePaddedToAMultipleOf64Bytes) {
  // Seventeen BGRA pixels take 68 bytes and are padded to 128, while 1920 take 7680, already 120 *
  // 64, and get no padding.
  const struct {
    size_t width;
    PixelFormat format;
    size_t bytes_per_row;
  } cases[] = {{1, PixelFormat::kBGRA32, 64},       {16, PixelFormat::kBGRA32, 64},
               {17, PixelFormat::kBGRA32, 128},     {1920, PixelFormat::kBGRA32, 7680},
               {1, PixelFormat::kOneComponent8, 64}, {65, PixelFormat::kOneComponent8, 128}};
  for (const auto& c : cases) {
    const PixelBufferRef buffer = PixelBuffer::Create(c.width, 2, c.format);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->bytes_per_row(), c.bytes_per_row) << c.width;
  }
  // A side of 0 gives no buffer at all rather than an empty one.
  EXPECT_EQ(PixelBuffer::Create(0, 2, PixelFormat::kBGRA32), nullptr);
  EXPECT_EQ(PixelBuffer::Create(2, 0, PixelFormat::kBGRA32), nullptr);
}

TEST(PixelBufferTest, MemoryIsReachableOnlyWhileLockedAndUnlocksMatchLocks) {
  const PixelBufferRef buffer = PixelBuffer::Create(4, 4, PixelFormat::kBGRA32);
  EXPECT_EQ(buffer->base_address(), nullptr);
  EXPECT_FALSE(buffer->Unlock(kPixelBufferLockReadOnly));
  EXPECT_TRUE(buffer->Lock(kPixelBufferLockReadOnly));
  EXPECT_NE(buffer->base_address(), nullptr);
  // An unlock with other flags than the lock is refused and leaves the lock in place, which is why
  // the matching unlock after it still succeeds.
  EXPECT_FALSE(buffer->Unlock(kPixelBufferLockReadWrite));
  EXPECT_TRUE(buffer->Unlock(kPixelBufferLockReadOnly));
  EXPECT_EQ(buffer->base_address(), nullptr);
}

TEST(ReleaseScopeTest, DeferredObjectsLiveUntilTheirScopeCloses) {
  auto object = std::make_shared<int>(7);
  // Pending objects are compared with this starting count, so the test does not depend on what was
  // deferred earlier.
  const size_t before = ReleaseScope::pending();
  {
    ReleaseScope outer;
    ReleaseScope::Defer(object);
    {
      ReleaseScope inner;
      ReleaseScope::Defer(object);
      // One reference is the test's own and each scope holds another. Closing the inner scope
      // releases only what was deferred in it, leaving 2, and closing the outer one leaves 1.
      EXPECT_EQ(object.use_count(), 3);
    }
    EXPECT_EQ(object.use_count(), 2);
  }
  EXPECT_EQ(object.use_count(), 1);
  EXPECT_EQ(ReleaseScope::pending(), before);
}

TEST(DiagnosticLineTest, IsOneLineInOneWrite) {
  // Each control character, DEL included, becomes one space, so \r\x7f gives two; the multi-byte
  // multiplication sign must pass unchanged.
  const struct {
    const char* message;
    const char* line;
  } cases[] = {
      {"engine on fire", "orvane: engine on fire\n"},
      {"two\nlines\tand\r\x7f", "orvane: two lines and  \n"},
      {"a picture of 0 \u00d7 7 can't be right", "orvane: a picture of 0 \u00d7 7 can't be right\n"},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    WriteDiagnosticLine(c.message);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // With stderr restored, this was the last writing end. Closing it makes the read return 0 when
    // nothing was written, instead of blocking forever.
    close(fds[1]);
    char bytes[256];
    const ssize_t first_read = read(fds[0], bytes, sizeof(bytes));  // one write, one read
    close(fds[0]);
    // A failed read returns -1, which would turn into a huge length as size_t; it is taken as an
    // empty string.
    EXPECT_EQ(std::string(bytes, size_t(std::max<ssize_t>(first_read, 0))), c.line);
  }
}

}  // namespace
}  // namespace orvane::platform
