// The stand-ins for the system's tools shipped with the simulated desktop (sys/sim/tools), run
// through sys::run_command as the service and launcher commands run them: what they answer in
// the common cases, and the agent programs the launchctl stand-in really starts and stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim_fixture.h"
#include "sys/command.h"
#include "tests/support/files.h"

#ifndef LUMVIK_SIM_TOOLS_DIR
#error "LUMVIK_SIM_TOOLS_DIR must name the folder of the shipped stand-ins"
#endif

namespace {
namespace tools_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using lumvik::test::read_text;
using lumvik::test::write_text;
using sys_test::SimTest;

// Whether the process runs (one that ended and waits to be reaped does not count).
bool running(pid_t pid) {
  // The line reads like "4711 (sleep) S 1", with the state letter two places after the closing
  // parenthesis: at index 13 when that is at 11. The search runs from the back because a program's
  // name may itself hold a parenthesis. Text without one, or one that ends too early, counts as
  // not running.
  const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

class Tools : public SimTest {
 protected:
  void SetUp() override {
    // The base class resets the desktop, so an override has to call it.
    SimTest::SetUp();
    ::setenv("LUMVIK_SIM_TOOLS", LUMVIK_SIM_TOOLS_DIR, 1);
    ::setenv("LUMVIK_SIM_DIR", (dir / "sim").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LUMVIK_SIM_TOOLS");
    ::unsetenv("LUMVIK_SIM_DIR");
  }
  // Runs a program that is expected to start. If it does not, the test is marked as failed but
  // goes on with an empty result, so callers can read the fields without a check.
  static sys::CommandResult run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto result = sys::run_command(program, arguments);
    EXPECT_TRUE(result.has_value()) << program << " could not be started";
    return result.value_or(sys::CommandResult{});
  }
  // The log lies in the folder that SetUp names in LUMVIK_SIM_DIR and has one line per run, oldest
  // first.
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(dir / "sim/tools.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  lumvik::test::TempDir dir;
  // Refers into dir and so must be declared after it, as members are initialised in the order of
  // declaration.
  const fs::path& root = dir.path();
};

TEST_F(Tools, LaunchctlLoadsAnAgentStartsItsProgramAndStopsIt) {
  const std::string target = "gui/501/io.test.agent";
  const fs::path plist = root / "agent.plist";
  const fs::path program = root / "agent";
  // exec replaces the shell with sleep under the same pid, so the pid that launchctl reports is
  // that of the long-running program itself.
  write_text(program, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(program, fs::perms(0755));
  // The label has to equal the last part of target, since the later commands look the service up
  // by it. RunAtLoad is what lets bootstrap alone bring the program up.
  write_text(plist, fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
  <dict>
    <key>Label</key>
    <string>io.test.agent</string>
    <key>Program</key>
    <string>{}</string>
    <key>RunAtLoad</key>
    <true />
  </dict>
</plist>
)",
                                program.string()));

  const auto absent = run("/bin/launchctl", {"print", target});
  EXPECT_EQ(absent.status, 113);
  EXPECT_THAT(absent.standard_error, HasSubstr("Could not find service \"io.test.agent\""));
  EXPECT_EQ(run("/bin/launchctl", {"enable", target}).status, 0);
  EXPECT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist.string()}).status, 0);
  const auto loaded = run("/bin/launchctl", {"print", target});
  EXPECT_EQ(loaded.status, 0);
  EXPECT_THAT(loaded.standard_output, HasSubstr("state = running"));
  EXPECT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", plist.string()}).status, 5) << "loaded already";

  // kickstart leaves a running program alone; -p names it.
  const auto kicked = run("/bin/launchctl", {"kickstart", "-p", target});
  EXPECT_EQ(kicked.status, 0);
  // atoi gives 0 for text that does not start with a number, and the next line rejects that.
  const pid_t pid = std::atoi(kicked.standard_output.c_str());
  ASSERT_GT(pid, 0);
  // Compares with the output of print taken before the kickstart: the same pid in both means that
  // the program was not restarted.
  EXPECT_THAT(loaded.standard_output, HasSubstr(fmt::format("pid = {}", pid)));
  EXPECT_TRUE(running(pid));

  EXPECT_EQ(run("/bin/launchctl", {"bootout", "gui/501", plist.string()}).status, 0);
  EXPECT_FALSE(running(pid)) << "booted out: the program is stopped";
  // Once booted out, the service is unknown again: print and kill give the 113 seen before the
  // first bootstrap, while a second bootout has a status of its own, 3.
  EXPECT_EQ(run("/bin/launchctl", {"print", target}).status, 113);
  EXPECT_EQ(run("/bin/launchctl", {"bootout", "gui/501", plist.string()}).status, 3);
  EXPECT_EQ(run("/bin/launchctl", {"kill", "SIGTERM", target}).status, 113);
  EXPECT_EQ(run("/bin/launchctl", {"bootstrap", "gui/501", (root / "none.plist").string()}).status, 2);
  EXPECT_EQ(recorded().front(), fmt::format("launchctl print {}", target));
  // Failed runs count as well: three each of print and bootstrap, two of bootout, and one each of
  // enable, kickstart and kill.
  EXPECT_EQ(recorded().size(), 11u) << "every run is recorded";
}

