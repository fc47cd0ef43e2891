// The commands that change which windows the active strip holds and in which order: the
// manage toggle between tiled and floating, and the arrangement by window-rule rank.
#include <algorithm>
#include <limits>
#include <numeric>

#include <fmt/ranges.h>

#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"

namespace lumvik::commands {

namespace {

// The rank of a window without a rule giving it an order.
constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();

// Whether macOS agrees that `window` is focused: its application is in front and names it
// (or cannot say) as its focused window. An application that cannot be found agrees.
bool system_agrees(const Window& window, const Application* application) {
  if (application == nullptr) return true;
  if (!(*application)->is_frontmost()) return false;
  const auto focused = (*application)->focused_window_id();
  return !focused || *focused == window->id();
}

}  // namespace

void toggle_managed_handler(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                            ecs::Query<LayoutStrip&, ecs::Has<ActiveWorkspaceMarker>, ecs::Without<Window>> strips,
                            ecs::Commands commands) {
  if (!next_window_command(*inbox, {kOperation<Operation::Manage>})) return;
  const auto entity = focused_window(focused);
  if (!entity) return;
  const auto item = get_window(windows, *entity);
  if (!item) return;
  const Window& window = std::get<0>(*item);
  const WindowId id = window->id();
  const auto by_id = find_window_by_id(windows, id);
  const Application* application = by_id ? application_of(*by_id, applications) : nullptr;
  if (!system_agrees(window, application)) {
    logging::debug(kCommandsTarget, "not toggling window {}: macOS has focused another window", id);
    return;
  }
  const bool unmanaged = std::get<3>(*item) != nullptr;
  logging::debug(kCommandsTarget, "window: {} {} unmanaged: {}.", id, *entity, unmanaged);
  if (!commands.contains(*entity)) return;
  if (!unmanaged) {
    commands.entity(*entity).insert(Unmanaged::Floating);
    return;
  }
  commands.entity(*entity).remove<Unmanaged>();
  for (auto [strip, active] : strips) {
    if (strip.get().contains(*entity)) return;
  }
  for (auto [strip, active] : strips) {
    if (!active) continue;
    strip->append(*entity);
    reshuffle_around(commands, *entity);
    return;
  }
}

void arrange_strip_handler(Inbox inbox, FocusedWindowQuery focused, WindowQuery windows, ApplicationQuery applications,
                           ecs::Res<config::Config> config, ActiveWorkspaceMut workspace, ecs::Commands commands) {
  if (!next_window_command(*inbox, {kOperation<Operation::Arrange>})) return;
  auto&& [strip, strip_entity] = *workspace.strip;
  const std::vector<ecs::Entity> heads = strip.get().column_heads();
  std::vector<std::uint32_t> ranks;
  ranks.reserve(heads.size());
  for (const ecs::Entity head : heads) {
    ranks.push_back(application_rule_order(windows, applications, head, *config).value_or(kUnranked));
  }
  std::vector<std::size_t> order(heads.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t column) { return ranks[column]; });
  if (std::ranges::is_sorted(order)) return;

  // current[i]: the former position of the column standing at i now.
  std::vector<std::size_t> current(heads.size());
  std::iota(current.begin(), current.end(), std::size_t{0});
  LayoutStrip& layout = *strip;
  for (std::size_t target = 0; target < order.size(); ++target) {
    const auto at = static_cast<std::size_t>(std::ranges::find(current, order[target]) - current.begin());
    if (at == target) continue;
    layout.move_column(at, target);
    const std::size_t moved = current[at];
    current.erase(current.begin() + static_cast<std::ptrdiff_t>(at));
    current.insert(current.begin() + static_cast<std::ptrdiff_t>(target), moved);
  }
  logging::debug(kCommandsTarget, "arranged strip by rank: [{}]", fmt::join(ranks, ", "));
  if (const auto window = focused_window(focused)) reshuffle_around(commands, *window);
}

}  // namespace lumvik::commands
