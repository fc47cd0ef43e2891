// The built executable as the daemon on its simulated desktop: the windows in the strip, a
// command, a key binding, a window opened from outside, a configuration rewritten, a quit.
#include <chrono>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/cli/end_to_end_fixture.h"

namespace lumvik::test {
namespace {
namespace end_to_end_test {

using ::testing::HasSubstr;

constexpr std::int64_t kKeyH = 4;  // the US layout's virtual key code of H

const std::string kBindings = "[bindings]\nwindow_swap_west = \"alt+shift-h\"\n";

TEST_F(EndToEnd, AtStartTheWindowsStandInTheStripAndTheQueryAgrees) {
  start("");
  const auto frames = desktop();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames.at("A"), (Frame{100, 100, 700, 500}));
  expect_tiled(frames, {"A", "B"});
  EXPECT_GE(frames.at("A").y, 25);
  EXPECT_EQ(on_screen(), frames);
}

TEST_F(EndToEnd, ASwapByCommandAndByTheBoundKeyMovesTheWindowsAndIsPublished) {
  start(kBindings);
  control({{"op", "focus_window"}, {"window", window_id("A")}});
  idle();
  // The subscriber's events on its standard error, where the test can wait for them. Nothing
  // tells when its subscription is in place: swaps go on until it prints one.
  ChildProcess subscriber("/bin/sh", {"-c", "exec \"$0\" subscribe 1>&2", LUMVIK_EXECUTABLE}, env);
  bool published = false;
  for (int i = 0; i < 10 && !published; ++i) {
    ASSERT_EQ(lumvik({"send-cmd", "window", "swap", "east"}).status, 0);
    published = subscriber.wait_for_err("\"event\":\"on_screen_changed\"", std::chrono::seconds(3));
  }
  EXPECT_TRUE(published) << subscriber.err();
  idle();
  auto before = desktop();
  if (before.at("A").x > before.at("B").x) {
    ASSERT_EQ(lumvik({"send-cmd", "window", "swap", "west"}).status, 0);
    before = changed_from(before);
  }
  expect_tiled(before, {"A", "B"});

  ASSERT_EQ(lumvik({"send-cmd", "window", "swap", "east"}).status, 0);
  const auto swapped = changed_from(before);
  expect_tiled(swapped, {"B", "A"});
  EXPECT_EQ(on_screen(), swapped);

  control({{"op", "key"}, {"key_code", kKeyH}, {"modifiers", {"alt", "shift"}}});
  const auto back = changed_from(swapped);
  expect_tiled(back, {"A", "B"});
}

TEST_F(EndToEnd, AWindowOpenedThroughTheControlChannelJoinsTheStrip) {
  start("");
  const auto before = desktop();
  control({{"op", "open_window"}, {"app", "Editor"}, {"title", "C"}, {"frame", {500, 500, 600, 400}}});
  idle();
  auto after = changed_from(before);
  ASSERT_EQ(after.count("C"), 1u);
  EXPECT_NE(after.at("C"), (Frame{500, 500, 600, 400}));
  EXPECT_EQ(after.at("C").y, after.at("A").y);
  EXPECT_EQ(on_screen().count("C"), 1u);
}

TEST_F(EndToEnd, RewritingAWindowsPaddingMovesIt) {
  start("[windows.a]\ntitle = \"A\"\nvertical_padding = 0\n");
  const auto before = desktop();
  write_text(config_file(), "[windows.a]\ntitle = \"A\"\nvertical_padding = 40\n");
  const auto after = changed_from(before);
  EXPECT_GT(after.at("A").y, before.at("A").y);
  EXPECT_LT(after.at("A").height, before.at("A").height);
  EXPECT_THAT(daemon_->err(), ::testing::Not(HasSubstr("loading config")));
}

TEST_F(EndToEnd, ScriptStateOutlivesAQuitAndARestart) {
  start("");
  const std::int64_t a = window_id("A");
  const std::int64_t b = window_id("B");
  ASSERT_EQ(lumvik({"state", "set", "k", "1"}).status, 0);
  ASSERT_EQ(lumvik({"send-cmd", "quit"}).status, 0);
  const ProcessResult end = daemon_->wait();
  daemon_.reset();
  EXPECT_EQ(end.status, 0) << end.err;
  // Every window put back on its display.
  EXPECT_THAT(end.err, HasSubstr("exit cleanup: restoring 2 window(s)"));
  EXPECT_THAT(end.err, HasSubstr("exit cleanup: window " + std::to_string(a) + " -> origin"));
  EXPECT_THAT(end.err, HasSubstr("exit cleanup: window " + std::to_string(b) + " -> origin"));

  start("");
  const ProcessResult get = lumvik({"state", "get", "k"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "{\"value\":1}\n");
}

TEST_F(EndToEnd, AQuitWritesTheStateSnapshot) {
  start("");
  ASSERT_EQ(lumvik({"send-cmd", "quit"}).status, 0);
  const ProcessResult end = daemon_->wait();
  daemon_.reset();
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(std::filesystem::exists(root / "home/state/lumvik/state.json"));
}

}  // namespace end_to_end_test
}  // namespace
}  // namespace lumvik::test
