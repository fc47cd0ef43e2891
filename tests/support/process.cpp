/*
 * Starts a program with posix_spawn, its standard streams on pipes, and collects what it prints
 * and how it ended. spawn() sets up pipes, arguments and environment for both run_process(), which
 * waits at once, and ChildProcess, which keeps the process number and two read ends between calls.
 * Both drain the output to its end before reaping, as a program blocked on a full pipe would not
 * exit.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <string_view>
#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace lumvik::test {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec keeps these numbers out of spawned programs; the copies made with dup2 in the
  // child lose the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe2");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() {
    if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) fail(error, "posix_spawn");
  }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void dup2(int from, int to) {
    if (const int error = ::posix_spawn_file_actions_adddup2(&actions_, from, to); error != 0)
      fail(error, "posix_spawn");
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their end.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> polled{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open = 2;
  while (open > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail(errno, "poll");
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so an ended stream no longer wakes the loop. Closing is
        // left to the Fd. A read error other than EINTR counts as the end.
        polled[i].fd = -1;
        --open;
      }
    }
  }
}

// The test's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(const Environment& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Changed names are left out here with or without a value, so a set variable comes once, from
    // the loop below, and an unset one not at all.
    if (!changes.contains(name)) out.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is what argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int decoded_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  return decoded_status(status);
}

struct Spawned {
  pid_t pid = -1;
  Fd out;
  Fd err;
  Fd in;
};

Spawned spawn(const std::string& program, const std::vector<std::string>& args, const Environment& env,
              const std::map<int, int>& descriptors = {}) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Pipe in = make_pipe();
  FileActions actions;
  actions.dup2(in.read.get(), STDIN_FILENO);
  actions.dup2(out.write.get(), STDOUT_FILENO);
  actions.dup2(err.write.get(), STDERR_FILENO);
  // Added after the standard streams because the actions run in order: an entry for 2 replaces the
  // pipe put there just before.
  for (const auto& [child, parent] : descriptors) actions.dup2(parent, child);

  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  auto argv = pointers(strings);
  std::vector<std::string> env_strings = environment_with(env);
  auto envp = pointers(env_strings);

  Spawned spawned;
  if (const int error = ::posix_spawn(&spawned.pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
      error != 0) {
    fail(error, "posix_spawn");
  }
  // Only the test's ends move out. The child's ends close on return; while they were open here,
  // reads would not see the end after the program exits.
  spawned.out = std::move(out.read);
  spawned.err = std::move(err.read);
  spawned.in = std::move(in.write);
  return spawned;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
  return run_process(program, args, {});
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                          std::string_view input) {
  Spawned child = spawn(program, args, env);
  if (!input.empty()) (void)!::write(child.in.get(), input.data(), input.size());
  // Gives the program the end of its input; one that reads to the end would otherwise not finish,
  // nor would drain().
  child.in.reset();
  ProcessResult result;
  drain(child.out, child.err, result.out, result.err);
  result.status = reap(child.pid);
  return result;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                           const std::map<int, int>& descriptors) {
  Spawned child = spawn(program, args, env, descriptors);
  // The write end of standard input is not kept: it closes with `child`, so the program finds its
  // input at an end.
  pid_ = child.pid;
  out_fd_ = child.out.release();
  err_fd_ = child.err.release();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
  // Once wait() has set status_ the process is reaped and its number may belong to another, so it
  // must not be killed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void ChildProcess::signal(int number) const { ::kill(pid_, number); }

bool ChildProcess::wait_for_err(std::string_view text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The text is looked for before the limit and the closed stream are checked, so text in the last
  // piece read still counts, as does text split over two reads.
  while (err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || err_fd_ < 0) return false;
    pollfd polled{err_fd_, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n > 0) {
      err_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(std::exchange(err_fd_, -1));
    }
  }
  return true;
}

ProcessResult ChildProcess::wait() {
  Fd out(std::exchange(out_fd_, -1));
  Fd err(std::exchange(err_fd_, -1));
  ProcessResult result;
  result.out = std::move(out_);
  result.err = std::move(err_);
  if (out.get() >= 0 && err.get() >= 0) {
    drain(out, err, result.out, result.err);
  } else if (out.get() >= 0) {
    std::string ignored;
    // drain() counts two streams down and would wait for ever on one that is -1; /dev/null ends at
    // its first read.
    Fd none(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    drain(out, none, result.out, ignored);
  }
  status_ = reap(pid_);
  result.status = *status_;
  return result;
}

}  // namespace lumvik::test
