// The built executable as the daemon on its simulated desktop, driven from outside: the real
// client, the desktop's control channel, the configuration file. Each test has its own
// scenario, configuration, service name, folders and control channel, and waits for the
// daemon to be idle, never for a time. A failing test prints the picture of the desktop.
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/src/cli/daemon_fixture.h"

namespace lumvik::test {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

constexpr std::int64_t kKeyH = 4;  // the US layout's virtual key code of H

const std::string kTwoWindows = R"([[display]]
bounds = [0, 0, 1920, 1080]
menubar_height = 25
dock = "hidden"
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [100, 100, 700, 500]
[[app.window]]
title = "B"
frame = [300, 200, 700, 500]
)";

const std::string kBindings = "[bindings]\nwindow_swap_west = \"alt+shift-h\"\n";

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

Frame frame_of_array(const Json& f) {
  return {f.at(0).get<double>(), f.at(1).get<double>(), f.at(2).get<double>(), f.at(3).get<double>()};
}

std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << "(" << f.x << ", " << f.y << ", " << f.width << "x" << f.height << ")";
}

class EndToEnd : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    write_text(root / "scenario.toml", kTwoWindows);
    env["LUMVIK_SIM_SCENARIO"] = (root / "scenario.toml").string();
    env["LUMVIK_CONFIG"] = config_file().string();
  }
  void TearDown() override {
    if (HasFailure() && daemon_) {
      try {
        std::cout << "The simulated desktop:\n" << control_->request({{"op", "svg"}}).value("svg", "") << "\n";
      } catch (const std::exception& e) {
        std::cout << "no picture of the desktop: " << e.what() << "\n";
      }
      std::cout << "The daemon's log:\n" << daemon_->err() << "\n";
    }
    daemon_.reset();
    control_.reset();
    DaemonTest::TearDown();
  }

  std::filesystem::path config_file() const { return root / "lumvik.toml"; }

  void start(const std::string& config) {
    write_text(config_file(), config);
    control_.emplace();
    daemon_.emplace(daemon(*control_));
    idle();
  }
  void idle() { wait_idle(*control_); }
  Json control(const Json& request) {
    Json answer = control_->request(request);
    EXPECT_TRUE(answer.value("ok", false)) << request.dump() << " -> " << answer.dump();
    return answer;
  }

  std::int64_t window_id(const std::string& title) {
    const Json answer = control({{"op", "windows"}});
    for (const Json& w : answer["windows"]) {
      if (w.at("title") == title) return w.at("id").get<std::int64_t>();
    }
    ADD_FAILURE() << "no window " << title;
    return 0;
  }
  // The simulated desktop's frames by title.
  std::map<std::string, Frame> desktop() {
    std::map<std::string, Frame> frames;
    const Json answer = control({{"op", "windows"}});
    for (const Json& w : answer["windows"]) {
      frames[w.at("title").get<std::string>()] = frame_of_array(w.at("frame"));
    }
    return frames;
  }
  std::map<std::string, Frame> on_screen() {
    const ProcessResult query = lumvik({"query", "on-screen"});
    EXPECT_EQ(query.status, 0) << query.err;
    std::map<std::string, Frame> frames;
    for (const Json& w : Json::parse(query.out)) {
      const Json& f = w.at("frame");
      frames[w.at("title").get<std::string>()] = {f.at("x").get<double>(), f.at("y").get<double>(),
                                                  f.at("width").get<double>(), f.at("height").get<double>()};
    }
    return frames;
  }
  // Waits until the desktop shows a change of `before` (the daemon acts on what it is told
  // asynchronously) and has settled; at most five idle waits.
  std::map<std::string, Frame> changed_from(const std::map<std::string, Frame>& before) {
    std::map<std::string, Frame> now = before;
    for (int i = 0; i < 5 && now == before; ++i) {
      idle();
      now = desktop();
    }
    return now;
  }
  // A tiled row: one top edge and height, side by side without overlapping.
  static void expect_tiled(const std::map<std::string, Frame>& frames, const std::vector<std::string>& order) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      const Frame& left = frames.at(order[i - 1]);
      const Frame& right = frames.at(order[i]);
      EXPECT_EQ(left.y, right.y) << order[i - 1] << " " << left << ", " << order[i] << " " << right;
      EXPECT_EQ(left.height, right.height);
      EXPECT_LE(left.x + left.width, right.x) << order[i - 1] << " " << left << ", " << order[i] << " " << right;
    }
  }

  std::optional<SimControl> control_;
  std::optional<ChildProcess> daemon_;
};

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

}  // namespace
}  // namespace lumvik::test
