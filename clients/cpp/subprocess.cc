/*
 * Runs one child process with posix_spawnp and moves bytes over its standard streams. Start makes
 * the pipes, gives the child its ends and keeps the host's ends in in_, out_ and err_, where -1
 * means not open; pid_ is -1 while there is no child to reap. WriteAll and ReadExactly hide
 * partial transfers and interrupted calls. Wait closes the host's ends before it reaps, so output
 * that is still wanted has to be read first.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace orvane::host {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A pipe may take only part of a large write: if 65536 of 100000 bytes go first, the next round
  // starts at offset 65536 and asks for 34464.
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of stream; bytes read before it stay in data although the result is false.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Subprocess::~Subprocess() {
  // Terminate reads out_ to its end, so it has to run before Wait closes that descriptor.
  if (pid_ >= 0) Terminate();
  Wait();
}

bool Subprocess::Start(const std::string& program, const std::vector<std::string>& argv,
                       const Options& options, std::string* error) {
  if (pid_ >= 0) {
    *error = program + " has been started already";
    return false;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // pipes[stream] = {read end, write end}; the child gets one, the host the other.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stream streams[3] = {options.in, options.out, options.err};
  for (int i = 0; i < 3; ++i) {
    // Close-on-exec keeps the host's ends out of the child, which would otherwise hold its own
    // stdin pipe open for writing and never see its end. The copies dup2 makes on 0, 1 and 2 do
    // not carry the flag.
    if (streams[i] == Stream::kPipe && pipe2(pipes[i], O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      for (auto& ends : pipes) {
        CloseFd(&ends[0]);
        CloseFd(&ends[1]);
      }
      return false;
    }
  }
  if (options.pipe_bytes > 0) {
    for (const auto& ends : pipes) {
      if (ends[1] >= 0) fcntl(ends[1], F_SETPIPE_SZ, options.pipe_bytes);
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int child_in = options.in == Stream::kPipe ? pipes[0][0] : options.in_fd;
  if (child_in >= 0) posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
  const int child_out = options.out == Stream::kPipe ? pipes[1][1] : options.out_fd;
  if (child_out >= 0) posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO);
  if (options.err == Stream::kPipe) {
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the SIG_IGN set above would otherwise pass to
  // the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned =
      posix_spawnp(&pid_, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the host held a write end of the child's output, reading that pipe would never reach its
  // end.
  CloseFd(&pipes[0][0]);
  CloseFd(&pipes[1][1]);
  CloseFd(&pipes[2][1]);
  in_ = pipes[0][1];
  out_ = pipes[1][0];
  err_ = pipes[2][0];
  // posix_spawnp returns the error number itself, hence strerror(spawned) and not errno.
  if (spawned != 0) {
    pid_ = -1;
    CloseFd(&in_);
    CloseFd(&out_);
    CloseFd(&err_);
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

std::string Subprocess::ReadToEnd() {
  std::string text;
  ReadUntilEnd(&text);
  return text;
}

void Subprocess::ReadUntilEnd(std::string* text) {
  if (out_ < 0) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (text != nullptr) text->append(buffer, static_cast<size_t>(n));
  }
}

void Subprocess::CloseInput() { CloseFd(&in_); }
void Subprocess::CloseOutput() { CloseFd(&out_); }
void Subprocess::CloseError() { CloseFd(&err_); }

void Subprocess::Terminate() {
  if (pid_ >= 0) kill(pid_, SIGTERM);
  // Reading on spares the child failed writes (and their messages) while it
  // winds down.
  ReadUntilEnd(nullptr);
}

int Subprocess::Wait() {
  CloseFd(&in_);
  CloseFd(&out_);
  CloseFd(&err_);
  if (pid_ < 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child that exits with 2 gives 2; one killed by a signal, such as SIGTERM, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::host
