/*
 * Puts a window that has stopped floating back into a strip and has that strip laid out around it.
 * The observer and the retry both go through return_window, which settles the target column, takes
 * the window out of the strips that hold it, and inserts it into its recorded strip or else into
 * the active one. Any outcome but Placed leaves the window marked AwaitingStrip, and the retry
 * works from that marker. PreviousManagedStrip outlives a failed attempt, so a later one still
 * knows the recorded place.
 */
#include "src/ecs/systems/window_return.h"

#include <algorithm>
#include <vector>

#include "ecs/hierarchy.h"
#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {

constexpr std::string_view kWindowReturnTarget = "lumvik::ecs::triggers";

enum class ReturnOutcome : std::uint8_t {
  // No single active display, or start-up: nothing was done.
  Skipped,
  // Taken out of every strip but put into none (no active strip).
  Unplaced,
  // Also the outcome for a strip that is not the active one, where no layout is asked for.
  Placed,
};

// An index past the end becomes the slot after the last column: with 3 columns, 7 gives 3. The
// comparison is made in 64 bits before narrowing, so a huge index cannot wrap to a small one.
std::size_t clamp_index(std::uint64_t index, const LayoutStrip& strip) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(index, strip.columns.size()));
}

// The rules of the window and its application; none when either is not found.
std::optional<std::vector<config::WindowParams>> window_rules(const ReturnParams& params, ecs::Entity entity) {
  const auto window = get_window(params.windows, entity);
  if (!window) return std::nullopt;
  auto application = params.applications.get(std::get<2>(*window).parent);
  if (!application) return std::nullopt;
  return params.config->window_rules_for(*std::get<0>(*window).api, *std::get<0>(*application).api);
}

// Puts the window into the active strip: at the target column, else where its centre falls
// among the column heads, else at the end. False without an active strip.
bool insert_into_active(ReturnParams& params, ecs::Entity entity, std::optional<std::uint64_t> target) {
  for (auto [strip_entity, strip, active] : params.strips) {
    if (!active) continue;
    std::optional<std::size_t> index;
    if (target) {
      index = clamp_index(*target, strip.get());
    } else if (auto geometry = params.geometry.get(entity)) {
      const auto& [layout, position, bounds, ratio, reposition, resize] = *geometry;
      // Ordering the two edges keeps left at or below right even for a negative width.
      const std::int32_t left = std::min(position.x, add_i32(position.x, bounds.width));
      const std::int32_t right = std::max(position.x, add_i32(position.x, bounds.width));
      if (auto [found, at] = insertion_column(strip.get(), params.geometry, left, right); found) index = at;
    }
    if (index) {
      strip->insert_at(*index, entity);
    } else {
      strip->append(entity);
    }
    return true;
  }
  return false;
}

ReturnOutcome return_window(ecs::Entity entity, ReturnParams& params) {
  const std::optional<IRect> usable = single_active_usable(params.active_display, *params.config);
  if (!usable || params.initializing) return ReturnOutcome::Skipped;
  logging::debug(kWindowReturnTarget, "Entity {} is managed again.", entity);

  std::optional<PreviousManagedStrip> previous;
  if (auto found = params.previous.get(entity)) previous = *found;
  std::optional<std::uint64_t> target;
  // A later rule index may replace this column, but only for a window whose record does not say it
  // was floating.
  if (previous) target = previous->column_index;
  if (const auto rules = window_rules(params, entity)) {
    apply_rule_padding_and_width(entity, *usable, *rules, *params.config, params.commands);
    // A window that floated before goes back to its recorded column.
    if (!previous || !previous->was_floating) {
      if (const auto index = config::first_rule_value(*rules, &config::WindowParams::index)) target = *index;
    }
  }

  // Removal comes before any insert, so the window cannot end up in two strips, and the column
  // counts used for clamping below no longer include it.
  for (auto [strip_entity, strip, active] : params.strips) {
    if (strip.get().contains(entity)) strip->remove(entity);
  }

  // Three states: empty means no strip took the window, false that a strip other than the active
  // one did, true that it is in the active strip.
  std::optional<bool> placed_in_active;
  if (previous) {
    for (auto [strip_entity, strip, active] : params.strips) {
      // Rows of one Space share the id, so the virtual index is needed to tell them apart.
      if (strip.get().id != previous->space_id || strip.get().virtual_index != previous->virtual_index) continue;
      // The strip may have lost columns meanwhile: a recorded column 4 in a strip that now has 2
      // becomes 2. Without a target the window goes to the end.
      strip->insert_at(clamp_index(target.value_or(strip.get().columns.size()), strip.get()), entity);
      placed_in_active = active;
      break;
    }
  }
  // Reached when there is no record or its strip no longer exists; a recorded column then still
  // counts as the target in the active strip.
  if (!placed_in_active && insert_into_active(params, entity, target)) placed_in_active = true;

  if (params.commands.contains(entity)) {
    params.commands.entity(entity).remove<FloatsWhenRestored>();
    // Kept while the window waits for a strip: the retry returns it to the recorded place.
    if (placed_in_active) params.commands.entity(entity).remove<PreviousManagedStrip>();
  }
  if (!placed_in_active) return ReturnOutcome::Unplaced;
  // A parked row is laid out when it is shown.
  if (!*placed_in_active) return ReturnOutcome::Placed;

  if (auto geometry = params.geometry.get(entity)) {
    const Position& position = std::get<1>(*geometry);
    reposition_entity(params.commands, entity, {position.x, position.y});
  }
  if (params.commands.contains(entity)) params.commands.entity(entity).insert(VerifyWindowPosition{3});
  reshuffle_around(params.commands, entity);
  return ReturnOutcome::Placed;
}

}  // namespace

