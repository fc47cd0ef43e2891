// The built executable as a daemon, a client and a service tool: start-up, the screen-lock
// wait, the log set-up, the failing app and the service commands, with stand-in tools.
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/src/cli/daemon_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/sim_control.h"

namespace lumvik::test {
namespace {
namespace daemon_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests wait for this line before they signal or send anything, so that what follows reaches a
// daemon already in its wait for the unlock and not one still starting up.
constexpr const char* kLocked = "The screen is locked: waiting for it to be unlocked before finding windows.";

using lumvik::test::read_text;
using lumvik::test::write_text;

// Both processes get their environment from the fixture's `env`, so they ask for the same
// LUMVIK_MACH_SERVICE. Waiting for the first to be idle before starting the second settles who
// owns the name; started together, either could win.
TEST_F(DaemonTest, ASecondDaemonUnderTheSameNameStops) {
  SimControl control;
  ChildProcess first = daemon(control);
  wait_idle(control);
  const ProcessResult second = lumvik({"launch"});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err,
              HasSubstr("can not register a Mach port - maybe another Lumvik instance is already running?"));
  // The end of the output is compared, not just a part of it: the error has to be the last thing
  // written before the process exits.
  EXPECT_TRUE(second.err.ends_with("Error: Generic(\"another process already owns that service name\")\n"))
      << second.err;
  // The first keeps answering.
  const ProcessResult query = lumvik({"query", "active"});
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_THAT(query.out, HasSubstr("\"focused_window_id\":"));
  EXPECT_EQ(query.err, "");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait().status, 0);
}

// A daemon killed outright leaves its socket behind: the client finds nobody listening there
// and says that lumvik is not running, as it does when there is no socket at all.
TEST_F(DaemonTest, ClientCommandsAfterTheDaemonWasKilled) {
  SimControl control;
  ChildProcess killed = daemon(control);
  wait_idle(control);
  // SIGKILL cannot be caught, so the daemon gets no chance to clean up. The wait after it makes
  // sure the process is gone before a client looks for it.
  killed.signal(SIGKILL);
  (void)killed.wait();
  // One request that reads an answer and one that sends a command: both have to fail with the same
  // status and text, and with nothing on standard output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "active"}, std::vector<std::string>{"send-cmd", "window", "focus", "east"}}) {
    const ProcessResult answer = lumvik(args);
    EXPECT_EQ(answer.status, 1) << args[0];
    EXPECT_EQ(answer.out, "") << args[0];
    EXPECT_EQ(answer.err, "Error: Generic(\"lumvik is not running\")\n") << args[0];
  }
}

TEST_F(DaemonTest, SigtermWhileTheScreenIsLocked) {
  scenario("[session]\nscreen_locked = true\n");
  SimControl control;
  ChildProcess locked = daemon(control);
  ASSERT_TRUE(locked.wait_for_err(kLocked)) << locked.err();
  locked.signal(SIGTERM);
  const ProcessResult end = locked.wait();
  EXPECT_EQ(end.status, 0) << end.err;
  // Without the unlock line in the output, the exit must have come out of the locked wait itself
  // and not from a wait that ended first.
  EXPECT_THAT(end.err, Not(HasSubstr("The screen is unlocked.")));
  EXPECT_THAT(end.err, Not(HasSubstr("Error")));
}

TEST_F(DaemonTest, QuitWhileTheScreenIsLocked) {
  scenario("[session]\nscreen_locked = true\n");
  SimControl control;
  ChildProcess locked = daemon(control);
  ASSERT_TRUE(locked.wait_for_err(kLocked)) << locked.err();
  EXPECT_EQ(lumvik({"send-cmd", "quit"}).status, 0);
  const ProcessResult end = locked.wait();
  EXPECT_EQ(end.status, 0) << end.err;
  // A command that arrives while locked is logged as "ignoring event". The absence of that text
  // shows that quit is handled at once, unlike the window command in the next test.
  EXPECT_THAT(end.err, Not(HasSubstr("ignoring event")));
}

