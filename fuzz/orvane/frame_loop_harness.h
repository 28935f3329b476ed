// What the frame-loop fuzz targets share: turning fuzz bytes into a request
// stream, running orvane's StartUp and frame loop on it with the standard
// streams redirected, and the checks that hold whatever the segmentation
// service behind the loop does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzzing {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// A complete accepted request of the stream.
struct Picture {
  Size size;
  size_t payload = 0;  // where its RGBA payload starts in the stream
  size_t end = 0;      // just past its payload
  uint8_t act = 0;     // what the service is to do with it (targets that decode acts)
};

// The stream given to orvane and what it must make of it.
struct Conversation {
  bool accurate = false;
  bool read_error = false;  // the input ends with a read error rather than its end
  std::vector<uint8_t> stream;
  std::vector<Picture> answered;  // complete accepted requests, in order
  bool rejected = false;
  Size rejected_size;
  size_t read_to = 0;  // where reading stops: the end, or right after a rejected header

  const uint8_t* Rgba(const Picture& picture) const { return stream.data() + picture.payload; }
};

// How fuzz bytes become a conversation.
//
// Byte 0: bit 0 picks the quality level ("--accurate" when set), bit 1 ends
// the input with a read error. The rest is the request stream, except that an
// accepted header of more than fold_side^2 pixels has each side folded to
// 1..fold_side, that with `acts` one byte after each accepted header is the
// service's act for that picture and not part of the stream, and that the
// stream ends after max_pictures accepted pictures. Rejected headers pass
// unchanged, and so does everything after them.
struct Decoding {
  uint32_t fold_side = 32;
  int max_pictures = 6;
  bool acts = false;
};

Conversation Decode(const uint8_t* data, size_t size, const Decoding& decoding);

// What came out of a run.
struct Outcome {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // descriptor 2
};

// Runs StartUp and the frame loop over `c`, sent as a host in lock-step sends
// it through a pipe: each read gets at most the rest of the current request.
// Checks on the way and at the end what holds whatever the service answers:
// whenever the filter reads on, the answers to every request sent before are
// complete on standard output and nothing else is (lock-step, one answer per
// request); reading stops where `c` says; nothing is left unflushed; the status
// is 2 after a rejected size and 0 otherwise; no deferred release outlives the
// loop. Afterwards gives up every process-wide variable of the filter, so that
// a run keeps none of its memory.
Outcome Run(const Conversation& c);

// During Run: how far the filter has taken the stream from its standard input.
size_t ReadPosition();

// The size message that ends a conversation with a rejected size.
std::string SizeMessage(const Size& size);

// Reports a broken protocol on the fuzzer's own standard error and aborts.
[[noreturn]] void Fail(const char* what);

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

uint32_t LoadWord(const uint8_t* src);
void AppendWord(uint32_t word, std::string* dst);

}  // namespace orvane::fuzzing
