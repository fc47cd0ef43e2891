// The built executable started as a daemon by a test: a home, a service name, runtime and
// state folders and stand-in tools of the test's own, and its desktop's control channel.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/sim_control.h"

#ifndef LUMVIK_EXECUTABLE
#error "LUMVIK_EXECUTABLE must name the built lumvik executable"
#endif

namespace lumvik::test {

// A home, a service name and stand-in tools of the test's own.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    root = std::filesystem::temp_directory_path() / fmt::format("lumvik-daemon-test-{}-{}", ::getpid(), next++);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    // launchctl: records its arguments; `print` answers "not loaded" unless PRINT_STATUS says.
    write_text(root / "tools/launchctl",
               "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/launchctl.log\"\n"
               "case \"$1\" in print) exit ${PRINT_STATUS:-113};; esac\nexit 0\n");
    std::filesystem::permissions(root / "tools/launchctl", std::filesystem::perms(0755));
    env = {{"HOME", (root / "home").string()},
           {"XDG_CONFIG_HOME", (root / "home/.config").string()},
           {"XDG_STATE_HOME", (root / "home/state").string()},
           {"LUMVIK_MACH_SERVICE", fmt::format("lumvik-daemon-test-{}-{}", ::getpid(), next++)},
           {"LUMVIK_SIM_TOOLS", (root / "tools").string()},
           {"XDG_RUNTIME_DIR", (root / "run").string()},
           {"LUMVIK_SIM_SCENARIO", std::nullopt},
           {"LUMVIK_SIM_CONTROL", std::nullopt},
           {"LUMVIK_CONFIG", std::nullopt},
           {"LUMVIK_LOG", std::nullopt},
           {"NO_COLOR", "1"}};
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // A scenario file for the daemon's simulated desktop.
  void scenario(const std::string& toml) {
    write_text(root / "scenario.toml", toml + "[[display]]\n");
    env["LUMVIK_SIM_SCENARIO"] = (root / "scenario.toml").string();
  }

  ProcessResult lumvik(const std::vector<std::string>& args, const Environment& changes = {}) const {
    Environment e = env;
    for (const auto& [k, v] : changes) e[k] = v;
    return run_process(LUMVIK_EXECUTABLE, args, e);
  }

  // The daemon, with its desktop's control channel.
  ChildProcess daemon(SimControl& control, const Environment& changes = {}) const {
    Environment e = env;
    for (const auto& [k, v] : changes) e[k] = v;
    e["LUMVIK_SIM_CONTROL"] = "3";
    ChildProcess child(LUMVIK_EXECUTABLE, {}, e, {{3, control.child_end()}});
    control.release_child_end();
    return child;
  }

  static void wait_idle(SimControl& control) {
    const auto answer = control.request({{"op", "wait_idle"}, {"timeout_ms", 20000}});
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  }

  std::string launchctl_log() const { return read_text(root / "tools/launchctl.log"); }

  std::filesystem::path root;
  Environment env;
};

}  // namespace lumvik::test