// The two requests fail differently: `send-cmd` still exits with 0, so its loss shows just in the
// daemon's log, while `state set` exits with 1 because its answer never comes.
TEST_F(DaemonTest, ACommandWhileTheScreenIsLockedIsDropped) {
  scenario("[session]\nscreen_locked = true\n");
  SimControl control;
  ChildProcess locked = daemon(control);
  ASSERT_TRUE(locked.wait_for_err(kLocked)) << locked.err();
  EXPECT_EQ(lumvik({"send-cmd", "window", "focus", "east"}).status, 0);
  ASSERT_TRUE(locked.wait_for_err("ignoring event while the screen is locked event=Command")) << locked.err();
  // A write whose request is dropped: the client learns the daemon let its answer go.
  const ProcessResult set = lumvik({"state", "set", "k", "1"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "Error: Generic(\"the peer has exited\")\n");
  // The answer is not checked here; the wait for the unlock line below proves that the change took
  // effect.
  control.request({{"op", "set_screen_locked"}, {"locked", false}});
  ASSERT_TRUE(locked.wait_for_err("The screen is unlocked.")) << locked.err();
  wait_idle(control);
  // Not replayed after the unlock.
  const ProcessResult get = lumvik({"state", "get", "k"});
  // Null means that `k` was never stored. Had the dropped `state set k 1` been kept and run after
  // the unlock, the value would be 1.
  EXPECT_EQ(get.out, "{\"value\":null}\n") << get.err;
  locked.signal(SIGTERM);
  EXPECT_EQ(locked.wait().status, 0);
}

TEST_F(DaemonTest, AnUntrustedDaemonWaitsInTheMenuBarAndStartsOnceTrusted) {
  // The fixture appends `[[display]]` after this text. In TOML a key belongs to the table header
  // above it, so a top-level key such as this one has to come first.
  scenario("trusted = false\n");
  SimControl control;
  ChildProcess waiting = daemon(control);
  ASSERT_TRUE(waiting.wait_for_err("Accessibility permission is required. Lumvik will remain in the menu bar and "
                                   "start automatically once access is granted."))
      << waiting.err();
  // A client's command is dropped, naming the pane, and not replayed later.
  EXPECT_EQ(lumvik({"send-cmd", "window", "focus", "east"}).status, 0);
  ASSERT_TRUE(waiting.wait_for_err("ignoring event while waiting for permission event=Command")) << waiting.err();
  EXPECT_THAT(waiting.err(), HasSubstr("pane=Accessibility"));
  control.request({{"op", "set_trusted"}, {"trusted", true}});
  // The waiting mode looks at the trust once a second and drops what comes before: a query
  // may be dropped until it has seen the trust.
  ProcessResult query;
  // `query` is declared outside the loop so that, if all ten attempts fail, the check below
  // reports the error of the last one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    wait_idle(control);
    query = lumvik({"query", "active"});
    if (query.status == 0) break;
  }
  EXPECT_EQ(query.status, 0) << query.err;
  waiting.signal(SIGTERM);
  const ProcessResult end = waiting.wait();
  EXPECT_EQ(end.status, 0) << end.err;
  // This is the text a daemon prints when its app cannot be built, so its absence shows that the
  // start after the trust was granted went through.
  EXPECT_THAT(end.err, Not(HasSubstr("Error launching")));
}

TEST_F(DaemonTest, SigtermOrQuitWhileWaitingForThePermissionEndWithZero) {
  // The quit command is what "Quit Lumvik" in the waiting menu sends.
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "quit" : "SIGTERM");
    scenario("trusted = false\n");
    // Each round has a control channel and a daemon of its own, but the service name stays the
    // same. The first daemon must therefore have ended, as `wait` ensures, before the second round
    // starts.
    SimControl control;
    ChildProcess waiting = daemon(control);
    ASSERT_TRUE(waiting.wait_for_err("permission is required")) << waiting.err();
    if (quit) {
      EXPECT_EQ(lumvik({"send-cmd", "quit"}).status, 0);
    } else {
      waiting.signal(SIGTERM);
    }
    const ProcessResult end = waiting.wait();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_THAT(end.err, Not(HasSubstr("Error")));
  }
}

