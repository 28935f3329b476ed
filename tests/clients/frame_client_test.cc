// The C++ client against the real orvane: lock-step and send-ahead
// conversations, a host that closes early, and a size that orvane rejects.
#include "clients/cpp/frame_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace orvane::host {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

std::vector<uint8_t> Picture(Size size) {
  std::vector<uint8_t> rgba(size_t{size.first} * size.second * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return rgba;
}

bool Start(FrameClient* client, FrameClient::Options options) {
  std::string error;
  const bool started = client->Start(ORVANE_PROGRAM, options, &error);
  EXPECT_TRUE(started) << error;
  return started;
}

// The mask size orvane promises: the picture's own with --accurate, else the
// picture's aspect ratio with a long side of at most 512.
void ExpectMaskFor(const Mask& mask, Size picture, bool accurate) {
  EXPECT_EQ(mask.data.size(), size_t{mask.width} * mask.height);
  const auto [width, height] = picture;
  if (accurate) {
    EXPECT_EQ(mask.width, width);
    EXPECT_EQ(mask.height, height);
    return;
  }
  const double scale = std::min(1.0, 512.0 / std::max(width, height));
  EXPECT_NEAR(mask.width, width * scale, 1.0);
  EXPECT_NEAR(mask.height, height * scale, 1.0);
}

struct ConversationCase {
  const char* name;
  bool accurate;
  int send_ahead;
  std::vector<Size> pictures;
};

void PrintTo(const ConversationCase& c, std::ostream* os) { *os << c.name; }

class ConversationTest : public ::testing::TestWithParam<ConversationCase> {};

// Every picture gets its own answer, in order; the client stays `send_ahead`
// pictures ahead of its Receive calls on one thread.
TEST_P(ConversationTest, AnswersComeInOrder) {
  const ConversationCase& c = GetParam();
  FrameClient client;
  if (!Start(&client, {.accurate = c.accurate, .send_ahead = c.send_ahead})) return;
  Mask mask;
  size_t received = 0;
  for (size_t sent = 0; sent < c.pictures.size(); ++sent) {
    const Size size = c.pictures[sent];
    ASSERT_TRUE(client.Send(size.first, size.second, Picture(size).data()));
    if (sent - received < size_t(c.send_ahead)) continue;
    ASSERT_TRUE(client.Receive(&mask));
    ExpectMaskFor(mask, c.pictures[received++], c.accurate);
  }
  client.CloseInput();
  while (received < c.pictures.size()) {
    ASSERT_TRUE(client.Receive(&mask)) << "answer " << received;
    ExpectMaskFor(mask, c.pictures[received++], c.accurate);
  }
  EXPECT_FALSE(client.Receive(&mask));
  EXPECT_EQ(client.Wait(), 0);
}

const std::vector<Size> kMixedSizes = {{640, 480}, {1, 1},   {300, 200},  {480, 640}, {4096, 1},
                                       {1, 4096},  {33, 17}, {1280, 720}, {2, 2},     {640, 480}};

INSTANTIATE_TEST_SUITE_P(
    Client, ConversationTest,
    ::testing::Values(ConversationCase{"lock_step_balanced", false, 0, kMixedSizes},
                      ConversationCase{"lock_step_accurate", true, 0, kMixedSizes},
                      ConversationCase{"one_ahead_accurate", true, 1, kMixedSizes},
                      ConversationCase{"three_ahead_accurate", true, 3, kMixedSizes},
                      ConversationCase{"three_ahead_balanced", false, 3, kMixedSizes},
                      ConversationCase{"ahead_of_all_hd", false, 8,
                                       std::vector<Size>(6, Size{1920, 1080})}),
    [](const auto& param_info) { return param_info.param.name; });

class EarlyCloseTest : public ::testing::TestWithParam<int> {};

// Closing the input before reading: every picture sent still gets its answer.
TEST_P(EarlyCloseTest, PicturesSentBeforeCloseAreAnswered) {
  FrameClient client;
  if (!Start(&client, {.send_ahead = GetParam()})) return;
  const Size size{64, 48};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(client.Send(size.first, size.second, Picture(size).data()));
  client.CloseInput();
  EXPECT_FALSE(client.Send(size.first, size.second, Picture(size).data()));
  Mask mask;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Receive(&mask));
    ExpectMaskFor(mask, size, false);
  }
  EXPECT_FALSE(client.Receive(&mask));
  EXPECT_EQ(client.Wait(), 0);
}

// Ending without reading answers larger than a pipe holds: neither the
// filter nor the writer thread is left blocked on a full pipe. In lock-step
// one picture is all a host may send before it reads.
TEST_P(EarlyCloseTest, WaitWithoutReadingEnds) {
  FrameClient client;
  if (!Start(&client, {.accurate = true, .send_ahead = GetParam()})) return;
  const Size size{1920, 1080};
  const std::vector<uint8_t> picture = Picture(size);
  for (int i = 0; i < std::max(1, GetParam()); ++i) {
    ASSERT_TRUE(client.Send(size.first, size.second, picture.data()));
  }
  EXPECT_EQ(client.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Client, EarlyCloseTest, ::testing::Values(0, 4),
                         [](const auto& param_info) {
                           return "ahead_" + std::to_string(param_info.param);
                         });

struct BadSizeCase {
  const char* name;
  Size size;
  int send_ahead;
};

void PrintTo(const BadSizeCase& c, std::ostream* os) { *os << c.name; }

class BadSizeTest : public ::testing::TestWithParam<BadSizeCase> {};

// orvane answers the good picture, then ends with status 2 on the bad size;
// the host sees the end of the answers, and a failed write does not end it.
TEST_P(BadSizeTest, FilterEndsWithStatusTwo) {
  const BadSizeCase& c = GetParam();
  FrameClient client;
  if (!Start(&client, {.send_ahead = c.send_ahead})) return;
  const Size good{32, 32};
  ASSERT_TRUE(client.Send(good.first, good.second, Picture(good).data()));
  Mask mask;
  ASSERT_TRUE(client.Receive(&mask));
  ExpectMaskFor(mask, good, false);
  const std::vector<uint8_t> bad(size_t{c.size.first} * c.size.second * 4);
  client.Send(c.size.first, c.size.second, bad.data());
  EXPECT_FALSE(client.Receive(&mask));
  EXPECT_EQ(client.Wait(), 2);
}

INSTANTIATE_TEST_SUITE_P(Client, BadSizeTest,
                         ::testing::Values(BadSizeCase{"zero_width", {0, 5}, 0},
                                           BadSizeCase{"zero_height", {5, 0}, 2},
                                           BadSizeCase{"too_wide", {4097, 1}, 0},
                                           BadSizeCase{"too_tall", {1, 4097}, 2},
                                           // 100 MB that the filter never reads: the write fails.
                                           BadSizeCase{"huge_lock_step", {5000, 5000}, 0},
                                           BadSizeCase{"huge_ahead", {5000, 5000}, 2}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(ClientStart, MissingProgramFails) {
  FrameClient client;
  std::string error;
  EXPECT_FALSE(client.Start("/nonexistent/orvane", {}, &error));
  EXPECT_NE(error.find("/nonexistent/orvane"), std::string::npos) << error;
  const uint8_t pixel[4] = {};
  EXPECT_FALSE(client.Send(1, 1, pixel));
  Mask mask;
  EXPECT_FALSE(client.Receive(&mask));
  EXPECT_EQ(client.Wait(), -1);
}

}  // namespace
}  // namespace orvane::host