void apply_rule_padding_and_width(ecs::Entity window, IRect usable, std::span<const config::WindowParams> rules,
                                  const config::Config& config, ecs::Commands& commands) {
  const config::RulePaddings paddings = config::rule_paddings(rules);
  if (commands.contains(window)) {
    // Runs when the commands are applied, by which time the window may be gone, hence the second
    // lookup. The paddings are captured by value because the rules are only borrowed for this
    // call.
    commands.queue([window, paddings](ecs::World& world) {
      const Window* target = world.get<Window>(window);
      if (target == nullptr) return;
      target->api->set_padding(manager::PaddingAxis::Vertical, paddings.vertical);
      target->api->set_padding(manager::PaddingAxis::Horizontal, paddings.horizontal);
    });
  }
  const auto width = config::rule_width(rules);
  if (!width) return;
  // A width given in another form than a ratio leaves the size alone.
  const auto* ratio = std::get_if<double>(&width->value);
  if (ratio == nullptr) return;
  const config::Padding padding = config.padding();
  // Computed in 64 bits so that the subtractions cannot overflow. A usable width of 1440 with
  // paddings of 10 and 10 leaves 1420, and a ratio of 0.5 asks for 710.
  const std::int64_t room = std::int64_t{usable.max.x} - usable.min.x - padding.left - padding.right;
  resize_entity(commands, window, {round_i32(*ratio * static_cast<double>(room)), usable.height()});
}

std::pair<bool, std::size_t> insertion_column(const LayoutStrip& strip, const WindowGeometryQuery& geometry,
                                              std::int32_t left, std::int32_t right) {
  // With heads centred at 200, 600 and 1000, a window spanning 500 to 900 has its centre at 700
  // and gets column 2. A head with the same centre does not count as right of it, so the window
  // goes after that head. Heads without geometry are skipped.
  const std::int32_t centre = midpoint_i32(left, right);
  const std::vector<ecs::Entity> heads = strip.column_heads();
  for (std::size_t i = 0; i < heads.size(); ++i) {
    auto item = geometry.get(heads[i]);
    if (!item) continue;
    const Position& position = std::get<1>(*item);
    const Bounds& bounds = std::get<2>(*item);
    const std::int64_t head_centre = (2 * std::int64_t{position.x} + bounds.width) / 2;
    if (head_centre > centre) return {true, i};
  }
  return {false, 0};
}

void window_managed_trigger(ecs::Trigger<ecs::Remove<Unmanaged>> trigger, ReturnParams params) {
  if (trigger.despawning()) return;
  const ecs::Entity entity = trigger.entity();
  if (!params.windows.contains(entity)) return;
  DebugSpan span(logging::Level::debug, kWindowReturnTarget, "window_managed_trigger", "trigger", entity);
  if (return_window(entity, params) != ReturnOutcome::Placed && params.commands.contains(entity)) {
    params.commands.entity(entity).insert(AwaitingStrip{});
  }
}

void retry_window_returns(ecs::Query<ecs::Entity, ecs::Has<Unmanaged>, ecs::With<AwaitingStrip, Window>> waiting,
                          ReturnParams params) {
  // These checks come before return_window because an attempt without an active strip would still
  // apply the rules and edit strips, on each run, for nothing.
  if (params.initializing || params.active_display.count() != 1) return;
  bool has_active_strip = false;
  for (auto [strip_entity, strip, active] : params.strips) has_active_strip = has_active_strip || active;
  if (!has_active_strip) return;
  for (auto [entity, unmanaged] : waiting) {
    bool held = false;
    // Looked up afresh for each window, since placing an earlier one changes the strips.
    for (auto [strip_entity, strip, active] : params.strips) held = held || strip.get().contains(entity);
    if (!unmanaged && !held) {
      logging::debug(kWindowReturnTarget, "Entity {} can be placed now.", entity);
      // Skipping the rest keeps the marker, so the window is tried again on a later run.
      if (return_window(entity, params) != ReturnOutcome::Placed) continue;
    }
    params.commands.entity(entity).remove<AwaitingStrip>();
  }
}

}  // namespace lumvik