// The setting makes the launch fail, after which the daemon stops its own service and exits. The
// exit status reports how the stopping went and not the failed launch: 0 here, and 1 once
// launchctl is missing.
TEST_F(DaemonTest, AnAppThatCannotBeBuiltStopsTheAgent) {
  scenario("space_management_mode = 0\n");
  const ProcessResult run = lumvik({});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Error launching Lumvik: "));
  EXPECT_THAT(run.err, HasSubstr(".\nStopping the service for now. You can restart it again with 'lumvik restart'.\n"));
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(launchctl_log(), fmt::format("print gui/{0}/io.lumvik.daemon\nkill SIGTERM gui/{0}/io.lumvik.daemon\n", uid));
  // Stopping that fails is the outcome.
  fs::remove(root / "tools/launchctl");
  const ProcessResult failing = lumvik({"launch"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_TRUE(failing.err.ends_with("Error: IO(\"Failed to check bootstrap for: io.lumvik.daemon: unable to run "
                                    "/bin/launchctl: No such file or directory\")\n"))
      << failing.err;
}

// The executable run with standard error on a terminal (in raw mode: lines end in "\n").
ProcessResult on_terminal(const Environment& env, const Environment& changes) {
  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  int device = -1;
  if (::openpty(&terminal, &device, nullptr, &raw, nullptr) != 0)
    throw std::system_error(errno, std::generic_category());
  Environment e = env;
  for (const auto& [k, v] : changes) e[k] = v;
  // The child writes to the device side. This process must close its own copy right after the
  // start: while a copy stays open, the reader below would block after the child's exit and the
  // join would never return.
  ChildProcess child(LUMVIK_EXECUTABLE, {}, e, {{STDERR_FILENO, device}});
  ::close(device);
  std::string shown;
  // Reading goes on beside the wait because a terminal buffers a limited amount: a child that
  // filled it would block in its write and never exit.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n = 0;
    // An interrupted read is tried again and adds nothing; end of file or another error ends the
    // loop.
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
    }
  });
  ProcessResult result = child.wait();
  reader.join();  // the terminal reads EIO once the child's side is closed
  ::close(terminal);
  // The child's standard error went to the terminal, so the text collected there takes its place
  // in the result. The move has to follow the join, since the thread writes to `shown` until then.
  result.err = std::move(shown);
  return result;
}

// A launch that fails gives a short run that logs at two levels and ends by itself, which lets one
// output show both the filter and the colour.
TEST_F(DaemonTest, TheLogFilterAndColour) {
  scenario("space_management_mode = 0\n");
  struct Case {
    const char* name;
    // Laid over the fixture's `env`, which sets NO_COLOR to "1". A case that needs it unset has to
    // say so with `std::nullopt`; leaving it out keeps the "1".
    Environment changes;
    bool terminal;
    // Whether the info line "stopping service..." is expected. A malformed filter behaves like an
    // unset one and lets it through; `warn` hides it.
    bool info;
    // Colour needs both a terminal and a NO_COLOR that is unset or empty.
    bool colour;
  };
  const std::vector<Case> cases = {
      {"unset", {}, false, true, false},
      {"warn", {{"LUMVIK_LOG", "warn"}}, false, false, false},
      {"malformed", {{"LUMVIK_LOG", "lumvik=loudly"}}, false, true, false},
      // Colour is for a terminal: a pipe or a log file gets none, whatever NO_COLOR says.
      {"NO_COLOR empty, a pipe", {{"NO_COLOR", ""}}, false, true, false},
      {"NO_COLOR unset, a pipe", {{"NO_COLOR", std::nullopt}}, false, true, false},
      {"NO_COLOR unset, a terminal", {{"NO_COLOR", std::nullopt}}, true, true, true},
      {"NO_COLOR empty, a terminal", {{"NO_COLOR", ""}}, true, true, true},
      {"NO_COLOR set, a terminal", {{"NO_COLOR", "1"}}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = c.terminal ? on_terminal(env, c.changes) : lumvik({}, c.changes);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("Error launching Lumvik"));
    EXPECT_EQ(run.err.find("stopping service...") != std::string::npos, c.info) << run.err;
    // Every ANSI colour sequence used here begins with these two characters, so finding none means
    // that the output is plain.
    EXPECT_EQ(run.err.find("\x1b[") != std::string::npos, c.colour) << run.err;
    // A line: timestamp, level, target, file and line, message.
    EXPECT_THAT(run.err, ::testing::ContainsRegex(c.colour ? "Z \x1b\\[31mERROR\x1b\\[0m \x1b\\[2mlumvik:\x1b\\[0m "
                                                           : "Z ERROR lumvik: src/daemon.cpp:[0-9]+: Error launching"));
  }
}

