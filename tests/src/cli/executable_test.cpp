// The built `lumvik` executable: what it prints and its exit status for each kind of command line.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

#ifndef LUMVIK_EXECUTABLE
#error "LUMVIK_EXECUTABLE must name the built lumvik executable"
#endif

namespace {
namespace executable_test {

using lumvik::test::ProcessResult;

ProcessResult lumvik_with(std::string_view line) {
  std::vector<std::string> args;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) args.push_back(word);
  return lumvik::test::run_process(LUMVIK_EXECUTABLE, args);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST(Executable, WrongCommandLinesExitWithStatus2) {
  for (const char* line : {"bogus", "install now", "-x", "query", "query on-screen json", "state cas k 1",
                           "subscribe json", "send-cmd -1", "send-cmd --json window"}) {
    SCOPED_TRACE(line);
    const ProcessResult run = lumvik_with(line);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // One line of error, then the usage line.
    const auto err = lines(run.err);
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_TRUE(err[0].starts_with("error: ")) << run.err;
    EXPECT_TRUE(err[1].starts_with("Usage: lumvik")) << run.err;
  }
}

TEST(Executable, HelpAndVersionGoToStandardOutput) {
  for (const char* line : {"--help", "query --help", "send-cmd --help", "state set -h"}) {
    SCOPED_TRACE(line);
    const ProcessResult run = lumvik_with(line);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Usage: lumvik"), std::string::npos) << run.out;
  }
  const ProcessResult version = lumvik_with("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lumvik 0.6.1\n");
  EXPECT_EQ(version.err, "");
}

TEST(Executable, SendCmdReportsABadWordWithStatus1) {
  const std::pair<const char*, const char*> cases[] = {
      {"send-cmd", R"(Error: Generic("unhandled command '[]'"))"},
      {"send-cmd window focus 0", R"(Error: Generic("window numbers start at 1"))"},
      // Every argument after the first word is a word, also one that looks like an option.
      {"send-cmd desktop focus -1", R"(Error: Generic("unhandled direction '-1'"))"},
      {"send-cmd window --help", R"(Error: Generic("invalid command '[\"--help\"]'"))"},
      // "--" ends the options before the first word and is no word itself.
      {"send-cmd -- -1", R"(Error: Generic("unhandled command '[\"-1\"]'"))"},
      {"send-cmd Quit", R"(Error: Generic("unhandled command '[\"Quit\"]'"))"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const ProcessResult run = lumvik_with(line);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(message) + "\n");
  }
}

}  // namespace executable_test
}  // namespace
