// Windows of a scenario looked up by title or number: their entity in the daemon's world and
// their frame on the simulated screen.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/ecs/components.h"
#include "tests/support/harness.h"

namespace lumvik::test {

// A desktop's first display as most scenarios have it: 1920 x 1080 at the origin, a menu bar
// 25 points high, the Dock hidden. A scenario appends its further displays and applications.
inline std::string plain_display_desktop(std::string_view rest) {
  return std::string("[[display]]\nbounds = [0, 0, 1920, 1080]\nmenubar_height = 25\ndock = \"hidden\"\n") +
         std::string(rest);
}

// The plain display and, right of it, a second one like it: (1920,0)-(3840,1080), menu bar 25,
// the Dock hidden.
inline std::string two_display_desktop(std::string_view rest) {
  return plain_display_desktop(
      "[[display]]\nbounds = [1920, 0, 1920, 1080]\nmenubar_height = 25\ndock = \"hidden\"\n" + std::string(rest));
}

// Two Editor windows, "one" and "two", 500 by 600 points side by side, as Editor window
// entries to append to a desktop.
inline constexpr std::string_view kTwoEditorWindows = R"(
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 100, 500, 600]
[[app.window]]
title = "two"
frame = [700, 100, 500, 600]
)";

// Editor (bundle id "com.example.editor") with A, B and C, and Mail ("com.example.mail") with
// M, 500 by 600 points each, overlapping from (100, 100) to the right, on the plain display.
inline std::string editor_and_mail_desktop() {
  return plain_display_desktop(R"(
[[app]]
name = "Editor"
bundle_id = "com.example.editor"
[[app.window]]
title = "A"
frame = [100, 100, 500, 600]
[[app.window]]
title = "B"
frame = [200, 100, 500, 600]
[[app.window]]
title = "C"
frame = [300, 100, 500, 600]
[[app]]
name = "Mail"
bundle_id = "com.example.mail"
[[app.window]]
title = "M"
frame = [400, 100, 500, 600]
)");
}

// Five windows of one application, 800 points wide side by side from the left edge (A to E),
// on the plain display with the pointer in the middle of the screen.
inline std::string five_columns_desktop() {
  return "cursor = [960, 540]\n" + plain_display_desktop(R"(
[[app]]
name = "Editor"
[[app.window]]
title = "A"
frame = [0, 25, 800, 1055]
[[app.window]]
title = "B"
frame = [800, 25, 800, 1055]
[[app.window]]
title = "C"
frame = [1600, 25, 800, 1055]
[[app.window]]
title = "D"
frame = [2400, 25, 800, 1055]
[[app.window]]
title = "E"
frame = [3200, 25, 800, 1055]
)");
}

// Starts on `options` and opens windows of the desktop's "Editor" one after another, each
// settled before the next: (title, width) at (100, 100), 600 points high.
inline Harness with_editor_windows(HarnessOptions options, const std::vector<std::pair<std::string, double>>& windows) {
  auto h = Harness::start(std::move(options));
  h.settle();
  for (const auto& [title, width] : windows) {
    h.open_window("Editor", sys::sim::standard_window(title, {{100, 100}, {width, 600}}));
    h.settle();
  }
  return h;
}

inline std::optional<ecs::Entity> entity_of_window(Harness& h, WindowId id) {
  for (auto [entity, window] : h.world().query<ecs::Entity, const Window&>()) {
    if (window->id() == id) return entity;
  }
  return std::nullopt;
}

inline std::optional<ecs::Entity> entity_of(Harness& h, std::string_view title) {
  return entity_of_window(h, static_cast<WindowId>(h.window_id(title)));
}

inline sys::CGRect frame_of(Harness& h, std::string_view title) {
  for (const auto& shown : h.screen()) {
    if (shown.title == title) return shown.frame;
  }
  ADD_FAILURE() << title << " is not on screen";
  return {};
}

// Frames of the titled windows, left to right, touch no other.
inline void expect_left_to_right(Harness& h, const std::vector<std::string>& titles) {
  for (std::size_t i = 0; i + 1 < titles.size(); ++i) {
    const sys::CGRect left = frame_of(h, titles[i]);
    const sys::CGRect right = frame_of(h, titles[i + 1]);
    EXPECT_LE(left.origin.x + left.size.width, right.origin.x) << titles[i] << " overlaps " << titles[i + 1];
  }
}

}  // namespace lumvik::test
