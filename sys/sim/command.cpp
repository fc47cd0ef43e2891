// Programs the daemon and the tool commands run: scripted outcomes, the program's own
// executable, or stand-ins from the folder LUMVIK_SIM_TOOLS names, which really run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "journal.h"
#include "model.h"
#include "sys/command.h"

extern char** environ;

namespace sys::sim {

// The empty argument list is a prefix of every call, so this script answers whatever no longer
// prefix matches.
void script_command(std::string program, CommandScript script) { script_command(std::move(program), {}, std::move(script)); }
void script_command(std::string program, std::vector<std::string> first_arguments, CommandScript script) {
  with_model([&](Model& m) {
    // A second script for the same program and prefix replaces the first. The comparison must come
    // before the push, which moves both strings and arguments away.
    std::erase_if(m.sources.command_scripts,
                  [&](const auto& s) { return s.program == program && s.first_arguments == first_arguments; });
    m.sources.command_scripts.push_back({std::move(program), std::move(first_arguments), std::move(script)});
  });
}
std::vector<CommandRun> commands_run() {
  return with_model([](Model& m) { return m.sources.commands; });
}

namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor doesn't close the descriptor that now belongs
  // here.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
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

std::expected<Pipe, int> make_pipe() {
  std::array<int, 2> ends{};
  // Close-on-exec keeps these ends out of programs started meanwhile; a stray copy of a write end
  // would hold back the end of file that drain waits for.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// The stand-in for `program` in the LUMVIK_SIM_TOOLS folder, by base name.
std::expected<std::string, int> stand_in(const std::string& program) {
  const char* folder = std::getenv("LUMVIK_SIM_TOOLS");
  if (folder == nullptr || *folder == 0) return std::unexpected(ENOENT);
  // Only the last path component counts: /usr/bin/tool becomes tool inside the folder. A name
  // ending in a slash has none and gives ENOENT.
  const auto name = std::filesystem::path(program).filename();
  if (name.empty()) return std::unexpected(ENOENT);
  std::string path = (std::filesystem::path(folder) / name).string();
  if (::access(path.c_str(), X_OK) != 0) return std::unexpected(errno);
  return path;
}

// The running program's own image: what `program` names when it is this executable, found by
// the file itself rather than by its name, so that no other program can pass for it.
constexpr const char* kOwnImage = "/proc/self/exe";
bool names_own_executable(const std::string& program) {
  std::error_code error;
  // The error_code overload yields false for a missing file instead of throwing. A bare name is
  // looked up in the current directory, not along PATH.
  return !program.empty() && std::filesystem::equivalent(program, kOwnImage, error) && !error;
}

// The name and environment of a program started here. The program's own executable does not
// inherit the simulated desktop's control channel and picture: it would serve and draw them too.
class Environment {
 public:
  // The entries point into environ's own strings rather than copies, so the environment must not
  // be changed while this object is in use.
  explicit Environment(bool own_executable, std::string name) : name_(std::move(name)) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (own_executable && (entry.starts_with("LUMVIK_SIM_CONTROL=") || entry.starts_with("LUMVIK_SIM_SVG=")))
        continue;
      entries_.push_back(*e);
    }
    entries_.push_back(nullptr);
  }
  char** get() { return entries_.data(); }
  // What the program is called: the name it was asked for by.
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<char*> entries_;
};

