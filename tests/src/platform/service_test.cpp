// The launch agent and the launcher bundle with scripted launchctl and codesign runs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "log/log.h"
#include "src/platform/app_launcher.h"
#include "src/platform/service.h"
#include "sys/sim/control.h"
#include "tests/support/process.h"

namespace lumvik::service {
namespace {
namespace service_test {

namespace fs = std::filesystem;
namespace sim = sys::sim;
using ::testing::ElementsAre;

constexpr const char* kLaunchctl = "/bin/launchctl";

using lumvik::test::read_text;
using lumvik::test::write_text;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, as an
// empty string matches at every position.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A run that starts and ends by itself. The last two fields stay unset here; the two helpers below
// fill one each, for a start that fails and for an end by signal.
sim::CommandScript exits(int status, std::string standard_error = {}) {
  return sim::CommandScript{status, "", std::move(standard_error), std::nullopt, std::nullopt};
}
// The failure is an errno value: `ENOENT` comes back in the expected errors as "No such file or
// directory".
sim::CommandScript cannot_start(int error) { return sim::CommandScript{0, "", "", error, std::nullopt}; }
sim::CommandScript killed(int signal) { return sim::CommandScript{0, "", "", std::nullopt, signal}; }

// The golden files beside this source, found from the working directory upwards when the
// compiler was given the source's path relative to the build folder.
fs::path golden(const char* name) {
  const fs::path here = fs::path(__FILE__).parent_path() / "golden" / name;
  if (here.is_absolute()) return here;
  const fs::path tail = "tests/src/platform/golden";
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / tail / name)) return dir / tail / name;
    // The parent of the root folder is the root itself, not an empty path, so without this break
    // the loop would not end when nothing is found.
    if (dir == dir.parent_path()) break;
  }
  return here;
}

// A fresh desktop and a home of the test's own, with the variables the agent reads unset.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for the tests within one process.
    static std::atomic<int> next{0};
    home = fs::temp_directory_path() / fmt::format("lumvik-service-test-{}-{}", ::getpid(), next++);
    fs::create_directories(home);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LUMVIK_LOG"}) {
      const char* value = std::getenv(name);
      // The value is copied before the variable is removed, because the pointer from `getenv` need
      // not outlive that. `nullopt` records that the variable was not set, which differs from set
      // but empty.
      saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was missing before the test is removed again rather than left behind as an
    // empty string.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(home);
  }

  // Worked out anew at each call, so a test that changes the executable path sees the change in
  // the next result.
  LaunchAgentPaths paths() const { return launch_agent_paths().value(); }
  std::string uid() const { return std::to_string(::getuid()); }
  std::string target() const { return fmt::format("gui/{}/io.lumvik.daemon", uid()); }

  // The launchctl runs, each as its arguments joined by spaces and how its output went.
  static std::vector<std::string> launchctl_runs() {
    // Runs of other programs are left out. For user 501 an entry reads "print
    // gui/501/io.lumvik.daemon (discard)", so a comparison covers the order, the arguments and the
    // handling of the output at once.
    std::vector<std::string> out;
    for (const auto& run : sim::commands_run()) {
      if (run.program == kLaunchctl) out.push_back(fmt::format("{} ({})", fmt::join(run.arguments, " "), run.output));
    }
    return out;
  }

  // Messages pile up over the whole test, so a test that checks a second action clears the capture
  // first.
  std::vector<std::string> lines(logging::Level level) const { return capture.messages(level); }

  fs::path home;
  std::map<std::string, std::optional<std::string>> saved;
  logging::Capture capture;
};

