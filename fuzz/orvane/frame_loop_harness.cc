#include "fuzz/orvane/frame_loop_harness.h"

#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "orvane/filter.h"
#include "orvane/frame_loop.h"
#include "orvane/platform/release_scope.h"

namespace orvane::fuzzing {
namespace {

constexpr uint32_t kMaxSide = 4096;

// Where the harness reports a broken protocol: standard error as it was
// before libFuzzer took descriptor 2.
int report_fd = STDERR_FILENO;

// Standard input during a run: the conversation's stream as a host that keeps
// in lock-step sends it through a pipe: a read gets at most the rest of the
// current request (or of the stream, past the last complete request), and the
// next request only once the answers to all before it are out.
struct Reader {
  const Conversation* c = nullptr;
  size_t sent = 0;  // bytes of the stream handed to the filter's standard input
  int out_fd = -1;
  size_t answers = 0;      // complete answers found on standard output so far
  size_t answered_to = 0;  // where they end
};

Reader reader;

// An empty memory file, made once and reused by every run.
int EmptyMemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("cannot make a memory file");
  return fd;
}

void Empty(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("cannot empty a memory file");
}

// The size of `fd`; unlike lseek, leaves the offset that the filter's
// standard output shares alone.
size_t FileSize(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) Fail("cannot measure a memory file");
  return static_cast<size_t>(status.st_size);
}

std::string ReadAll(int fd) {
  std::string text(FileSize(fd), '\0');
  if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    Fail("cannot read a memory file");
  }
  return text;
}

// Counts the complete answers on standard output, which must hold nothing else.
void CountAnswers() {
  const size_t size = FileSize(reader.out_fd);
  while (reader.answered_to < size) {
    uint8_t header[8];
    const size_t left = size - reader.answered_to;
    Check(left >= sizeof(header), "half an answer header on standard output");
    if (pread(reader.out_fd, header, sizeof(header), static_cast<off_t>(reader.answered_to)) !=
        sizeof(header)) {
      Fail("cannot read a memory file");
    }
    const uint64_t payload = uint64_t{LoadWord(header)} * LoadWord(header + 4);
    Check(left - sizeof(header) >= payload, "half an answer payload on standard output");
    reader.answered_to += sizeof(header) + payload;
    ++reader.answers;
  }
}

ssize_t ReadStream(void* /*cookie*/, char* into, size_t size) {
  const Conversation& c = *reader.c;
  const size_t at = reader.sent;
  // The answers to the requests sent so far are out, and no others: one per
  // request, before the filter asks for more.
  CountAnswers();
  const auto due = static_cast<size_t>(std::count_if(
      c.answered.begin(), c.answered.end(), [&](const Picture& each) { return each.end <= at; }));
  Check(reader.answers == due, "the filter read on without exactly one answer per request read");
  if (at == c.stream.size() && c.read_error) {
    errno = EIO;
    return -1;
  }
  const auto next = std::find_if(c.answered.begin(), c.answered.end(),
                                 [&](const Picture& each) { return each.end > at; });
  const size_t request_end = next == c.answered.end() ? c.stream.size() : next->end;
  const size_t n = std::min(size, request_end - at);
  if (n > 0) std::memcpy(into, c.stream.data() + at, n);
  reader.sent += n;
  return static_cast<ssize_t>(n);
}

void AppendBytes(const uint8_t* src, size_t count, std::vector<uint8_t>* dst) {
  dst->insert(dst->end(), src, src + count);
}

}  // namespace

[[noreturn]] void Fail(const char* what) {
  dprintf(report_fd, "protocol broken: %s\n", what);
  std::abort();
}

uint32_t LoadWord(const uint8_t* src) {
  uint32_t word;
  std::memcpy(&word, src, sizeof(word));
  return word;
}

void AppendWord(uint32_t word, std::string* dst) {
  dst->append(reinterpret_cast<const char*>(&word), sizeof(word));
}