// The pointers borrow from name and arguments, which must outlive the result. The casts only
// satisfy the exec signature, which doesn't write to the strings. The closing null marks the end
// of the list.
std::vector<char*> argv_of(const std::string& name, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// wait_for asks only for ended children, so one that wasn't killed by a signal has exited. A
// program calling exit(3) gives status 3; one killed by signal 9 gives signal 9 and leaves status
// at its default.
CommandResult from_wait_status(int status) {
  CommandResult result;
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is retried; giving up would lose the status and leave the child
    // unreaped.
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

// Reads both pipes to their ends.
void drain(Fd& out, Fd& err, CommandResult& result) {
  std::array<char, 4096> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    // Both pipes are watched at once, because a program blocked on a full error pipe would never
    // finish its output. A closed Fd holds -1, which poll skips with revents 0.
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      Fd& fd = i == 0 ? out : err;
      std::string& into = i == 0 ? result.standard_output : result.standard_error;
      // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
      // returning 0 is what closes the pipe and ends the loop.
      if (fd.get() < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

// Spawn attributes that undo what this process set for itself: the blocked signals and the
// ignored SIGPIPE.
struct SpawnAttributes {
  posix_spawnattr_t attr{};
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags posix_spawn ignores the mask and the defaults set above. Both matter
    // since blocked and ignored signals survive an exec.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

std::expected<CommandResult, int> spawn_waited(const std::string& path, const std::vector<std::string>& arguments,
                                               CommandOutput output, Environment& environment) {
  FileActions files;
  SpawnAttributes attributes;
  Pipe out;
  Pipe err;
  // A program that reads its input gets an immediate end of file rather than waiting on this
  // process's terminal.
  if (output != CommandOutput::inherit) {
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output == CommandOutput::discard) {
    posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (output == CommandOutput::capture) {
    auto o = make_pipe();
    auto e = make_pipe();
    if (!o) return std::unexpected(o.error());
    if (!e) return std::unexpected(e.error());
    out = std::move(*o);
    err = std::move(*e);
    // The copy made by dup2 loses close-on-exec, so descriptors 1 and 2 stay open in the program
    // while the original ends close.
    posix_spawn_file_actions_adddup2(&files.actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&files.actions, err.write.get(), 2);
  }
  auto argv = argv_of(environment.name(), arguments);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and needn't set errno.
  if (const int failed =
          posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attr, argv.data(), environment.get())) {
    return std::unexpected(failed);
  }
  CommandResult captured;
  if (output == CommandOutput::capture) {
    // The parent's write ends must go before draining: while they are open, the pipes never reach
    // their end and drain would block forever.
    out.write.reset();
    err.write.reset();
    // Draining comes before the wait, since a program that writes more than a pipe holds can't
    // exit until someone reads it.
    drain(out.read, err.read, captured);
  }
  const auto status = wait_for(pid);
  if (!status) return std::unexpected(status.error());
  CommandResult result = from_wait_status(*status);
  result.standard_output = std::move(captured.standard_output);
  result.standard_error = std::move(captured.standard_error);
  return result;
}

// Started through an intermediate process that ends at once, so the program is nobody's child
// to wait for.
std::expected<CommandResult, int> spawn_detached(const std::string& path, const std::vector<std::string>& arguments,
                                                 CommandOutput output, Environment& environment) {
  // Built before the fork because the child of a threaded process may make only async-signal-safe
  // calls, which excludes allocating.
  auto argv = argv_of(environment.name(), arguments);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno);
  if (child == 0) {
    ::setsid();
    // The intermediate leaves with _exit, which doesn't flush stdio buffers copied from the parent
    // or run its exit handlers.
    if (::fork() != 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // Capture is treated like discard here, as nobody stays to read a pipe.
    if (output != CommandOutput::inherit) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
    }
    ::execve(path.c_str(), argv.data(), environment.get());
    ::_exit(127);
  }
  // This reaps the intermediate only, so the default result returned below says nothing about how
  // the program itself fares.
  const auto status = wait_for(child);
  if (!status) return std::unexpected(status.error());
  return CommandResult{};
}

std::string_view output_word(CommandOutput output) {
  switch (output) {
    case CommandOutput::discard: return "discard";
    case CommandOutput::capture: return "capture";
    case CommandOutput::inherit: return "inherit";
  }
  return "capture";
}

}  // namespace
}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

std::string CommandResult::status_text() const {
  return signal ? fmt::format("signal: {}", *signal) : fmt::format("exit status: {}", status);
}

std::expected<CommandResult, int> run_command(const std::string& program, const std::vector<std::string>& arguments) {
  return run_command(program, arguments, CommandOptions{});
}

std::expected<CommandResult, int> run_command(const std::string& program, const std::vector<std::string>& arguments,
                                              CommandOptions options) {
  ensure_initialized();
  std::string how(output_word(options.output));
  if (options.detach) how += " detached";
  const auto script = with_model([&](Model& m) -> std::optional<CommandScript> {
    // Recorded before any lookup, so commands_run also lists calls that fail to start.
    m.sources.commands.push_back(CommandRun{program, arguments, how});
    const SourcesState::ScriptedCommand* best = nullptr;
    for (const auto& s : m.sources.command_scripts) {
      // The size test must come first: it keeps std::equal from reading past the end of arguments.
      const bool matches = s.program == program && s.first_arguments.size() <= arguments.size() &&
                           std::equal(s.first_arguments.begin(), s.first_arguments.end(), arguments.begin());
      // The longest matching prefix wins. With scripts for {} and {"list"}, a call with {"list",
      // "-a"} takes the second and one with {"show"} the first. Ties can't occur, as
      // script_command replaces equal prefixes.
      if (matches && (best == nullptr || s.first_arguments.size() > best->first_arguments.size())) best = &s;
    }
    if (best == nullptr) return std::nullopt;
    // Returned as a copy, because best points into a vector that a later script_command may
    // change.
    return best->script;
  });
  std::string args;
  // The joined text serves only the journal; a real program receives the arguments separately, so
  // spaces within one don't split it.
  for (const auto& a : arguments) args += (args.empty() ? "" : " ") + a;
  const std::string call = fmt::format("{} {}", program, args);
  if (script) {
    if (script->start_error) {
      journal_record("run_command", call, fmt::format("errno {}", *script->start_error));
      return std::unexpected(*script->start_error);
    }
    CommandResult result{script->status, script->signal, script->standard_output, script->standard_error};
    journal_record("run_command", call, result.status_text());
    // A detached call gives the same default result as spawn_detached, though the journal has the
    // scripted status.
    if (options.detach) return CommandResult{};
    if (options.output != CommandOutput::capture) {
      result.standard_output.clear();
      result.standard_error.clear();
    }
    return result;
  }
  // The program itself (the restart runs it), else a stand-in for a system tool.
  const bool own = names_own_executable(program);
  const auto path = own ? std::expected<std::string, int>(kOwnImage) : stand_in(program);
  if (!path) {
    journal_record("run_command", call, fmt::format("errno {}", path.error()));
    return std::unexpected(path.error());
  }
  Environment environment(own, own ? program : *path);
  return options.detach ? spawn_detached(*path, arguments, options.output, environment)
                        : spawn_waited(*path, arguments, options.output, environment);
}

}  // namespace sys