TEST_F(ServiceTest, PathsOfTheAgent) {
  const LaunchAgentPaths p = paths();
  EXPECT_EQ(p.label, "io.lumvik.daemon");
  EXPECT_EQ(p.domain_target, "gui/" + uid());
  EXPECT_EQ(p.service_target, target());
  EXPECT_EQ(p.plist_path, home / "Library/LaunchAgents/io.lumvik.daemon.plist");
  // The user id in the log names gives each user separate files in the shared /tmp.
  EXPECT_EQ(p.error_log_path, fmt::format("/tmp/io.lumvik.daemon_{}.err.log", uid()));
  EXPECT_EQ(p.output_log_path, fmt::format("/tmp/io.lumvik.daemon_{}.out.log", uid()));
  EXPECT_EQ(p.program_path, "/usr/local/bin/lumvik");
  // A relative program path is joined to the current directory, links left as they are.
  sim::set_executable_path("./bin/lumvik");
  EXPECT_EQ(launch_agent_paths()->program_path, fs::current_path() / "./bin/lumvik");
  sim::set_executable_path(std::nullopt);
  EXPECT_EQ(launch_agent_paths().error(), Error::io("Cannot find current executable path."));
  // A path of 5'000 characters is reported just like a missing one, not cut short.
  sim::set_executable_path(std::string(5000, 'x'));
  EXPECT_EQ(launch_agent_paths().error(), Error::io("Cannot find current executable path."));
}

TEST_F(ServiceTest, InstallWritesTheGoldenPlistOnce) {
  ASSERT_TRUE(install_service(paths()).has_value());
  // The golden file holds placeholders for the two values that differ from run to run, the home
  // folder and the user id.
  const std::string expected =
      replaced(replaced(read_text(golden("launch_agent.plist")), "@HOME@", home.string()), "@UID@", uid());
  EXPECT_EQ(read_text(paths().plist_path), expected);
  EXPECT_THAT(lines(logging::Level::info),
              ElementsAre(fmt::format("installed launch agent to `{}`", paths().plist_path.string()),
                          "check logfile /tmp/io.lumvik.daemon*.log for potential error messages"));
  capture.clear();
  ASSERT_TRUE(install_service(paths()).has_value());
  EXPECT_EQ(read_text(paths().plist_path), expected);
  EXPECT_THAT(lines(logging::Level::warn),
              ElementsAre(fmt::format("existing launch agent detected at `{}`, skipping installation",
                                      paths().plist_path.string())));
  // Installing only writes the file; loading the agent is left to the start.
  EXPECT_TRUE(launchctl_runs().empty());
}