// The warning names the keys in an order that is not the file's: `border_color` is written first
// below, yet `padding_top` is expected first.
TEST_F(DaemonTest, DeprecatedKeysAreNamedBeforeServiceCommands) {
  write_text(root / "lumvik.toml", "[options]\nborder_color = \"#fff\"\npadding_top = 4\n");
  const Environment with_config{{"LUMVIK_CONFIG", (root / "lumvik.toml").string()}};
  const std::string warning = fmt::format(
      "detected deprecated [options] keys in `{}` while running a service command: padding_top, border_color. Please "
      "migrate to `[padding]`, `[swipe]`, and `[decorations.*]`.",
      (root / "lumvik.toml").string());
  const ProcessResult start = lumvik({"start"}, with_config);
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_THAT(start.err, HasSubstr(warning));
  EXPECT_THAT(start.err, HasSubstr("service started"));
  // The same file still holds the old keys, so this shows that `reinstall` does not look for them,
  // while `start` does.
  const ProcessResult reinstall = lumvik({"reinstall"}, with_config);
  EXPECT_EQ(reinstall.status, 0) << reinstall.err;
  EXPECT_THAT(reinstall.err, Not(HasSubstr("deprecated")));
  // A file that does not parse: one warning, and the command goes on.
  write_text(root / "lumvik.toml", "[options\n");
  const ProcessResult stop = lumvik({"stop"}, with_config);
  EXPECT_EQ(stop.status, 0) << stop.err;
  // The match stops after "Generic error: ", which leaves the wording of the parser's own message
  // free to change.
  EXPECT_THAT(stop.err, HasSubstr(fmt::format("could not inspect `{}` for deprecated options: Generic error: ",
                                              (root / "lumvik.toml").string())));
}

TEST_F(DaemonTest, ClientCommandsWithoutADaemon) {
  const ProcessResult focus = lumvik({"send-cmd", "window", "focus", "east"});
  EXPECT_EQ(focus.status, 1);
  EXPECT_EQ(focus.out, "");
  EXPECT_EQ(focus.err, "Error: Generic(\"lumvik is not running\")\n");
  // No daemon runs here, yet the error must not say so: an unknown command is refused before the
  // client looks for a daemon.
  const ProcessResult bad = lumvik({"send-cmd", "window", "frobnicate"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, Not(HasSubstr("not running")));
  const ProcessResult json = lumvik({"state", "set", "k", "abc"});
  EXPECT_EQ(json.status, 1);
  // The value is likewise checked first. The message is printed as a quoted string, so the quotes
  // around `abc` appear in the output with backslashes.
  EXPECT_THAT(json.err, HasSubstr("Error: InvalidInput(\"\\\"abc\\\" is not JSON: "));
}

}  // namespace daemon_test
}  // namespace
}  // namespace lumvik::test
