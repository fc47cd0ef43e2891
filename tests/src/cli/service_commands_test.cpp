// The service and launcher commands of the built executable on the stand-in tools shipped
// with the simulated desktop, as `scripts/run` has them: the agent is loaded and its daemon
// really started and stopped, the launcher bundle is signed, a half-made bundle is cleared,
// and a tool that cannot be started is named in the error.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/cli/daemon_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#ifndef LUMVIK_SIM_TOOLS_DIR
#error "LUMVIK_SIM_TOOLS_DIR must name the folder of the shipped stand-ins"
#endif

namespace lumvik::test {
namespace {
namespace service_commands_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The daemon's test folders with the shipped stand-ins on LUMVIK_SIM_TOOLS.
class ShippedTools : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    env["LUMVIK_SIM_TOOLS"] = LUMVIK_SIM_TOOLS_DIR;
    env["LUMVIK_SIM_DIR"] = (root / "sim").string();
    scenario("");
  }
  void TearDown() override {
    // Whatever happened, no daemon outlives the test.
    if (const pid_t pid = agent_pid(); pid > 0) ::kill(pid, SIGKILL);
    DaemonTest::TearDown();
  }
  // The launch agent's pid as the stand-in launchd reports it while its program runs, else 0.
  pid_t agent_pid() const {
    const ProcessResult print = run_process(fs::path(LUMVIK_SIM_TOOLS_DIR) / "launchctl",
                                            {"print", fmt::format("gui/{}/io.lumvik.daemon", ::getuid())}, env);
    const auto at = print.out.find("pid = ");
    return print.status == 0 && at != std::string::npos ? std::atoi(print.out.c_str() + at + 6) : 0;
  }
  fs::path applications() const { return root / "home/Applications"; }
  // Whether the process runs (one that ended and waits to be reaped does not count).
  static bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  }
};

TEST_F(ShippedTools, StartRunsTheDaemonUnderTheAgentAndStopEndsIt) {
  const ProcessResult start = lumvik({"start"});
  ASSERT_EQ(start.status, 0) << start.err;
  EXPECT_THAT(start.err, HasSubstr("installed launch agent to"));
  EXPECT_THAT(start.err, HasSubstr("service started"));
  const pid_t daemon = agent_pid();
  ASSERT_GT(daemon, 0) << "the agent's program runs";
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", daemon)), fs::canonical(LUMVIK_EXECUTABLE));

  // Started again while it runs: kickstart leaves it alone.
  const ProcessResult again = lumvik({"start"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(agent_pid(), daemon);

  const ProcessResult stop = lumvik({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_THAT(stop.err, HasSubstr("service stopped"));
  EXPECT_EQ(agent_pid(), 0);
  const std::string tools = read_text(root / "sim/tools.log");
  EXPECT_THAT(tools, HasSubstr("launchctl bootstrap gui/"));
  EXPECT_THAT(tools, HasSubstr("launchctl kickstart gui/"));
  EXPECT_THAT(tools, HasSubstr("launchctl bootout gui/"));

  // Stopped while not loaded: SIGTERM is sent and its failure ignored.
  const ProcessResult idle = lumvik({"stop"});
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_THAT(read_text(root / "sim/tools.log"), HasSubstr("launchctl kill SIGTERM gui/"));
}

// The daemon's restart command runs the executable's `restart`, which stops the agent's
// daemon and starts a new one through the stand-in launchd. Both daemons run on the real
// clock of their own processes: the test waits for what they do, bounded in real time.
TEST_F(ShippedTools, TheRestartCommandRestartsTheAgentsDaemon) {
  const auto answers = [&] { return lumvik({"query", "active"}).status == 0; };
  const auto within = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  };
  ASSERT_EQ(lumvik({"start"}).status, 0);
  const pid_t first = agent_pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(within(answers)) << "the first daemon serves";

  const ProcessResult sent = lumvik({"send-cmd", "restart"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  pid_t second = 0;
  ASSERT_TRUE(within([&] {
    second = agent_pid();
    return second > 0 && second != first;
  })) << "a new daemon runs under the agent";
  EXPECT_TRUE(within(answers)) << "the new daemon serves";
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", second)), fs::canonical(LUMVIK_EXECUTABLE));
  EXPECT_TRUE(within([&] { return !alive(first); })) << "the first daemon ended";
  const std::string tools = read_text(root / "sim/tools.log");
  EXPECT_THAT(tools, HasSubstr("launchctl bootout gui/"));
  std::size_t bootstraps = 0;
  for (auto at = tools.find("launchctl bootstrap gui/"); at != std::string::npos;
       at = tools.find("launchctl bootstrap gui/", at + 1)) {
    ++bootstraps;
  }
  EXPECT_EQ(bootstraps, 2u) << tools;
}

TEST_F(ShippedTools, AnAppThatCannotBeBuiltStopsTheAgentThroughTheStandIn) {
  scenario("space_management_mode = 0\n");
  const ProcessResult run = lumvik({"launch"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Error launching Lumvik: "));
  EXPECT_THAT(run.err, HasSubstr("service stopped"));
  EXPECT_THAT(run.err, Not(HasSubstr("Error: IO")));
}

TEST_F(ShippedTools, TheLauncherBundleIsSignedAndAHalfMadeOneIsCleared) {
  const ProcessResult install = lumvik({"install-app"});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_TRUE(fs::is_regular_file(applications() / "Lumvik.app/Contents/_CodeSignature/CodeResources"));
  EXPECT_FALSE(fs::exists(applications() / ".Lumvik.app.new"));
  EXPECT_EQ(lumvik({"uninstall-app"}).status, 0);
  EXPECT_FALSE(fs::exists(applications() / "Lumvik.app"));

  // Someone else's bundle: install-app signs its staging bundle, then refuses and leaves it.
  write_text(applications() / "Lumvik.app/Contents/Info.plist", "<plist/>\n");
  const ProcessResult refused = lumvik({"install-app"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("refusing to replace application not owned by Lumvik"));
  ASSERT_TRUE(fs::exists(applications() / ".Lumvik.app.new"));
  const ProcessResult uninstall = lumvik({"uninstall-app"});
  EXPECT_EQ(uninstall.status, 1) << "the foreign bundle stays";
  EXPECT_THAT(uninstall.err, HasSubstr("removed unfinished app launcher at"));
  EXPECT_FALSE(fs::exists(applications() / ".Lumvik.app.new"));
  EXPECT_TRUE(fs::exists(applications() / "Lumvik.app/Contents/Info.plist"));
}

TEST_F(ShippedTools, AToolThatCannotBeStartedIsNamed) {
  const Environment none{{"LUMVIK_SIM_TOOLS", (root / "no-tools").string()}};
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"stop", "Error: IO(\"Failed to check bootstrap for: io.lumvik.daemon: unable to run /bin/launchctl: No such "
               "file or directory\")"},
      {"start", "Error: IO(\"unable to run /bin/launchctl: No such file or directory\")"},
      {"install-app", "Error: IO(\"unable to run /usr/bin/codesign: No such file or directory\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ProcessResult run = lumvik({c.command}, none);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.error));
  }
}

}  // namespace service_commands_test
}  // namespace
}  // namespace lumvik::test
