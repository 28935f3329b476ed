/*
 * Runs a program with its standard streams connected to the test, and packs and unpacks the byte
 * messages exchanged with it. RunChild goes through a whole run: it starts a Child, feeds its
 * input from a second thread or a temporary file, drains both outputs to their end and then waits
 * for the exit status. Standard output comes either from a pipe that process_ owns or from one
 * made here, in which case out_ holds its read end, and CloseOut closes whichever is in use.
 */
#include "tests/orvane/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane::testing {
namespace {

// Writes all of `bytes` to `fd`; stops quietly when the reader has gone.
void WriteAll(int fd, const std::string& bytes) { host::WriteAll(fd, bytes.data(), bytes.size()); }

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reads both output streams until both end; the descriptors stay open.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  char chunk[1 << 16];
  // A finished stream gets descriptor -1, which poll skips. Both are watched at once because a
  // child blocked on one full pipe would never end the other.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof(chunk));
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
      }
    }
  }
}

}  // namespace

bool Child::Start(const std::string& path, const std::vector<std::string>& argv, int stdin_fd,
                  std::string* error) {
  return Start(path, argv, Launch{.stdin_fd = stdin_fd}, error);
}

bool Child::Start(const std::string& path, const std::vector<std::string>& argv,
                  const Launch& launch, std::string* error) {
  using Stream = host::Subprocess::Stream;
  host::Subprocess::Options options = {.in = launch.stdin_fd < 0 ? Stream::kPipe : Stream::kInherit,
                                       .out = Stream::kPipe,
                                       .err = Stream::kPipe,
                                       .in_fd = launch.stdin_fd,
                                       .pipe_bytes = launch.pipe_bytes};
  // A stdout with flags of the test's choosing is a pipe the test makes itself.
  int out_pipe[2] = {-1, -1};
  if (launch.nonblocking_out || launch.keep_out_writer) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return false;
    }
    if (launch.pipe_bytes > 0) fcntl(out_pipe[1], F_SETPIPE_SZ, launch.pipe_bytes);
    if (launch.nonblocking_out) {
      // The flag belongs to the write end, which the child shares; the test's read end keeps
      // blocking.
      fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
    }
    options.out = Stream::kInherit;
    options.out_fd = out_pipe[1];
  }
  // The limit is set by prlimit(1), which then becomes the child.
  std::string program = path;
  std::vector<std::string> args = argv;
  if (launch.address_space > 0) {
    program = "/usr/bin/prlimit";
    args = {"prlimit", "--as=" + std::to_string(launch.address_space), "--", path};
    // The path takes the place of argv[0], so argv must not be empty. With argv {"x", "-v"} and a
    // limit of 1000000 the command is prlimit --as=1000000 -- path -v.
    args.insert(args.end(), argv.begin() + 1, argv.end());
  }
  const bool started = process_.Start(program, args, options, error);
  out_ = out_pipe[0];
  // While a write end stays open here, reading gives no end of file even after the child exits.
  // Otherwise this copy is closed so that the child's exit can end the stream.
  if (launch.keep_out_writer) {
    out_writer_ = out_pipe[1];
  } else {
    CloseFd(&out_pipe[1]);
  }
  return started;
}

Child::~Child() {
  CloseOut();
  CloseFd(&out_writer_);
}

void Child::CloseOut() {
  if (out_ >= 0) {
    CloseFd(&out_);
  } else {
    process_.CloseOutput();
  }
}

// The patience applies to each wait, not to the whole call. On false, bytes holds what had
// arrived; reads never go past count, so later output stays in the pipe.
bool Child::ReadOut(size_t count, std::chrono::milliseconds patience, std::string* bytes) {
  bytes->clear();
  char chunk[1 << 16];
  while (bytes->size() < count) {
    pollfd p = {out(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    const ssize_t n = read(out(), chunk, std::min(sizeof(chunk), count - bytes->size()));
    if (n <= 0) return false;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

ChildResult RunChild(const std::string& path, const std::vector<std::string>& argv,
                     const Feed& feed, const Launch& launch) {
  ChildResult result;
  int input_file = -1;
  if (feed.from_file) {
    char name[] = "/tmp/orvane-input-XXXXXX";
    input_file = mkostemp(name, O_CLOEXEC);
    // The file loses its name at once but lives on while its descriptor is open, so nothing is
    // left behind.
    unlink(name);
    for (const std::string& piece : feed.pieces) WriteAll(input_file, piece);
    lseek(input_file, 0, SEEK_SET);
  }
  Child child;
  Launch with_input = launch;
  if (input_file >= 0) with_input.stdin_fd = input_file;
  if (!child.Start(path, argv, with_input, &result.err)) {
    CloseFd(&input_file);
    return result;
  }
  if (feed.close_output_first) child.CloseOut();
  std::thread writer;
  if (!feed.from_file) {
    // Input is written beside the draining: with one thread, a child blocked on a full output pipe
    // would stop reading and both sides would wait forever. The captured references hold because
    // the thread is joined before the return.
    writer = std::thread([&feed, &child] {
      for (size_t i = 0; i < feed.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(feed.pause);
        WriteAll(child.in(), feed.pieces[i]);
      }
      child.CloseIn();
    });
  }
  Drain(child.out(), child.err(), &result.out, &result.err);
  if (writer.joinable()) writer.join();
  result.exit_status = child.Wait();
  if (feed.from_file) {
    // The child inherits this descriptor and shares its file offset, so the position now tells how
    // many bytes it consumed.
    result.input_read = lseek(input_file, 0, SEEK_CUR);
    CloseFd(&input_file);
  }
  return result;
}

std::string Request(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  std::string bytes(reinterpret_cast<const char*>(&width), 4);
  bytes.append(reinterpret_cast<const char*>(&height), 4);
  bytes.append(rgba.begin(), rgba.end());
  return bytes;
}

// Appends to answers without clearing them; on false, the whole answers before the broken one
// remain. A 2 by 3 answer takes 8 + 6 = 14 bytes, and empty output is a success with no answers.
bool ParseAnswers(const std::string& out, std::vector<Answer>* answers) {
  size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 8) return false;
    Answer answer;
    std::memcpy(&answer.width, out.data() + at, 4);
    std::memcpy(&answer.height, out.data() + at + 4, 4);
    at += 8;
    // Widened first, since 65536 * 65536 would wrap to 0 in 32 bits.
    const size_t length = size_t{answer.width} * answer.height;
    if (out.size() - at < length) return false;
    answer.mask.assign(out.begin() + static_cast<ptrdiff_t>(at),
                       out.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
    answers->push_back(std::move(answer));
  }
  return true;
}

}  // namespace orvane::testing
