#include "tests/orvane/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::testing {
namespace {

// Writes all of `bytes` to `fd`; stops quietly when the reader has gone.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return;
    done += static_cast<size_t>(n);
  }
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reads both output streams until both end; the descriptors stay open.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  char chunk[1 << 16];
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
  std::signal(SIGPIPE, SIG_IGN);
  int in[2] = {launch.stdin_fd, -1};
  int out[2];
  int err[2];
  if (launch.stdin_fd < 0) pipe2(in, O_CLOEXEC);
  pipe2(out, O_CLOEXEC);
  pipe2(err, O_CLOEXEC);
  if (launch.pipe_bytes > 0) {
    if (launch.stdin_fd < 0) fcntl(in[1], F_SETPIPE_SZ, launch.pipe_bytes);
    fcntl(out[1], F_SETPIPE_SZ, launch.pipe_bytes);
  }
  if (launch.nonblocking_out) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int spawned = 0;
  if (launch.address_space == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  } else {
    // posix_spawn cannot set a limit for the child alone: fork, then only
    // calls that are safe between fork and exec.
    pid_ = fork();
    if (pid_ == 0) {
      const rlimit limit = {launch.address_space, launch.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0 || dup2(in[0], STDIN_FILENO) < 0 ||
          dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) {
        _exit(127);
      }
      execve(path.c_str(), args.data(), environ);
      _exit(127);
    }
    if (pid_ < 0) spawned = errno;
  }
  if (launch.stdin_fd < 0) close(in[0]);
  if (launch.keep_out_writer) {
    out_writer_ = out[1];
  } else {
    close(out[1]);
  }
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + path + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

Child::~Child() {
  CloseIn();
  CloseOut();
  CloseFd(&out_writer_);
  CloseFd(&err_);
  Wait();
}

void Child::CloseIn() { CloseFd(&in_); }
void Child::CloseOut() { CloseFd(&out_); }

bool Child::ReadOut(size_t count, std::chrono::milliseconds patience, std::string* bytes) {
  bytes->clear();
  char chunk[1 << 16];
  while (bytes->size() < count) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) != 1) return false;
    const ssize_t n = read(out_, chunk, std::min(sizeof(chunk), count - bytes->size()));
    if (n <= 0) return false;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

int Child::Wait() {
  if (pid_ < 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildResult RunChild(const std::string& path, const std::vector<std::string>& argv,
                     const Feed& feed, const Launch& launch) {
  ChildResult result;
  int input_file = -1;
  if (feed.from_file) {
    char name[] = "/tmp/orvane-input-XXXXXX";
    input_file = mkostemp(name, O_CLOEXEC);
    unlink(name);
    for (const std::string& piece : feed.pieces) WriteAll(input_file, piece);
    lseek(input_file, 0, SEEK_SET);
  }
  Child child;
  Launch with_input = launch;
  if (feed.from_file) with_input.stdin_fd = input_file;
  if (!child.Start(path, argv, with_input, &result.err)) {
    CloseFd(&input_file);
    return result;
  }
  if (feed.close_output_first) child.CloseOut();
  std::thread writer;
  if (!feed.from_file) {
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

bool ParseAnswers(const std::string& out, std::vector<Answer>* answers) {
  size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 8) return false;
    Answer answer;
    std::memcpy(&answer.width, out.data() + at, 4);
    std::memcpy(&answer.height, out.data() + at + 4, 4);
    at += 8;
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
