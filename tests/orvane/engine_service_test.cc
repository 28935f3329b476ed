// The segmentation service over the real engine: steady frames allocate
// nothing, and mask buffers kept past their frame keep their bytes.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "orvane/filter.h"
#include "orvane/platform/release_scope.h"
#include "orvane/platform/segmentation_service.h"
#include "orvane/process_picture.h"
#include "tests/engine/allocation_counter.h"

namespace orvane {
namespace {

using platform::PixelBufferRef;

// A BGRA pixel buffer of a photo scaled to width x height (nearest pixel), or
// of flat grey when `path` is null.
PixelBufferRef Picture(const char* path, size_t width, size_t height) {
  // The source starts as one pixel, so without a file each index below comes to 0 and the whole
  // buffer turns out grey.
  int w = 1, h = 1, channels = 0;
  stbi_uc grey[4] = {128, 128, 128, 255};
  // Asking for 4 channels makes stb_image return RGBA whatever the file holds; `channels` only
  // receives the file's own count.
  stbi_uc* rgba = path != nullptr ? stbi_load(path, &w, &h, &channels, 4) : grey;
  EXPECT_NE(rgba, nullptr) << path;
  PixelBufferRef buffer = platform::PixelBuffer::Create(width, height, platform::PixelFormat::kBGRA32);
  buffer->Lock(platform::kPixelBufferLockReadWrite);
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = buffer->base_address() + y * buffer->bytes_per_row();
    for (size_t x = 0; x < width; ++x) {
      // The source row is cut to a whole number before it is multiplied by the source width,
      // otherwise a fraction of a row would shift the picture sideways. With a source 640 wide and
      // a target 320 wide, x = 3 takes column 3 * 640 / 320 = 6.
      const stbi_uc* src = rgba + (y * size_t(h) / height * size_t(w) + x * size_t(w) / width) * 4;
      const uint8_t bgra[4] = {src[2], src[1], src[0], src[3]};
      std::copy(bgra, bgra + 4, row + x * 4);
    }
  }
  buffer->Unlock(platform::kPixelBufferLockReadWrite);
  // The grey pixel lives on the stack, so only memory from stbi_load is freed.
  if (path != nullptr) stbi_image_free(rgba);
  return buffer;
}

// Copies the one-byte mask pixels without the padding at the ends of rows, so two results compare
// by picture content alone. The address is read only between Lock and Unlock.
std::vector<uint8_t> Bytes(const PixelBufferRef& mask_buffer) {
  mask_buffer->Lock(platform::kPixelBufferLockReadOnly);
  std::vector<uint8_t> bytes;
  for (size_t y = 0; y < mask_buffer->height(); ++y) {
    const uint8_t* row = mask_buffer->base_address() + y * mask_buffer->bytes_per_row();
    bytes.insert(bytes.end(), row, row + mask_buffer->width());
  }
  mask_buffer->Unlock(platform::kPixelBufferLockReadOnly);
  return bytes;
}

// The tests share the namespace-level `request`, `handler` and `picture` with ProcessPicture.
// SetUp stands in for start-up, and TearDown drops all three so that no buffer or result reaches
// the next test.
class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request = std::make_unique<platform::PersonSegmentationRequest>();
    handler = platform::CreateSequenceRequestHandler();
  }
  void TearDown() override {
    handler = nullptr;
    request = nullptr;
    picture = nullptr;
  }

  // Runs the request; the first observation's mask buffer, or null.
  PixelBufferRef Run(const PixelBufferRef& staged) {
    platform::PersonSegmentationRequest* const requests[1] = {request.get()};
    std::optional<platform::SegmentationError> error;
    if (!handler->Perform(requests, staged, &error)) {
      ADD_FAILURE() << (error ? error->description : "no description");
      return nullptr;
    }
    return request->results()->front().pixel_buffer();
  }
};

TEST_F(EngineServiceTest, StepsOfOneSizeAllocateNothing) {
  for (const auto level : {platform::QualityLevel::kBalanced, platform::QualityLevel::kAccurate}) {
    SCOPED_TRACE(static_cast<int>(level));
    request->set_quality_level(level);
    maxSide = 4096;
    rgbaToBgra = {2, 1, 0, 3};
    pixels.assign(1280 * 720 * 4, 90);
    FILE* sink = std::fopen("/dev/null", "w");
    // Text still buffered for the real stdout must leave before the descriptor is switched, or it
    // would end up in the sink.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    size_t during_steady_frames = 0;
    for (int frame = 0; frame < 8; ++frame) {
      // The count is taken before the scope opens and compared after it closes, so allocations
      // made while deferred objects are released count too.
      const size_t before = engine::test::AllocationCount();
      {
        platform::ReleaseScope scope;
        ProcessPicture(1280, 720);
      }
      // Frames 0 to 2 may allocate while buffers are set up; frames 3 to 7 must add nothing.
      if (frame >= 3) during_steady_frames += engine::test::AllocationCount() - before;
    }
    // Stdout is restored before the expectations, so their failure messages stay visible.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(sink);
    EXPECT_EQ(during_steady_frames, 0u);
    // Balanced masks have a long side of 512: 720 * 512 / 1280 = 288 rows.
    EXPECT_EQ(mask.size(), level == platform::QualityLevel::kAccurate ? 1280u * 720 : 512u * 288);
  }
}

TEST_F(EngineServiceTest, OneMaskBufferServesFramesThatDoNotKeepIt) {
  const PixelBufferRef first_picture = Picture(nullptr, 320, 240);
  // A plain pointer, because a second reference would itself keep the buffer in use.
  const platform::PixelBuffer* shown = nullptr;
  for (int frame = 0; frame < 3; ++frame) {
    // Declared before the mask reference, so the reference goes first and the scope then releases
    // what was deferred, before the next frame asks for a buffer.
    platform::ReleaseScope scope;
    const PixelBufferRef mask_buffer = Run(first_picture);
    ASSERT_NE(mask_buffer, nullptr);
    if (shown != nullptr) {
      EXPECT_EQ(mask_buffer.get(), shown);
    }
    shown = mask_buffer.get();
  }
  EXPECT_EQ(platform::ReleaseScope::pending(), 0u);
}

TEST_F(EngineServiceTest, AMaskBufferKeptPastItsFrameKeepsItsBytes) {
  PixelBufferRef kept;
  std::vector<uint8_t> kept_bytes;
  {
    platform::ReleaseScope scope;
    kept = Run(Picture(TEST_PHOTO_DIR "/messi5.jpg", 320, 240));
    kept_bytes = Bytes(kept);
  }
  for (const size_t width : {320u, 200u}) {  // the engine reuses, then replaces, its mask memory
    platform::ReleaseScope scope;
    const PixelBufferRef next = Run(Picture(nullptr, width, 240));
    EXPECT_NE(next.get(), kept.get());
    // The grey picture's mask has to differ from the photo's; if both were alike, the check on the
    // kept bytes could not notice an overwrite.
    EXPECT_NE(Bytes(next), kept_bytes);
    EXPECT_EQ(Bytes(kept), kept_bytes);
  }
}

TEST_F(EngineServiceTest, APictureTheEngineCannotReadFailsWithADescription) {
  const PixelBufferRef grey =
      platform::PixelBuffer::Create(16, 16, platform::PixelFormat::kOneComponent8);
  platform::PersonSegmentationRequest* const requests[1] = {request.get()};
  std::optional<platform::SegmentationError> error;
  EXPECT_FALSE(handler->Perform(requests, grey, &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->description.empty());
  EXPECT_EQ(request->results(), nullptr);
}

}  // namespace
}  // namespace orvane