TEST_F(ServiceTest, ThePlistIsReadableByAllAsLaunchdsOtherAgentsAre) {
  // A fixed mask makes the result independent of the shell that runs the tests. It is put back
  // before the first assertion, since a failing `ASSERT` would leave the function with the mask
  // still changed.
  const mode_t before = ::umask(022);
  const auto installed = install_service(paths());
  ::umask(before);
  ASSERT_TRUE(installed.has_value());
  struct ::stat info {};
  ASSERT_EQ(::stat(paths().plist_path.c_str(), &info), 0);
  // An ordinary file gets 0666 less 022, which is 0644. A file left readable by its owner alone,
  // 0600, would fail here.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The log files stand at fixed names in /tmp, where any local user may plant a symbolic link:
// start never opens one through a link, and the agent is not started with it.
TEST_F(ServiceTest, StartNeverWritesALogFileThroughALink) {
  // Only the log paths are moved into the test's home, so the links are not planted at the real
  // names in /tmp.
  LaunchAgentPaths p = paths();
  p.error_log_path = home / "tmp" / "agent.err.log";
  p.output_log_path = home / "tmp" / "agent.out.log";
  fs::create_directories(home / "tmp");
  fs::create_directories(home / "elsewhere");
  write_text(home / "elsewhere" / "existing", "not the agent's");
  sim::script_command(kLaunchctl, exits(113));
  const auto refused = [&](const fs::path& path, std::string_view why) {
    return Error::io(fmt::format("refusing {} as the agent's log: {}", path.string(), why));
  };
  struct Case {
    const char* name;
    fs::path link;
    fs::path target;
  };
  // The dangling link would show a file being created through it, the link to a file would show
  // its content being changed, and the third case shows that the second log is checked as well as
  // the first.
  const Case cases[] = {
      {"a dangling link", p.error_log_path, home / "elsewhere" / "planted"},
      {"a link to a file", p.error_log_path, home / "elsewhere" / "existing"},
      {"a link for the output log", p.output_log_path, home / "elsewhere" / "planted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    sim::script_command(kLaunchctl, exits(113));
    // `remove` takes away the link and not what it points to. The link of the case before has to
    // go, or creating the next one at the same path would throw.
    fs::remove(p.error_log_path);
    fs::remove(p.output_log_path);
    fs::create_symlink(c.target, c.link);
    EXPECT_EQ(start_service(p).error(), refused(c.link, "it is a symbolic link"));
    EXPECT_FALSE(fs::exists(home / "elsewhere" / "planted"));
    EXPECT_EQ(read_text(home / "elsewhere" / "existing"), "not the agent's");
    // The refused link is left where it is, neither deleted nor replaced by a fresh file.
    EXPECT_TRUE(fs::is_symlink(c.link));
    // Not even the `print` query has run, so the logs are checked before launchctl is asked
    // anything.
    EXPECT_TRUE(launchctl_runs().empty());
  }

  // Plain files: created when missing, kept as they are when there, and the agent started.
  sim::script_command(kLaunchctl, exits(0));
  fs::remove(p.error_log_path);
  // The last case left a link here. Without its removal the write below would go through it and
  // create `planted`.
  fs::remove(p.output_log_path);
  write_text(p.output_log_path, "earlier output\n");
  ASSERT_TRUE(start_service(p).has_value());
  // `symlink_status` does not follow links, so a link to a regular file would not pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.error_log_path)));
  EXPECT_EQ(read_text(p.error_log_path), "");
  EXPECT_EQ(read_text(p.output_log_path), "earlier output\n");
  // `print` ending with 0 means the agent is loaded, so it is only kicked off and not
  // bootstrapped. The list holds nothing from the refused starts, since they ran no command.
  EXPECT_EQ(launchctl_runs(), (std::vector<std::string>{fmt::format("print {} (capture)", p.service_target),
                                                        fmt::format("kickstart {} (capture)", p.service_target)}));

  // A file of another user (only the superuser can make one here).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.error_log_path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(start_service(p).error(), refused(p.error_log_path, "it belongs to another user"));
  }
}

TEST_F(ServiceTest, ThePlistCarriesTheInstallingEnvironmentEscaped) {
  ::setenv("LUMVIK_LOG", "debug,lumvik::ecs=trace", 1);
  ::setenv("XDG_CONFIG_HOME", "/a&b/<c>", 1);
  ASSERT_TRUE(install_service(paths()).has_value());
  const std::string text = read_text(paths().plist_path);
  EXPECT_THAT(text, ::testing::HasSubstr("<key>LUMVIK_LOG</key>\n      <string>debug,lumvik::ecs=trace</string>"));
  // The ampersand has to be escaped before the angle brackets. The other way round, `<c>` would
  // become `&lt;c&gt;` first and then `&amp;lt;c&amp;gt;`.
  EXPECT_THAT(text, ::testing::HasSubstr("<string>/a&amp;b/&lt;c&gt;</string>"));
}

TEST_F(ServiceTest, UninstallWithoutAnAgentRunsNothing) {
  ASSERT_TRUE(uninstall_service(paths()).has_value());
  EXPECT_THAT(lines(logging::Level::warn),
              ElementsAre(fmt::format("no launch agent detected at `{}`, skipping uninstallation",
                                      paths().plist_path.string())));
  // This looks at all commands and not just launchctl's, so no other program may have been run
  // either.
  EXPECT_TRUE(sim::commands_run().empty());
}

TEST_F(ServiceTest, UninstallStopsAndRemoves) {
  ASSERT_TRUE(install_service(paths()).has_value());
  sim::script_command(kLaunchctl, {"print"}, exits(0));
  // `bootout` ends with 3 here, and the uninstall still succeeds and deletes the file.
  sim::script_command(kLaunchctl, {"bootout"}, exits(3));
  ASSERT_TRUE(uninstall_service(paths()).has_value());
  EXPECT_FALSE(fs::exists(paths().plist_path));
  // Uninstalling uses the stop path: the query that finds the agent loaded comes first, then
  // `bootout` with the domain and the plist path as two arguments. That is why the plist has to be
  // there until stopping is done.
  EXPECT_THAT(launchctl_runs(), ElementsAre(fmt::format("print {} (discard)", target()),
                                            fmt::format("bootout gui/{} {} (discard)", uid(), paths().plist_path.string())));
  // Stopping that fails is only a warning: the file still goes.
  ASSERT_TRUE(install_service(paths()).has_value());
  sim::script_command(kLaunchctl, {"print"}, cannot_start(ENOENT));
  capture.clear();
  ASSERT_TRUE(uninstall_service(paths()).has_value());
  EXPECT_FALSE(fs::exists(paths().plist_path));
  // The message is built in layers: the uninstall's own words, the error's kind, the text the stop
  // adds around its query, and last the reason launchctl could not be run.
  EXPECT_THAT(lines(logging::Level::warn),
              ElementsAre("failed to stop service: IO error: Failed to check bootstrap for: io.lumvik.daemon: unable to "
                          "run /bin/launchctl: No such file or directory"));
}

TEST_F(ServiceTest, StartRunsWhatTheAgentsStateAsks) {
  struct Case {
    const char* name;
    int print_status;
    std::vector<std::string> runs;
  };
  // The exit status of `print` picks the branch. With 113 the agent is enabled and then
  // bootstrapped, in that order because launchd does not bootstrap a disabled service; with 0 a
  // `kickstart` is enough.
  const std::vector<Case> cases = {
      {"not loaded", 113,
       {fmt::format("print {} (capture)", target()), fmt::format("enable {} (capture)", target()),
        fmt::format("bootstrap gui/{} {} (capture)", uid(), paths().plist_path.string())}},
      {"loaded", 0, {fmt::format("print {} (capture)", target()), fmt::format("kickstart {} (capture)", target())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset(sim::default_scenario(), sim::ClockMode::virtual_auto);
    // Removes the plist the case before installed, so that every case begins without one and logs
    // the installation again.
    fs::remove_all(home / "Library");
    sim::script_command(kLaunchctl, exits(c.print_status));
    sim::script_command(kLaunchctl, {"print"}, exits(c.print_status));
    // Scripts that name an argument have to win over the general one. In the 113 case `enable` and
    // `bootstrap` would otherwise end with 113 too, and the start would fail.
    sim::script_command(kLaunchctl, {"kickstart"}, exits(0));
    sim::script_command(kLaunchctl, {"enable"}, exits(0));
    sim::script_command(kLaunchctl, {"bootstrap"}, exits(0));
    capture.clear();
    ASSERT_TRUE(start_service(paths()).has_value());
    EXPECT_EQ(launchctl_runs(), c.runs);
    // No plist: the agent is installed first.
    EXPECT_TRUE(fs::is_regular_file(paths().plist_path));
    EXPECT_TRUE(fs::exists(paths().error_log_path));
    EXPECT_TRUE(fs::exists(paths().output_log_path));
    EXPECT_THAT(lines(logging::Level::info),
                ElementsAre(fmt::format("installed launch agent to `{}`", paths().plist_path.string()),
                            "check logfile /tmp/io.lumvik.daemon*.log for potential error messages",
                            "starting service...", "service started"));
  }
}

TEST_F(ServiceTest, AFailingLaunchctlCommandEndsTheStart) {
  // A status other than 113 also counts as not loaded: after this 5 the start goes on to `enable`
  // and `bootstrap` instead of reporting the query.
  sim::script_command(kLaunchctl, {"print"}, exits(5));
  sim::script_command(kLaunchctl, {"enable"}, exits(0));
  // The blanks and the line break around the text are trimmed, so the error ends in "bad plist".
  sim::script_command(kLaunchctl, {"bootstrap"}, exits(5, " bad plist \n"));
  EXPECT_EQ(start_service(paths()).error(),
            Error::io(fmt::format("launchctl bootstrap gui/{} {} failed with exit status: 5: bad plist", uid(),
                                  paths().plist_path.string())));
  sim::script_command(kLaunchctl, {"bootstrap"}, killed(9));
  // An end by signal is worded differently from an exit status. Nothing was written to standard
  // error, so the message stops after the colon and blank.
  EXPECT_EQ(start_service(paths()).error(),
            Error::io(fmt::format("launchctl bootstrap gui/{} {} failed with signal: 9: ", uid(),
                                  paths().plist_path.string())));
  // `enable` comes before `bootstrap`, so its failure to start is what gets reported, and the
  // killed `bootstrap` scripted above is not reached.
  sim::script_command(kLaunchctl, {"enable"}, cannot_start(ENOENT));
  EXPECT_EQ(start_service(paths()).error(), Error::io("unable to run /bin/launchctl: No such file or directory"));
}

TEST_F(ServiceTest, StopWhenNotLoadedSendsTermAndSucceeds) {
  sim::script_command(kLaunchctl, {"print"}, exits(113));
  sim::script_command(kLaunchctl, {"kill"}, exits(3));
  ASSERT_TRUE(stop_service(paths()).has_value());
  // An agent that is not loaded has nothing to boot out, so its target is sent a SIGTERM instead.
  // The status 3 of `kill` is not treated as an error.
  EXPECT_THAT(launchctl_runs(), ElementsAre(fmt::format("print {} (discard)", target()),
                                            fmt::format("kill SIGTERM {} (discard)", target())));
  EXPECT_THAT(lines(logging::Level::info), ElementsAre("stopping service...", "service stopped"));
}

TEST_F(ServiceTest, ALaunchctlThatCannotStartIsAnIoErrorNamingIt) {
  // Nothing scripted and no stand-in folder: /bin/launchctl cannot be started.
  ::unsetenv("LUMVIK_SIM_TOOLS");
  EXPECT_EQ(stop_service(paths()).error(),
            Error::io("Failed to check bootstrap for: io.lumvik.daemon: unable to run /bin/launchctl: No such file or "
                      "directory"));
  // The start passes the error on as it is, while the stop above puts its own words about the
  // bootstrap check in front.
  EXPECT_EQ(start_service(paths()).error(), Error::io("unable to run /bin/launchctl: No such file or directory"));
}

TEST_F(ServiceTest, APlistPathThatIsAFolder) {
  // This makes the plist path itself a folder, not just its parents.
  fs::create_directories(paths().plist_path);
  ASSERT_TRUE(uninstall_service(paths()).has_value());
  EXPECT_THAT(lines(logging::Level::warn),
              ElementsAre(fmt::format("no launch agent detected at `{}`, skipping uninstallation",
                                      paths().plist_path.string())));
  // The folder is not taken for an installed agent, so there is no early skip with success: the
  // install tries to write and fails. Only the kind of error is checked, which leaves the wording
  // open.
  const auto installed = install_service(paths());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().kind(), Error::Kind::IO);
  EXPECT_TRUE(fs::is_directory(paths().plist_path));
  EXPECT_TRUE(sim::commands_run().empty());
}

// ---- the launcher bundle ----------------------------------------------------------------

class LauncherTest : public ServiceTest {
 protected:
  fs::path bundle() const { return home / "Applications/Lumvik.app"; }
  // Staging folder and bundle share a parent, so moving one to the other is a rename inside a
  // single folder.
  fs::path staging() const { return home / "Applications/.Lumvik.app.new"; }
};

TEST_F(LauncherTest, InstallBuildsSignsAndMovesTheBundle) {
  sim::script_command("/usr/bin/codesign", exits(0));
  ASSERT_TRUE(install_app_launcher().has_value());
  EXPECT_EQ(read_text(bundle() / "Contents/Info.plist"), read_text(golden("Info.plist")));
  const fs::path script = bundle() / "Contents/MacOS/LumvikLauncher";
  // The path stands in single quotes so that the shell takes it literally, and `exec` lets the
  // program take over the shell's process.
  EXPECT_EQ(read_text(script), "#!/bin/sh\nexec '/usr/local/bin/lumvik' start\n");
  struct stat info {};
  ASSERT_EQ(::stat(script.c_str(), &info), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(staging()));
  const auto runs = sim::commands_run();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "/usr/bin/codesign");
  // The staging path is what gets signed, so signing comes before the move and an unsigned bundle
  // does not appear at the final place. The lone "-" asks codesign for an ad-hoc signature, which
  // needs no certificate.
  EXPECT_THAT(runs[0].arguments, ElementsAre("--force", "--deep", "--sign", "-", staging().string()));
  EXPECT_THAT(lines(logging::Level::info), ElementsAre(fmt::format("installed app launcher to `{}`", bundle().string())));
  // Again: our own bundle is replaced.
  ASSERT_TRUE(install_app_launcher().has_value());
  ASSERT_TRUE(uninstall_app_launcher().has_value());
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_EQ(lines(logging::Level::info).back(), fmt::format("removed app launcher from `{}`", bundle().string()));
  capture.clear();
  ASSERT_TRUE(uninstall_app_launcher().has_value());
  // Removing what is not there succeeds without a word, unlike the agent's uninstall, which warns.
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LauncherTest, TheScriptRunsAProgramWhosePathHoldsAQuote) {
  // The program: a script that writes its arguments next to itself.
  const fs::path program = home / "it's \"here\" $HOME" / "lumvik";
  write_text(program, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\n");
  fs::permissions(program, fs::perms(0755));
  sim::set_executable_path(program.string());
  sim::script_command("/usr/bin/codesign", exits(0));
  ASSERT_TRUE(install_app_launcher().has_value());
  // The launcher script is really run here. Comparing its text would not show whether a shell
  // reads the quoted path back correctly.
  const auto run = test::run_process(bundle() / "Contents/MacOS/LumvikLauncher", {});
  EXPECT_EQ(run.status, 0) << run.err;
  // `start` arrives as the sole argument, and the file lies beside the program, so exactly the
  // oddly named path was run.
  EXPECT_EQ(read_text(program.parent_path() / "ran"), "start\n");
}

TEST_F(LauncherTest, AFailedSigningLeavesTheStagingFolder) {
  sim::script_command("/usr/bin/codesign", exits(1, "boom\n"));
  EXPECT_EQ(install_app_launcher().error(), Error::io("codesign failed: boom"));
  EXPECT_TRUE(fs::exists(staging() / "Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(bundle()));
  // The next install starts from a fresh staging folder.
  write_text(staging() / "stale", "x");
  sim::script_command("/usr/bin/codesign", exits(0));
  ASSERT_TRUE(install_app_launcher().has_value());
  // The planted file would have been moved along with the bundle if the old staging folder had
  // been reused.
  EXPECT_FALSE(fs::exists(bundle() / "stale"));
}

TEST_F(LauncherTest, UninstallClearsAHalfMadeBundle) {
  sim::script_command("/usr/bin/codesign", exits(1, "boom\n"));
  ASSERT_FALSE(install_app_launcher().has_value());
  ASSERT_TRUE(fs::exists(staging()));
  capture.clear();
  ASSERT_TRUE(uninstall_app_launcher().has_value());
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_THAT(lines(logging::Level::info),
              ElementsAre(fmt::format("removed unfinished app launcher at `{}`", staging().string())));
  // With a bundle of ours as well, both go.
  sim::script_command("/usr/bin/codesign", exits(0));
  ASSERT_TRUE(install_app_launcher().has_value());
  // The earlier install moved the staging folder away, so this makes a new one. Its Info.plist
  // names no owner, which does not keep the uninstall from clearing it.
  write_text(staging() / "Contents/Info.plist", "half");
  ASSERT_TRUE(uninstall_app_launcher().has_value());
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(bundle()));
}

TEST_F(LauncherTest, ACodesignThatCannotStartIsNamed) {
  sim::script_command("/usr/bin/codesign", cannot_start(ENOENT));
  // A codesign that cannot be started is told apart from one that ran and failed, whose error
  // begins with "codesign failed:".
  EXPECT_EQ(install_app_launcher().error(), Error::io("unable to run /usr/bin/codesign: No such file or directory"));
}

TEST_F(LauncherTest, AForeignBundleIsNeverTouched) {
  // Signing would succeed, so the refusals below come from the check of ownership and not from
  // codesign.
  sim::script_command("/usr/bin/codesign", exits(0));
  const std::string foreign = "<plist><dict><key>CFBundleIdentifier</key><string>com.other</string></dict></plist>\n";
  write_text(bundle() / "Contents/Info.plist", foreign);
  const Error refused = Error::io(fmt::format("refusing to replace application not owned by Lumvik: {}", bundle().string()));
  EXPECT_EQ(install_app_launcher().error(), refused);
  // Removal is guarded by the same check as installing and gives the same error, although its text
  // speaks of replacing.
  EXPECT_EQ(uninstall_app_launcher().error(), refused);
  EXPECT_EQ(read_text(bundle() / "Contents/Info.plist"), foreign);
  // Without a readable Info.plist it is foreign too.
  fs::remove(bundle() / "Contents/Info.plist");
  // With nothing to read the owner from, the read error itself is returned in place of the
  // refusal, and the folder stays.
  EXPECT_EQ(uninstall_app_launcher().error(), Error::io("No such file or directory"));
  EXPECT_TRUE(fs::exists(bundle() / "Contents"));
}

}  // namespace service_test
}  // namespace
}  // namespace lumvik::service
