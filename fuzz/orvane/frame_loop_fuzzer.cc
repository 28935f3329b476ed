// The frame loop over a double of the segmentation service that does, for each
// picture, what a byte of the input says: answers with a mask made from the
// picture (of the picture's size or another, with padded rows, among other
// observations), fails with or without a description, succeeds without a mask
// it can give, runs out of memory, or leaves the filter no memory for the
// picture's buffer. Since the double costs next to nothing, thousands of
// conversations a second go through the loop.
//
// Besides the protocol checks of frame_loop_harness.h, every run must give
// exactly the answers and diagnostics that the double's acts call for, and the
// double checks what the service is given: one request per picture, of the
// chosen quality level and one-component masks, run once per picture right
// after its payload has been read, on an unlocked BGRA copy of that picture;
// mask buffers are left unlocked.
//
// Input decoding: frame_loop_harness.h, with one act byte per picture:
//   bits 0-2  what the service does (Kind)
//   bits 3-5  how: the mask's shape (Shape), the failure's description, or
//             which result without a mask
//   bits 6-7  padding after each mask row: 0, 1, 3 or 64 bytes
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/orvane/frame_loop_harness.h"
#include "orvane/platform/segmentation_service.h"
#include "tests/orvane/scripted_service.h"

namespace {

using orvane::fuzzing::AppendWord;
using orvane::fuzzing::Check;
using orvane::fuzzing::Conversation;
using orvane::fuzzing::Fail;
using orvane::fuzzing::Picture;
using orvane::fuzzing::Size;
using orvane::platform::PixelBuffer;
using orvane::platform::PixelBufferRef;
using orvane::testing::MaskBuffer;
using orvane::testing::Script;

constexpr uint32_t kFoldSide = 32;
constexpr int kMaxPictures = 32;

// What the service does (bits 0-2 of the act) and how (bits 3-5, the variant).
enum Kind : uint8_t {
  kMask = 0,      // 0..2: answers with a mask of the variant's Shape
  kSeveral = 3,   // a mask of the picture's size, then another observation
  kFailure = 4,   // fails with a description of 1, 7, 1015, 1016 or 3000 bytes,
                  // an empty one, or none
  kNoMask = 5,    // succeeds without results, with no observation, with a first
                  // one without a buffer, with a buffer without memory, or with
                  // one too wide for an answer header
  kThrows = 6,    // makes a mask of the picture's size, then runs out of memory
  kNoBuffer = 7,  // no memory for a new picture buffer; when the filter needs
                  // none, a mask of the picture's size
};

enum Shape : uint8_t {
  kOwn = 0,        // 0..1: the picture's size
  kTurned = 2,     // height x width
  kNoColumns = 3,  // 0 x height
  kNoRows = 4,     // width x 0
  kNothing = 5,    // 0 x 0, which is the empty answer
  kHalf = 6,       // each side halved, rounded up
  kDoubled = 7,    // each side doubled
};

Kind KindOf(uint8_t act) { return static_cast<Kind>(act & 7); }
uint8_t Variant(uint8_t act) { return (act >> 3) & 7; }
size_t Padding(uint8_t act) {
  constexpr size_t kPadding[4] = {0, 1, 3, 64};
  return kPadding[act >> 6];
}

const std::string kEmptyAnswer(8, '\0');
const std::string kUnexplained =
    "orvane: the segmentation service failed without a description\n";

// What the double does with one picture, and what must come of it.
struct Plan {
  Script script;
  bool throws = false;
  std::string answer;      // on standard output
  std::string diagnostic;  // on standard error
};

// A mask of `mask` sides whose pixels are the red bytes of the picture's
// pixels nearest to them, as a mask answer and as a buffer with `padding`.
void AddMask(const Conversation& c, const Picture& picture, Size mask, size_t padding,
             Plan* plan) {
  std::vector<uint8_t> packed(size_t{mask.width} * mask.height);
  const uint8_t* rgba = c.Rgba(picture);
  const Size sides = picture.size;
  for (size_t y = 0; y < mask.height; ++y) {
    const size_t row = y * sides.height / mask.height;
    for (size_t x = 0; x < mask.width; ++x) {
      const size_t column = x * sides.width / mask.width;
      packed[y * mask.width + x] = rgba[(row * sides.width + column) * 4];
    }
  }
  plan->script = orvane::testing::Observations(
      {MaskBuffer(mask.width, mask.height, packed, padding)});
  plan->answer.clear();
  AppendWord(mask.width, &plan->answer);
  AppendWord(mask.height, &plan->answer);
  plan->answer.append(reinterpret_cast<const char*>(packed.data()), packed.size());
}

Size ShapeOf(uint8_t variant, Size picture) {
  switch (static_cast<Shape>(variant)) {
    case kTurned: return {picture.height, picture.width};
    case kNoColumns: return {0, picture.height};
    case kNoRows: return {picture.width, 0};
    case kNothing: return {0, 0};
    case kHalf: return {(picture.width + 1) / 2, (picture.height + 1) / 2};
    case kDoubled: return {picture.width * 2, picture.height * 2};
    default: return picture;
  }
}

// A description of `length` bytes taken round and round from the picture's
// payload: any bytes, control characters and broken UTF-8 included.
std::string Description(const Conversation& c, const Picture& picture, size_t length) {
  const size_t payload = picture.end - picture.payload;
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(c.Rgba(picture)[i % payload]);
  return text;
}

// The diagnostic line of a description: control characters become spaces.
std::string DiagnosticLine(std::string description) {
  for (char& each : description) {
    const auto byte = static_cast<unsigned char>(each);
    if (byte < 0x20 || byte == 0x7f) each = ' ';
  }
  return "orvane: " + description + "\n";
}

Plan MakePlan(const Conversation& c, const Picture& picture) {
  Plan plan;
  plan.answer = kEmptyAnswer;
  const uint8_t variant = Variant(picture.act);
  switch (KindOf(picture.act)) {
    case kSeveral:
      AddMask(c, picture, picture.size, Padding(picture.act), &plan);
      plan.script.results->push_back(MaskBuffer(1, 1, {0xAB}));
      break;
    case kFailure: {
      // Lengths around the 1 KiB a diagnostic line gets without the heap.
      constexpr size_t kLengths[5] = {1, 7, 1015, 1016, 3000};
      if (variant < 5) {
        const std::string description = Description(c, picture, kLengths[variant]);
        plan.script = orvane::testing::Failure(description);
        plan.diagnostic = DiagnosticLine(description);
      } else {
        plan.script = orvane::testing::Failure(
            variant == 5 ? std::optional<std::string>("") : std::nullopt);
        plan.diagnostic = kUnexplained;
      }
      break;
    }
    case kNoMask:
      switch (variant) {
        case 1: plan.script = orvane::testing::Observations({}); break;
        case 2:
          plan.script = orvane::testing::Observations({nullptr, MaskBuffer(1, 1, {9})});
          break;
        case 3:
          plan.script = orvane::testing::Observations({PixelBuffer::CreateWithBytes(
              4, 4, orvane::platform::PixelFormat::kOneComponent8, 4, nullptr)});
          break;
        case 4:
          plan.script = orvane::testing::Observations({MaskBuffer(uint64_t{1} << 32, 0, {})});
          break;
        default: plan.script = orvane::testing::NoResults(); break;
      }
      break;
    case kThrows:
      AddMask(c, picture, picture.size, Padding(picture.act), &plan);
      plan.throws = true;
      plan.answer = kEmptyAnswer;
      break;
    case kNoBuffer:
      AddMask(c, picture, picture.size, Padding(picture.act), &plan);
      break;
    default:
      AddMask(c, picture, ShapeOf(variant, picture.size), Padding(picture.act), &plan);
      break;
  }
  return plan;
}

// The conversation of the current input, the double's plans for its pictures,
// and which pictures the double has served.
struct Session {
  const Conversation* c = nullptr;
  std::vector<Plan> plans;
  std::vector<bool> served;
};

Session session;

// The complete picture whose payload the filter has read just now, if any.
std::optional<size_t> JustRead() {
  const size_t position = orvane::fuzzing::ReadPosition();
  const auto& answered = session.c->answered;
  const auto it = std::find_if(answered.begin(), answered.end(),
                               [&](const Picture& each) { return each.end == position; });
  if (it == answered.end()) return std::nullopt;
  return static_cast<size_t>(it - answered.begin());
}

// Plays the plan of the picture it is given, through the tests' scripted
// service, and checks what it is given.
class PlannedHandler final : public orvane::platform::SequenceRequestHandler {
 public:
  bool Perform(std::span<orvane::platform::PersonSegmentationRequest* const> requests,
               const PixelBufferRef& picture,
               std::optional<orvane::platform::SegmentationError>* error) override {
    const std::optional<size_t> just_read = JustRead();
    if (!just_read.has_value()) Fail("the service ran without a complete picture just read");
    const size_t k = *just_read;
    Check(!session.served[k], "the service ran twice on one picture");
    session.served[k] = true;
    const Picture& expected = session.c->answered[k];
    const auto quality = session.c->accurate ? orvane::platform::QualityLevel::kAccurate
                                             : orvane::platform::QualityLevel::kBalanced;
    Check(requests.size() == 1 && requests[0]->quality_level() == quality &&
              requests[0]->output_pixel_format() == orvane::platform::PixelFormat::kOneComponent8,
          "the service was not given the one request of the chosen quality level");
    Check(picture != nullptr && picture->format() == orvane::platform::PixelFormat::kBGRA32 &&
              picture->width() == expected.size.width &&
              picture->height() == expected.size.height,
          "the service was not given a BGRA picture of the request's size");

    orvane::testing::ScriptedHandler scripted(session.plans[k].script);
    const bool performed = scripted.Perform(requests, picture, error);
    Check(!scripted.saw_locked_picture(), "the service was given a locked picture");
    const std::vector<uint8_t>& seen = scripted.seen_bgra();
    const uint8_t* rgba = session.c->Rgba(expected);
    for (size_t i = 0; i < seen.size(); i += 4) {
      Check(seen[i] == rgba[i + 2] && seen[i + 1] == rgba[i + 1] && seen[i + 2] == rgba[i] &&
                seen[i + 3] == rgba[i + 3],
            "the service was not given the picture's pixels as BGRA");
    }
    if (session.plans[k].throws) throw std::bad_alloc();
    return performed;
  }
};

// The default pixel-buffer allocator during a run: fails while the filter
// stages a picture whose act is kNoBuffer.
class PlannedAllocator final : public orvane::platform::PixelBufferAllocator {
 public:
  void* Allocate(size_t size) override {
    const std::optional<size_t> k = JustRead();
    if (k.has_value() && KindOf(session.c->answered[*k].act) == kNoBuffer) return nullptr;
    return std::aligned_alloc(64, (size + 63) / 64 * 64);
  }
  void Deallocate(void* memory) override { std::free(memory); }
};

}  // namespace