TEST_F(Tools, CodesignSignsABundleAdHoc) {
  const fs::path bundle = root / "Apps/.Lumvik.app.new";
  fs::create_directories(bundle / "Contents/MacOS");
  const auto missing = run("/usr/bin/codesign", {"--force", "--deep", "--sign", "-", (root / "none").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.standard_error, HasSubstr("No such file or directory"));
  // The bundle exists but has not been signed yet, which gives another message than the missing
  // path above.
  const auto unsigned_ = run("/usr/bin/codesign", {"--verify", bundle.string()});
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_THAT(unsigned_.standard_error, HasSubstr("code object is not signed at all"));

  EXPECT_EQ(run("/usr/bin/codesign", {"--force", "--deep", "--sign", "-", bundle.string()}).status, 0);
  // Signing leaves this file in the bundle.
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents/_CodeSignature/CodeResources"));
  EXPECT_EQ(run("/usr/bin/codesign", {"--verify", bundle.string()}).status, 0);
  EXPECT_EQ(run("/usr/bin/codesign", {"--sign", "-", bundle.string()}).status, 1) << "signed, no --force";
  // An identity other than "-" is refused, even with --force on a bundle that is already signed.
  EXPECT_EQ(run("/usr/bin/codesign", {"--force", "--sign", "Someone", bundle.string()}).status, 1);
  EXPECT_EQ(run("/usr/bin/codesign", {bundle.string()}).status, 2) << "nothing to do: the usage";
}

TEST_F(Tools, OpenAndTccutilAnswerAsTheSystemDoes) {
  // An argument with a URL scheme is accepted without a file behind it; the plain path below must
  // exist.
  EXPECT_EQ(run("/usr/bin/open", {"x-apple.systempreferences:com.apple.preference.security"}).status, 0);
  const auto missing = run("/usr/bin/open", {(root / "none.txt").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.standard_error, HasSubstr(fmt::format("The file {} does not exist.", (root / "none.txt").string())));
  write_text(root / "here.txt", "x");
  EXPECT_EQ(run("/usr/bin/open", {(root / "here.txt").string()}).status, 0);
  fs::create_directories(root / "Broken.app/Contents");
  EXPECT_EQ(run("/usr/bin/open", {(root / "Broken.app").string()}).status, 1) << "no executable to start";

  const auto reset = run("/usr/bin/tccutil", {"reset", "Accessibility", "io.lumvik.daemon"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.standard_output, "Successfully reset Accessibility approval status for io.lumvik.daemon\n");
  EXPECT_EQ(run("/usr/bin/tccutil", {"list"}).status, 64);
  // The recorded line holds the tool's bare name and its arguments, not the full path it was run
  // by.
  EXPECT_THAT(recorded(), ::testing::Contains("tccutil reset Accessibility io.lumvik.daemon"));
}

// The program's own executable runs too (the restart runs it), found by the file itself: a
// path naming this executable in any way runs it, one that only bears its name runs nothing.
// It does not inherit the simulated desktop's control channel and picture, which it would
// serve and draw as well. Here the executable is this test program, run as a child for the
// test below.
TEST(ToolsChild, DISABLED_PrintsWhatItInherits) {
  for (const char* name : {"LUMVIK_SIM_CONTROL", "LUMVIK_SIM_SVG", "LUMVIK_TEST_KEPT"}) {
    // getenv gives null for an unset variable; printing "(none)" keeps that apart from an empty
    // value.
    const char* value = std::getenv(name);
    std::printf("%s=%s\n", name, value == nullptr ? "(none)" : value);
  }
}

TEST_F(Tools, TheProgramsOwnExecutableRunsWithoutTheDesktopsChannelAndNothingPassesForIt) {
  const fs::path own = fs::read_symlink("/proc/self/exe");
  fs::create_symlink(own, root / "linked");
  // Bears this executable's file name but leads to echo, which would succeed if it were run. The
  // ENOENT expected below therefore shows that the name alone is not enough.
  fs::create_symlink("/bin/echo", root / own.filename());
  // The first option is needed because the child test is disabled. The filter limits the child to
  // that one test, so it does not come back here and start further children.
  const std::vector<std::string> child = {"--gtest_also_run_disabled_tests",
                                          "--gtest_filter=ToolsChild.DISABLED_PrintsWhatItInherits"};
  ::setenv("LUMVIK_SIM_CONTROL", (root / "control.sock").c_str(), 1);
  ::setenv("LUMVIK_SIM_SVG", (root / "desktop.svg").c_str(), 1);
  ::setenv("LUMVIK_TEST_KEPT", "yes", 1);
  for (const fs::path& named : {own, root / "linked", fs::path("/proc/self/exe")}) {
    SCOPED_TRACE(named);
    const sys::CommandResult result = run(named, child);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    // One string can cover both lines because the child prints the variables in the order of its
    // list.
    EXPECT_THAT(result.standard_output, HasSubstr("LUMVIK_SIM_CONTROL=(none)\nLUMVIK_SIM_SVG=(none)\n"));
    // Shows that the rest of the environment is passed on, so the two missing variables were taken
    // out on purpose.
    EXPECT_THAT(result.standard_output, HasSubstr("LUMVIK_TEST_KEPT=yes\n"));
  }
  // Only the name of the executable, or something else lying in its folder: nothing runs.
  for (const fs::path& other : {root / own.filename(), own.parent_path() / "no-such-program", fs::path()}) {
    SCOPED_TRACE(other);
    // The empty path, the last of the three, is refused with the same error as a missing file.
    EXPECT_EQ(sys::run_command(other, child).error(), ENOENT);
  }
  // TearDown does not know these three, so they are unset here to keep them from later tests.
  for (const char* name : {"LUMVIK_SIM_CONTROL", "LUMVIK_SIM_SVG", "LUMVIK_TEST_KEPT"}) ::unsetenv(name);
}

}  // namespace tools_test
}  // namespace
