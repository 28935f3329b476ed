// Feeds each input as orvane's standard input through StartUp and the frame
// loop over the real engine, then checks the conversation on what came out:
// one well-formed answer per complete accepted request and nothing else on
// standard output, status 0 or 2, and on 2 exactly the size message on
// standard error.
//
// Input decoding: byte 0 picks the quality level (odd: "--accurate"); the
// rest is the request stream, except that an accepted header of more than
// kMaxPixels pixels has each side folded to 1..kFoldSide, and the stream ends
// after kMaxPictures accepted pictures. Rejected headers pass unchanged.
#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/frame_loop.h"

namespace {

constexpr uint32_t kFoldSide = 32;
constexpr uint64_t kMaxPixels = kFoldSide * kFoldSide;
constexpr int kMaxPictures = 6;
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kBalancedMaxSide = 512;  // longest mask side in balanced quality

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The stream given to orvane and what it must make of it.
struct Conversation {
  bool accurate = false;
  std::vector<uint8_t> stream;
  std::vector<Size> answered;  // complete accepted requests, in order
  bool rejected = false;
  Size rejected_size;
  size_t read_to = 0;  // where reading stops: the end, or right after a rejected header
};

// Where the harness reports a broken protocol: standard error as it was
// before libFuzzer took descriptor 2.
int report_fd = STDERR_FILENO;

[[noreturn]] void Fail(const char* what) {
  dprintf(report_fd, "protocol broken: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

uint32_t LoadWord(const uint8_t* src) {
  uint32_t word;
  std::memcpy(&word, src, sizeof(word));
  return word;
}

void AppendWord(uint32_t word, std::vector<uint8_t>* dst) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
  dst->insert(dst->end(), bytes, bytes + sizeof(word));
}

uint32_t Fold(uint32_t side) { return 1 + (side - 1) % kFoldSide; }

Conversation Decode(const uint8_t* data, size_t size) {
  Conversation c;
  if (size == 0) return c;
  c.accurate = (data[0] & 1) != 0;
  const uint8_t* src = data + 1;
  const uint8_t* const end = data + size;
  while (static_cast<int>(c.answered.size()) < kMaxPictures) {
    if (end - src < 8) {
      c.stream.insert(c.stream.end(), src, end);
      c.read_to = c.stream.size();
      return c;
    }
    Size picture{LoadWord(src), LoadWord(src + 4)};
    src += 8;
    if (picture.width == 0 || picture.height == 0 || picture.width > kMaxSide ||
        picture.height > kMaxSide) {
      AppendWord(picture.width, &c.stream);
      AppendWord(picture.height, &c.stream);
      c.read_to = c.stream.size();
      c.stream.insert(c.stream.end(), src, end);
      c.rejected = true;
      c.rejected_size = picture;
      return c;
    }
    if (uint64_t{picture.width} * picture.height > kMaxPixels) {
      picture = {Fold(picture.width), Fold(picture.height)};
    }
    AppendWord(picture.width, &c.stream);
    AppendWord(picture.height, &c.stream);
    const size_t payload = size_t{picture.width} * picture.height * 4;
    const size_t available = std::min(payload, static_cast<size_t>(end - src));
    c.stream.insert(c.stream.end(), src, src + available);
    src += available;
    c.read_to = c.stream.size();
    if (available < payload) return c;
    c.answered.push_back(picture);
  }
  return c;
}

// The mask size the engine promises for a picture: its own size in accurate
// quality; in balanced quality the same aspect with the long side at most
// kBalancedMaxSide, each side rounded to the nearest pixel and at least 1.
bool PromisedMaskSize(const Size& picture, bool accurate, const Size& mask) {
  const uint32_t long_side = std::max(picture.width, picture.height);
  if (accurate || long_side <= kBalancedMaxSide) {
    return mask.width == picture.width && mask.height == picture.height;
  }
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
  for (const Size& picture : c.answered) {
    Check(out.size() >= 8, "an accepted picture got no answer");
    const Size mask{LoadWord(reinterpret_cast<const uint8_t*>(out.data())),
                    LoadWord(reinterpret_cast<const uint8_t*>(out.data()) + 4)};
    Check(PromisedMaskSize(picture, c.accurate, mask), "the mask size is not the promised one");
    const size_t length = 8 + size_t{mask.width} * mask.height;
    Check(out.size() >= length, "a mask payload is short");
    out.remove_prefix(length);
  }
  Check(out.empty(), "bytes beyond the answers on standard output");
}

std::string SizeMessage(const Size& size) {
  return "orvane: a picture of " + std::to_string(size.width) + " \u00d7 " +
         std::to_string(size.height) + " can't be right\n";
}

// An empty memory file, made once and reused by every run.
int EmptyMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("cannot make a memory file");
  return fd;
}

void Empty(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("cannot empty a memory file");
}

std::string ReadAll(int fd) {
  std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    Fail("cannot read a memory file");
  }
  return text;
}

}  // namespace

// The filter writes its diagnostics straight to descriptor 2; this hands
// libFuzzer a descriptor of its own for its reports (-close_fd_mask=2), so
// that the harness may take descriptor 2 during each run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  report_fd = dup(STDERR_FILENO);
  static std::vector<char*> args(*argv, *argv + *argc);
  static char close_stderr[] = "-close_fd_mask=2";
  const bool given = std::any_of(args.begin(), args.end(), [](const char* arg) {
    return std::strncmp(arg, "-close_fd_mask=", 15) == 0;
  });
  if (!given) args.push_back(close_stderr);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Standard output is a file stream, since the filter sets its buffer; the
  // filter's diagnostics go to descriptor 2, so that becomes a file too.
  static const int out_fd = EmptyMemoryFile("stdout");
  static const int error_fd = EmptyMemoryFile("stderr");
  const Conversation c = Decode(data, size);
  Empty(out_fd);
  Empty(error_fd);

  FILE* const saved_stdin = stdin;
  FILE* const saved_stdout = stdout;
  const int saved_stderr = dup(STDERR_FILENO);
  stdin = fmemopen(const_cast<uint8_t*>(c.stream.data()), c.stream.size(), "r");
  stdout = fdopen(dup(out_fd), "w");
  if (stdin == nullptr || stdout == nullptr || saved_stderr < 0) {
    Fail("cannot redirect the streams");
  }
  dup2(error_fd, STDERR_FILENO);

  char program[] = "orvane";
  char accurate[] = "--accurate";
  char* argv[] = {program, accurate, nullptr};
  orvane::StartUp(c.accurate ? 2 : 1, argv);
  const int status = orvane::RunFrameLoop();

  const long read_to = std::ftell(stdin);
  const size_t unflushed = __fpending(stdout);
  std::fclose(stdout);
  std::fclose(stdin);
  stdin = saved_stdin;
  stdout = saved_stdout;
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);

  Check(unflushed == 0, "output left unflushed at the end of the loop");
  Check(read_to == static_cast<long>(c.read_to), "reading stopped at the wrong place");
  CheckAnswers(c, ReadAll(out_fd));
  const std::string diagnostics = ReadAll(error_fd);
  if (c.rejected) {
    Check(status == 2, "a rejected size did not end with status 2");
    Check(diagnostics == SizeMessage(c.rejected_size), "the size message is wrong");
  } else {
    Check(status == 0, "the end of input did not end with status 0");
    Check(diagnostics.empty(), "unexpected diagnostics");
  }
  return 0;
}