namespace orvane::platform {

std::unique_ptr<SequenceRequestHandler> CreateSequenceRequestHandler() {
  return std::make_unique<PlannedHandler>();
}

}  // namespace orvane::platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Conversation c = orvane::fuzzing::Decode(data, size, {kFoldSide, kMaxPictures, true});
  session = Session{&c, {}, std::vector<bool>(c.answered.size(), false)};

  // The answers the plans call for. A picture buffer is made only when the
  // size changes, so a kNoBuffer act fails a picture only then.
  std::string out;
  std::string err;
  std::vector<bool> served;
  std::optional<Size> staged;
  for (const Picture& picture : c.answered) {
    session.plans.push_back(MakePlan(c, picture));
    const bool fresh_buffer = staged != picture.size;
    const bool no_buffer = fresh_buffer && KindOf(picture.act) == kNoBuffer;
    staged = no_buffer ? std::nullopt : std::optional<Size>(picture.size);
    served.push_back(!no_buffer);
    out += no_buffer ? kEmptyAnswer : session.plans.back().answer;
    if (!no_buffer) err += session.plans.back().diagnostic;
  }
  if (c.rejected) err += orvane::fuzzing::SizeMessage(c.rejected_size);

  PlannedAllocator allocator;
  auto* const previous = orvane::platform::SetDefaultPixelBufferAllocator(&allocator);
  const orvane::fuzzing::Outcome outcome = orvane::fuzzing::Run(c);
  orvane::platform::SetDefaultPixelBufferAllocator(previous);

  Check(session.served == served, "the service ran on other pictures than it should");
  for (const Plan& plan : session.plans) {
    for (const PixelBufferRef& buffer : plan.script.results.value_or(std::vector<PixelBufferRef>{})) {
      Check(buffer == nullptr || !buffer->locked(), "a mask buffer was left locked");
    }
  }
  Check(outcome.out == out, "the answers are not those the service's acts call for");
  Check(outcome.err == err, "the diagnostics are not those the service's acts call for");
  session = Session{};
  return 0;
}
