/*
 * Applies the configured window rules to newly added windows and keeps their padding in step with
 * the configuration later. Tiled windows get their padding and, if a rule asks for it, a width;
 * after each step the frame is read back, so the model holds what the system reports and not what
 * was requested. Floating windows get only a grid frame, and only outside initialization. The
 * refresh system compares paddings and flags the layout components of windows whose padding
 * differs.
 */
#include "src/ecs/systems/window_defaults.h"

#include <cmath>
#include <vector>

#include "log/log.h"
#include "src/config/rules.h"
#include "src/ecs/systems/window_leave.h"
#include "src/manager/display.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kWindowDefaultsTarget = "lumvik::ecs::triggers";

// The model takes the window's frame as the system reports it; a failed read leaves it.
void take_frame(manager::WindowApi& window, Position& position, Bounds& bounds, WidthRatio& ratio,
                double display_width) {
  const Result<IRect> frame = window.update_frame();
  if (!frame) return;
  position = Position{frame->min.x, frame->min.y};
  bounds = Bounds{frame->width(), frame->height()};
  // A window 960 wide on a display of 1920 gets 0.5; a display without width gives 0 instead of a
  // division by zero.
  ratio = WidthRatio{display_width > 0.0 ? static_cast<double>(frame->width()) / display_width : 0.0};
}

}  // namespace

// The share of the width left beside the focused window: 0.6 gives 0.4. Without a usable ratio, or
// from 0.95 up where hardly anything is left, the answer is the full width.
double complement_of_focused(std::optional<double> focused_ratio) {
  if (!focused_ratio) return 1.0;
  const double r = *focused_ratio;
  if (!std::isfinite(r) || r == 0.0 || r >= 0.95) return 1.0;
  return 1.0 - r;
}

void apply_window_defaults(WindowDefaultsParams params) {
  if (params.added.is_empty()) return;
  const manager::Display& display = params.workspace.active_display();
  const double display_width = display.bounds.width();
  std::optional<double> focused_ratio;
  for (const WidthRatio& ratio : params.focused) {
    focused_ratio = ratio.ratio;
    break;
  }
  const double complement = complement_of_focused(focused_ratio);

  for (auto [entity, window_mut, position, bounds, ratio, parent] : params.added) {
    auto application = params.applications.get(parent.parent);
    if (!application) continue;
    // Reaching the window this way does not flag the Window component as changed.
    manager::WindowApi& window = *window_mut.bypass_change_detection().api;
    const std::vector<config::WindowParams> rules = params.config->window_rules_for(window, *(*application).api);
    logging::debug(kWindowDefaultsTarget, "Applying window defaults for '{}'", window.id());

    if (!floats_by_rules(rules, window)) {
      const config::RulePaddings paddings = config::rule_paddings(rules);
      // The padding goes in before the frame is read, so that the frame taken into the model
      // carries the inset.
      window.set_padding(manager::PaddingAxis::Vertical, paddings.vertical);
      window.set_padding(manager::PaddingAxis::Horizontal, paddings.horizontal);
      take_frame(window, *position, *bounds, *ratio, display_width);
      const auto width = config::rule_width(rules);
      if (!width) continue;
      const auto* number = std::get_if<double>(&width->value);
      // A width rule without a number takes the complement. A share of 0.5 on a display 1920 wide
      // asks for 960, with the height just read kept.
      const double share = number != nullptr ? *number : complement;
      window.resize({round_i32(share * display_width), window.frame().height()});
      // The window may not take the exact size asked for, so the frame is read once more.
      take_frame(window, *position, *bounds, *ratio, display_width);
      continue;
    }
    // Floating windows met during initialization stay where they are.
    if (params.initializing) continue;
    const auto cell = config::rule_grid(rules);
    if (!cell) continue;
    const IRect frame = grid_frame(*cell, manager::actual_display_bounds(display, params.workspace.dock(), *params.config));
    window.reposition(frame.min);
    window.resize({frame.width(), frame.height()});
  }
}

void refresh_window_padding(
    ecs::Query<const Window&, const ecs::ChildOf&, Position&, Bounds&, LayoutPosition&, ecs::Without<Unmanaged>>
        windows,
    ecs::Query<const Application&> applications, ecs::Res<config::Config> config) {
  DebugSpan span(logging::Level::debug, kWindowDefaultsTarget, "refresh_window_padding");
  for (auto [window, parent, position, bounds, layout_position] : windows) {
    config::RulePaddings paddings;
    if (auto application = applications.get(parent.parent)) {
      paddings = config::rule_paddings(config->window_rules_for(*window.api, *(*application).api));
    }
    // Equal paddings end the work here; otherwise every run would flag every window for layout.
    if (window->horizontal_padding() == paddings.horizontal && window->vertical_padding() == paddings.vertical) {
      continue;
    }
    window->set_padding(manager::PaddingAxis::Horizontal, paddings.horizontal);
    window->set_padding(manager::PaddingAxis::Vertical, paddings.vertical);
    // The cached frame is the padded one and the window has not moved: read it again so that it
    // carries the new inset. Otherwise the layout's frame, unchanged by a padding, would match the
    // stale cache and never reach the window. A failed read keeps the cache.
    (void)window->update_frame();
    // A full-screen window keeps the new padding but is not flagged for layout.
    if (window->is_full_screen()) continue;
    // The values stay the same; only the change flags are raised, so that systems watching these
    // components handle the window again.
    position.set_changed();
    bounds.set_changed();
    layout_position.set_changed();
  }
}

}  // namespace lumvik
