// The segmentation service when the engine finds no memory to start: it is
// tried again later, with a growing gap, at once for a smaller picture, and
// masks come back once memory does; a start ahead of the pictures is tried
// again by the first. Every operator new of this program can be
// made to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/release_scope.h"
#include "orvane/platform/segmentation_service.h"
#include "tests/orvane/failing_new.h"

namespace orvane {
namespace {

using platform::PixelBuffer;
using platform::PixelBufferRef;

struct Outcome {
  bool masked = false;
  bool tried_to_allocate = false;  // the engine's start allocates; a remembered failure does not
  std::string description;
};

class EngineStartTest : public ::testing::Test {
 protected:
  // Runs the request on a grey picture of width x height, with every operator
  // new failing when `starved`.
  Outcome Run(size_t width, size_t height, bool starved) {
    const PixelBufferRef grey = PixelBuffer::Create(width, height, platform::PixelFormat::kBGRA32);
    grey->Lock(platform::kPixelBufferLockReadWrite);
    std::fill_n(grey->base_address(), grey->bytes_per_row() * height, uint8_t{128});
    grey->Unlock(platform::kPixelBufferLockReadWrite);
    platform::PersonSegmentationRequest* const requests[1] = {&request_};
    std::optional<platform::SegmentationError> error;
    platform::ReleaseScope scope;
    const size_t calls_before = testing::NewCalls();
    testing::SetNewFails(starved);
    const bool performed = handler_->Perform(requests, grey, &error);
    testing::SetNewFails(false);
    Outcome outcome;
    outcome.tried_to_allocate = testing::NewCalls() != calls_before;
    outcome.masked = performed && request_.results() != nullptr && !request_.results()->empty();
    if (error.has_value()) outcome.description = error->description;
    return outcome;
  }

  platform::PersonSegmentationRequest request_;
  std::unique_ptr<platform::SequenceRequestHandler> handler_ =
      platform::CreateSequenceRequestHandler();
};

TEST_F(EngineStartTest, AStartShortOfMemoryIsTriedAgainAfterAGrowingGap) {
  std::vector<int> attempts;
  for (int i = 0; i < 100; ++i) {
    const Outcome outcome = Run(64, 48, true);
    EXPECT_FALSE(outcome.masked);
    EXPECT_NE(outcome.description.find("out of memory"), std::string::npos) << outcome.description;
    if (outcome.tried_to_allocate) attempts.push_back(i);
  }
  // Gaps of 1, 2, 4, ... pictures, at most 32.
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 3, 7, 15, 31, 63, 95}));
}

TEST_F(EngineStartTest, ASmallerPictureTriesAtOnce) {
  EXPECT_TRUE(Run(640, 480, true).tried_to_allocate);
  EXPECT_TRUE(Run(640, 480, true).tried_to_allocate);
  EXPECT_FALSE(Run(640, 480, true).tried_to_allocate);  // a gap of 2 has begun
  EXPECT_TRUE(Run(64, 48, true).tried_to_allocate);
  // The gap goes on from the smaller picture, now the one to beat.
  EXPECT_FALSE(Run(640, 480, true).tried_to_allocate);
  EXPECT_FALSE(Run(64, 48, true).tried_to_allocate);
  EXPECT_TRUE(Run(32, 48, true).tried_to_allocate);
}

TEST_F(EngineStartTest, MasksComeBackWithMemory) {
  for (int i = 0; i < 4; ++i) Run(64, 48, true);  // attempts at 0, 1 and 3: next at 7
  std::vector<bool> masked;
  for (int i = 4; i < 9; ++i) masked.push_back(Run(64, 48, false).masked);
  EXPECT_EQ(masked, (std::vector<bool>{false, false, false, true, true}));
}

TEST_F(EngineStartTest, AStartAheadOfThePicturesThatLacksMemoryIsTriedAgainByTheFirst) {
  platform::PersonSegmentationRequest* const requests[1] = {&request_};
  const size_t calls_before = testing::NewCalls();
  testing::SetNewFails(true);
  handler_->Prepare(requests);
  testing::SetNewFails(false);
  EXPECT_NE(testing::NewCalls(), calls_before);  // it tried to start
  const Outcome first = Run(64, 48, false);
  EXPECT_TRUE(first.tried_to_allocate);
  EXPECT_TRUE(first.masked) << first.description;
}

}  // namespace
}  // namespace orvane
