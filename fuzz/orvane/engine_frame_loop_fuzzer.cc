// The frame loop over the real segmentation engine, in both quality levels,
// on pictures of at most kFoldSide^2 pixels: what the engine's side of the
// service adds to the loop (starting the engine, its masks wrapped in results
// that are reused from picture to picture, the mask sizes it promises, the
// state it carries across pictures whose size changes, and the engine's own
// code on pictures of any shape up to 1024 pixels, 1 x 1024 included) under
// the sanitizers. The protocol checks are those of frame_loop_harness.h, plus:
// every complete accepted request gets a mask of the promised size, and
// nothing is written to standard error but the size message. Input decoding:
// frame_loop_harness.h, without acts. Each input starts the engine afresh,
// which costs most of its time (a few tenths of a second balanced, seconds
// accurate), whatever the size of its pictures.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/orvane/frame_loop_harness.h"

namespace {

using orvane::fuzzing::Check;
using orvane::fuzzing::Conversation;
using orvane::fuzzing::LoadWord;
using orvane::fuzzing::Size;

constexpr uint32_t kFoldSide = 32;
// Keeps an accurate input, engine start included, well inside the 10 s that
// scripts/fuzz.sh allows one input.
constexpr int kMaxPictures = 4;
constexpr uint32_t kBalancedMaxSide = 512;  // longest mask side in balanced quality

// The mask size the engine promises for a picture: its own size in accurate
// quality; in balanced quality the same aspect with the long side at most
// kBalancedMaxSide, each side rounded to the nearest pixel and at least 1.
bool PromisedMaskSize(const Size& picture, bool accurate, const Size& mask) {
  const uint32_t long_side = std::max(picture.width, picture.height);
  if (accurate || long_side <= kBalancedMaxSide) return mask == picture;
  const auto near = [&](uint32_t picture_side, uint32_t mask_side) {
    const int64_t exact = int64_t{picture_side} * kBalancedMaxSide;
    const int64_t got = int64_t{mask_side} * long_side;
    const bool clamped = mask_side == 1 && exact < long_side;
    return mask_side >= 1 && (clamped || std::abs(got - exact) <= long_side / 2 + 1);
  };
  return std::max(mask.width, mask.height) == kBalancedMaxSide &&
         near(picture.width, mask.width) && near(picture.height, mask.height);
}

void CheckAnswers(const Conversation& c, std::string_view out) {
  for (const auto& picture : c.answered) {
    Check(out.size() >= 8, "an accepted picture got no answer");
    const auto* header = reinterpret_cast<const uint8_t*>(out.data());
    const Size mask{LoadWord(header), LoadWord(header + 4)};
    Check(PromisedMaskSize(picture.size, c.accurate, mask), "the mask size is not the promised one");
    const size_t length = 8 + size_t{mask.width} * mask.height;
    Check(out.size() >= length, "a mask payload is short");
    out.remove_prefix(length);
  }
  Check(out.empty(), "bytes beyond the answers on standard output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Conversation c = orvane::fuzzing::Decode(data, size, {kFoldSide, kMaxPictures, false});
  const orvane::fuzzing::Outcome outcome = orvane::fuzzing::Run(c);
  CheckAnswers(c, outcome.out);
  Check(outcome.err == (c.rejected ? orvane::fuzzing::SizeMessage(c.rejected_size) : ""),
        c.rejected ? "the size message is wrong" : "unexpected diagnostics");
  return 0;
}