Conversation Decode(const uint8_t* data, size_t size, const Decoding& decoding) {
  Conversation c;
  if (size == 0) return c;
  c.accurate = (data[0] & 1) != 0;
  c.read_error = (data[0] & 2) != 0;
  const uint8_t* src = data + 1;
  const uint8_t* const end = data + size;
  const uint64_t max_pixels = uint64_t{decoding.fold_side} * decoding.fold_side;
  while (static_cast<int>(c.answered.size()) < decoding.max_pictures) {
    if (end - src < 8) {
      AppendBytes(src, static_cast<size_t>(end - src), &c.stream);
      break;
    }
    Picture picture{{LoadWord(src), LoadWord(src + 4)}};
    src += 8;
    Size& sides = picture.size;
    if (sides.width == 0 || sides.height == 0 || sides.width > kMaxSide ||
        sides.height > kMaxSide) {
      AppendBytes(src - 8, 8, &c.stream);
      c.read_to = c.stream.size();
      AppendBytes(src, static_cast<size_t>(end - src), &c.stream);
      c.rejected = true;
      c.rejected_size = sides;
      return c;
    }
    if (uint64_t{sides.width} * sides.height > max_pixels) {
      sides = {1 + (sides.width - 1) % decoding.fold_side,
               1 + (sides.height - 1) % decoding.fold_side};
    }
    const uint32_t words[2] = {sides.width, sides.height};
    AppendBytes(reinterpret_cast<const uint8_t*>(words), sizeof(words), &c.stream);
    if (decoding.acts) {
      if (src == end) break;
      picture.act = *src++;
    }
    const size_t payload = size_t{sides.width} * sides.height * 4;
    const size_t available = std::min(payload, static_cast<size_t>(end - src));
    picture.payload = c.stream.size();
    AppendBytes(src, available, &c.stream);
    src += available;
    if (available < payload) break;
    picture.end = c.stream.size();
    c.answered.push_back(picture);
  }
  c.read_to = c.stream.size();
  return c;
}

std::string SizeMessage(const Size& size) {
  return "orvane: a picture of " + std::to_string(size.width) + " \u00d7 " +
         std::to_string(size.height) + " can't be right\n";
}

size_t ReadPosition() {
  // What the filter has not yet taken from its standard input's buffer.
  const auto buffered = static_cast<size_t>(stdin->_IO_read_end - stdin->_IO_read_ptr);
  return reader.sent - buffered;
}

Outcome Run(const Conversation& c) {
  // Standard output is a file stream, since the filter sets its buffer; the
  // filter's diagnostics go to descriptor 2, so that becomes a file too.
  static const int out_fd = EmptyMemoryFile("stdout");
  static const int error_fd = EmptyMemoryFile("stderr");
  Empty(out_fd);
  Empty(error_fd);
  reader = Reader{&c, 0, out_fd, 0, 0};

  FILE* const saved_stdin = stdin;
  FILE* const saved_stdout = stdout;
  const int saved_stderr = dup(STDERR_FILENO);
  stdin = fopencookie(&reader, "r", {ReadStream, nullptr, nullptr, nullptr});
  stdout = fdopen(dup(out_fd), "w");
  if (stdin == nullptr || stdout == nullptr || saved_stderr < 0) {
    Fail("cannot redirect the streams");
  }
  dup2(error_fd, STDERR_FILENO);

  char program[] = "orvane";
  char accurate[] = "--accurate";
  char* argv[] = {program, accurate, nullptr};
  StartUp(c.accurate ? 2 : 1, argv);
  Outcome outcome;
  outcome.status = RunFrameLoop();

  const size_t unflushed = __fpending(stdout);
  const size_t read_to = ReadPosition();
  std::fclose(stdout);
  std::fclose(stdin);
  stdin = saved_stdin;
  stdout = saved_stdout;
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);

  Check(unflushed == 0, "output left unflushed at the end of the loop");
  Check(read_to == c.read_to, "reading stopped at the wrong place");
  Check(outcome.status == (c.rejected ? 2 : 0),
        c.rejected ? "a rejected size did not end with status 2"
                   : "the end of input did not end with status 0");
  Check(platform::ReleaseScope::pending() == 0, "a deferred release outlived the loop");
  outcome.out = ReadAll(out_fd);
  outcome.err = ReadAll(error_fd);

  handler = nullptr;
  request = nullptr;
  picture = nullptr;
  std::vector<uint8_t>().swap(pixels);
  std::vector<uint8_t>().swap(mask);
  reader = Reader{};
  return outcome;
}

}  // namespace orvane::fuzzing

// The filter writes its diagnostics straight to descriptor 2; this hands
// libFuzzer a descriptor of its own for its reports (-close_fd_mask=2), so
// that the harness may take descriptor 2 during each run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  orvane::fuzzing::report_fd = dup(STDERR_FILENO);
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
