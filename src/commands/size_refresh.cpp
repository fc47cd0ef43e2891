/*
 * Requests sizes for a set of windows a short delay after their move to another display was
 * scheduled. The parameters are packed into a SizeRefresh, which a registered system owns until
 * the follow-up of a Timeout runs it. Only then are the strip, the usable area and the window
 * bounds looked up, so the refresh works with the state after the delay and gives up if what it
 * needs is gone. New sizes go out as commands, not as direct writes to Bounds.
 */
#include "src/commands/size_refresh.h"

#include <algorithm>
#include <utility>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/timeout.h"

namespace lumvik {

namespace {

constexpr std::string_view kCommandsTarget = "lumvik::commands";
// How long after the move the windows are sized again.
constexpr std::int64_t kRefreshDelayNs = 150'000'000;

}  // namespace

void refresh_window_size(const SizeRefresh& refresh, ecs::Query<ecs::Entity, const Bounds&> windows,
                         ecs::Query<const LayoutStrip&, const ecs::ChildOf&> strips,
                         ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                         ecs::Res<config::Config> config, ecs::Commands commands) {
  // 1. The strip of the display that holds the window.
  const LayoutStrip* strip = nullptr;
  // Both conditions are needed: the strip must belong to the target display and already hold the
  // window. If the window has not reached a strip there, nothing is resized.
  for (auto [layout, parent] : strips) {
    if (parent.parent == refresh.display && layout.contains(refresh.window)) {
      strip = &layout;
      break;
    }
  }
  if (strip == nullptr) return;

  // 2. The display's usable area.
  auto display = displays.get(refresh.display);
  if (!display) return;
  const IRect usable = manager::actual_display_bounds(std::get<0>(*display), std::get<1>(*display), *config);
  const std::int32_t usable_width = usable.width();
  const std::int32_t usable_height = usable.height();
  if (usable_width <= 0 || usable_height <= 0) return;

  // 3. The window.
  auto window = windows.get(refresh.window);
  if (!window) return;
  logging::debug(kCommandsTarget, "Refreshing size of window {}", refresh.window);

  // 5. The width.
  const std::int32_t current = std::get<1>(*window).width;
  const std::int32_t wanted = refresh.ratio ? round_i32(*refresh.ratio * usable_width) : current;
  // The early return on an empty usable area keeps the upper bound at 1 or more, as std::clamp
  // requires. A ratio of 1.5 on a width of 1600 asks for 2400 and gets 1600.
  const std::int32_t width = std::clamp(wanted, 1, usable_width);

  if (refresh.whole_group) {
    // 6. Every listed window, full height; then the strip around the window.
    for (ecs::Entity listed : refresh.windows) resize_entity(commands, listed, {width, usable_height});
    reshuffle_around(commands, refresh.window);
    return;
  }
  // 7. The listed windows of the window's column whose width differs, keeping their heights.
  const auto column = strip->index_of(refresh.window);
  if (!column) return;
  for (ecs::Entity listed : refresh.windows) {
    auto other = windows.get(listed);
    const auto listed_column = strip->index_of(listed);
    // Listed windows that have no Bounds any more, or that sit in another column or in no column
    // of this strip, are left as they are.
    if (!other || !listed_column || *listed_column != *column) continue;
    const Bounds& bounds = std::get<1>(*other);
    if (bounds.width != width) resize_entity(commands, listed, {width, bounds.height});
  }
}

// The refresh is moved into the system's closure, since the caller's data may be gone by the time
// the delay ends.
void spawn_size_refresh(ecs::Commands& commands, SizeRefresh refresh) {
  const ecs::SystemId system = commands.register_system(
      "refresh_window_size",
      [refresh = std::move(refresh)](ecs::Query<ecs::Entity, const Bounds&> windows,
                                     ecs::Query<const LayoutStrip&, const ecs::ChildOf&> strips,
                                     ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>> displays,
                                     ecs::Res<config::Config> config, ecs::Commands commands) {
        refresh_window_size(refresh, windows, strips, displays, config, commands);
      });
  commands.spawn(Timeout(ecs::Duration::nanos(kRefreshDelayNs)).with_follow_up(system));
}

void schedule_refresh_window_size(ecs::Commands& commands, ecs::Entity window, std::vector<ecs::Entity> windows,
                                  ecs::Entity display, std::optional<double> ratio) {
  spawn_size_refresh(commands, SizeRefresh{window, std::move(windows), display, ratio, true});
}

}  // namespace lumvik
