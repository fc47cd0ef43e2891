// The built executable as the daemon on its simulated desktop, driven from outside through the
// real client, the desktop's control channel and the configuration file: each test has its
// own scenario, configuration, service name, folders and control channel, and waits for the
// daemon to be idle, never for a time. A failing test prints the picture of the desktop and
// the daemon's log.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/src/cli/daemon_fixture.h"

namespace lumvik::test {

using Json = nlohmann::json;

// One display (0,0)-(1920,1080), menu bar 25, Dock hidden; Editor with A and B.
inline const std::string kTwoWindows = R"([[display]]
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

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

inline Frame frame_of_array(const Json& f) {
  return {f.at(0).get<double>(), f.at(1).get<double>(), f.at(2).get<double>(), f.at(3).get<double>()};
}

inline std::ostream& operator<<(std::ostream& out, const Frame& f) {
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
  // Waits until `done` holds, looking again after each idle wait; false once `limit` of real
  // time has passed without it.
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      idle();
    }
    return true;
  }
  // The desktop the daemon starts on, instead of the two windows.
  void desktop_scenario(const std::string& toml) { write_text(root / "scenario.toml", toml); }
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
  // What the daemon reports as active: display, Space, focused window.
  Json active() {
    const ProcessResult query = lumvik({"query", "active"});
    EXPECT_EQ(query.status, 0) << query.err;
    return query.status == 0 ? Json::parse(query.out) : Json::object();
  }
  // Whether the windows stand in a row in this order: one top edge and height, side by side
  // without overlapping.
  static bool tiled(const std::map<std::string, Frame>& frames, const std::vector<std::string>& order) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto left = frames.find(order[i - 1]);
      const auto right = frames.find(order[i]);
      if (left == frames.end() || right == frames.end()) return false;
      const Frame& l = left->second;
      const Frame& r = right->second;
      if (l.y != r.y || l.height != r.height || l.x + l.width > r.x) return false;
    }
    return true;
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

}  // namespace lumvik::test
