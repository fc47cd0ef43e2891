// The desktop command system: the gating of native Desktop control, the census of each
// command, target resolution and the commands on Desktops themselves (focus, create, destroy,
// reorder, swap).
#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/command_context.h"
#include "src/types/debug_text.h"

namespace lumvik {

namespace {

using manager::spaces::Census;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using manager::spaces::SpaceKind;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;

// step_from rejects an Nth index at or above this, the largest 32-bit value, before it adds one,
// so the sum still fits in 32 bits.
constexpr std::uint64_t kNoNth = 4294967295ULL;
// A failed create counts as a refusal by the window manager with up to 15 ordinary Desktops on the
// active display; from 16 on it is logged as a plain failure.
constexpr std::size_t kMaxDesktopsForRejection = 15;

// Merges the call operators of several lambdas into one visitor, so std::visit picks the lambda by
// alternative. Neither visitor here has a catch-all: an alternative added to the variant without
// its lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Null for events that carry no desktop command. The pointer reaches into the event, so it must
// not outlive it.
const DesktopOperation* desktop_operation(const Event& event) {
  const auto* command = std::get_if<Event::Command>(&event.value);
  if (command == nullptr) return nullptr;
  const auto* desktop = std::get_if<Command::Desktop>(&command->command.value);
  return desktop == nullptr ? nullptr : &desktop->operation;
}

// Leaves out fullscreen and other kinds, so comparing it with spaces.size() tells whether the
// display holds ordinary Desktops alone.
std::size_t desktop_count(const CensusDisplay& display) {
  return static_cast<std::size_t>(
      std::count_if(display.spaces.begin(), display.spaces.end(), [](const CensusSpace& s) { return is_ordinary_desktop(s); }));
}

// Keeps Spaces of all kinds, so positions here match the indices of a ReorderPlan.
std::vector<SpaceId> space_order(const CensusDisplay& display) {
  std::vector<SpaceId> order;
  for (const CensusSpace& s : display.spaces) order.push_back(s.space_id);
  return order;
}

// The current Space of a direction's reference display, by index.
std::optional<std::size_t> current_index(const CensusDisplay& display) {
  for (std::size_t i = 0; i < display.spaces.size(); ++i) {
    if (display.spaces[i].active) return i;
  }
  return std::nullopt;
}

// Walks from the active Space of one display and stops at its ends without wrapping: East from the
// last Space finds nothing. With [Desktop 1, fullscreen, Desktop 2] and Desktop 1 active, East
// gives the fullscreen Space with `any_kind` and Desktop 2 without it.
std::optional<CensusSpace> step_from(const CensusDisplay& display, const Direction& direction, bool any_kind) {
  const auto& spaces = display.spaces;
  const std::optional<std::size_t> reference = current_index(display);
  // Applies to First, Last and Nth too, although they don't use the reference: a display without
  // an active Space resolves no direction at all.
  if (!reference) return std::nullopt;
  const auto pick = [&](std::size_t i) { return std::optional<CensusSpace>(spaces[i]); };
  if (const auto* nth = std::get_if<Direction::Nth>(&direction.value)) {
    if (nth->index >= kNoNth) return std::nullopt;
    for (const CensusSpace& s : spaces) {
      // The index counts from zero and Desktop numbers from one, so index 0 finds number 1. Spaces
      // without a number are passed over, and `any_kind` plays no part.
      if (s.number && *s.number == nth->index + 1) return s;
    }
    return std::nullopt;
  }
  if (std::holds_alternative<Direction::First>(direction.value)) {
    for (std::size_t i = 0; i < spaces.size(); ++i) {
      if (any_kind || is_ordinary_desktop(spaces[i])) return pick(i);
    }
    return std::nullopt;
  }
  if (std::holds_alternative<Direction::Last>(direction.value)) {
    // The condition tests before it decrements, so with three Spaces the body sees 2, 1, 0, and an
    // empty list ends at once without the unsigned index wrapping in the body.
    for (std::size_t i = spaces.size(); i-- > 0;) {
      if (any_kind || is_ordinary_desktop(spaces[i])) return pick(i);
    }
    return std::nullopt;
  }
  // East and South both step forward; the directions not handled by now step backward.
  const bool forward = std::holds_alternative<Direction::East>(direction.value) ||
                       std::holds_alternative<Direction::South>(direction.value);
  if (forward) {
    for (std::size_t i = *reference + 1; i < spaces.size(); ++i) {
      if (any_kind || is_ordinary_desktop(spaces[i])) return pick(i);
    }
    return std::nullopt;
  }
  // Starts one before the reference: from 2 it looks at 1, then 0; from 0 it looks at nothing and
  // the result is none.
  for (std::size_t i = *reference; i-- > 0;) {
    if (any_kind || is_ordinary_desktop(spaces[i])) return pick(i);
  }
  return std::nullopt;
}

}  // namespace

// ---- pure helpers ------------------------------------------------------------------------

std::optional<CensusSpace> resolve_desktop_target(const Census& census, DisplayId active, const DesktopTarget& target,
                                                  bool any_kind) {
  // Directions and numbers search one display, the target's own or else `active`. A Space id
  // searches the whole census and ignores both `active` and `any_kind`, so a caller that needs an
  // ordinary Desktop must still check the kind of the result.
  return std::visit(
      Overloaded{
          [&](const DesktopTarget::Direction& t) -> std::optional<CensusSpace> {
            const CensusDisplay* display = find_census_display(census, t.display.value_or(active));
            if (display == nullptr) return std::nullopt;
            return step_from(*display, t.direction, any_kind);
          },
          [&](const DesktopTarget::Number& t) -> std::optional<CensusSpace> {
            if (t.number == 0) return std::nullopt;
            const CensusDisplay* display = find_census_display(census, t.display.value_or(active));
            if (display == nullptr) return std::nullopt;
            for (const CensusSpace& s : display->spaces) {
              // A Space without a number compares unequal here, since an empty optional doesn't
              // equal a value.
              if (s.number == t.number) return s;
            }
            return std::nullopt;
          },
          [&](const DesktopTarget::SpaceId& t) -> std::optional<CensusSpace> {
            if (t.id == 0) return std::nullopt;
            const CensusSpace* s = find_census_space(census, t.id);
            // Hands out a copy, so the result stays valid after the census is gone.
            return s == nullptr ? std::nullopt : std::optional<CensusSpace>(*s);
          },
      },
      target.value);
}

std::expected<ReorderPlan, std::string> check_reorder_target(const DesktopTarget& target, const Census& census,
                                                             DisplayId active) {
  const std::optional<CensusSpace> resolved = resolve_desktop_target(census, active, target, false);
  if (!resolved) return std::unexpected(fmt::format("target {} out of range or not found", debug_string(target)));
  const CensusDisplay* display = find_census_display(census, resolved->display_id);
  if (display == nullptr) return std::unexpected(fmt::format("display {} missing from census", resolved->display_id));
  // One Space of another kind is enough to refuse. This also covers targets given by Space id,
  // which resolve without a kind check, and it makes an index into `spaces` the same as a position
  // among the Desktops.
  if (desktop_count(*display) != display->spaces.size()) {
    return std::unexpected(fmt::format("display {} contains fullscreen Spaces; desktop reorder/swap unsupported",
                                       display->display_id));
  }
  ReorderPlan plan{*display, 0, 0};
  // Index 0 is a valid position, so a current Space that isn't in the list needs a flag of its own
  // to be told apart from the first one.
  bool current_found = false;
  for (std::size_t i = 0; i < display->spaces.size(); ++i) {
    if (display->spaces[i].space_id == display->current_space) {
      plan.current_index = i;
      current_found = true;
    }
    if (display->spaces[i].space_id == resolved->space_id) plan.target_index = i;
  }
  if (!current_found) {
    return std::unexpected(
        fmt::format("active space {} missing on display {}", display->current_space, display->display_id));
  }
  return plan;
}

std::optional<DisplayId> marked_active_display(DesktopDisplayQuery& displays) {
  std::optional<DisplayId> first;
  for (auto [entity, display, active] : displays) {
    if (active) return display.id;
    if (!first) first = display.id;
  }
  return first;
}

// ---- the system --------------------------------------------------------------------------

void desktop_command_system(DesktopCommandParams params) {
  if (!params.bridge) {
    bool any = false;
    // The short circuit skips the test, not the loop, so the reader still goes through all events
    // and several commands in one frame give a single warning.
    for (const Event& event : params.events.read()) any = any || desktop_operation(event) != nullptr;
    if (any) logging::warn(kDesktopOpsTarget, "desktop command ignored: native DesktopBridge unavailable");
    return;
  }
  // One context serves all commands of the frame, so they share the same params and run in the
  // order of their events.
  DesktopCommandContext context(params, ***params.bridge);
  for (const Event& event : params.events.read()) {
    if (const DesktopOperation* operation = desktop_operation(event)) context.handle(*operation);
  }
}

void DesktopCommandContext::handle(const DesktopOperation& operation) {
  // The first command may arrive before the bridge was probed, so the probe is made up for here.
  if (p.bridge_state.get().status == BridgeStatus::Unprobed && !p.bridge_state.get().confirmed) {
    // The probe is given the stored displays, so an empty census is read first.
    if (p.census.get().displays.empty()) refresh_desktop_census(bridge, p.census);
    probe_wm_bridge(bridge, p.census.get().displays, p.bridge_state);
  }
  // Reads the status anew, because the probe just above may have settled it.
  if (p.bridge_state.get().status == BridgeStatus::Disabled) {
    logging::debug(kDesktopOpsTarget, "desktop command {} ignored: WMBridge mutations unavailable",
                   debug_string(operation));
    flash_desktop_controls_unavailable(*p.bridge_state, p.commands);
    return;
  }
  std::visit(Overloaded{
                 [&](const DesktopOperation::Focus& op) { focus(op); },
                 [&](const DesktopOperation::MoveWindow& op) { move_window(op); },
                 [&](const DesktopOperation::Create& op) { create(op); },
                 [&](const DesktopOperation::Destroy& op) { destroy(op); },
                 [&](const DesktopOperation::Reorder& op) { reorder(op); },
                 [&](const DesktopOperation::Swap& op) { swap(op); },
                 [&](const DesktopOperation::Pin& op) { pin(op); },
                 [&](const DesktopOperation::Unpin&) { unpin(); },
                 [&](const DesktopOperation::Assign& op) { assign(op); },
             },
             operation.value);
}

// Pairs the active display with a census read now from the bridge; the stored census is neither
// used nor updated. Without any display it gives up silently, while a failed read is logged under
// `label`.
std::optional<std::pair<DisplayId, Census>> DesktopCommandContext::census_step(std::string_view label) {
  const std::optional<DisplayId> active = marked_active_display(p.world.displays);
  if (!active) return std::nullopt;
  auto census = bridge.display_spaces();
  if (!census) {
    logging::warn(kDesktopOpsTarget, "{} census failed: {}", label, census.error());
    return std::nullopt;
  }
  return std::pair{*active, std::move(*census)};
}

// ---- the commands on Desktops ------------------------------------------------------------

void DesktopCommandContext::focus(const DesktopOperation::Focus& op) {
  auto step = census_step("desktop focus");
  if (!step) return;
  const auto& [active, census] = *step;
  // Focus passes `any_kind` as true, so direction steps can land on fullscreen Spaces, which the
  // other commands here skip.
  const std::optional<CensusSpace> target = resolve_desktop_target(census, active, op.target, true);
  if (!target) {
    logging::debug(kDesktopOpsTarget, "desktop focus target {} out of range or not found", debug_string(op.target));
    return;
  }
  std::optional<ecs::Entity> to_focus;
  // A fullscreen Space may name its window, which then becomes the one to focus. For other Spaces
  // `to_focus` stays empty.
  if (const auto* fullscreen = std::get_if<SpaceKind::Fullscreen>(&target->kind.value); fullscreen && fullscreen->window) {
    to_focus = find_window_entity(p.windows, static_cast<WindowId>(*fullscreen->window));
  }
  focus_desktop(*target, census, active, to_focus, focused_window());
}

void DesktopCommandContext::create(const DesktopOperation::Create& op) {
  // Taken before the Space is created, so that an id which already existed can be recognised
  // afterwards.
  auto census = bridge.display_spaces();
  if (!census) {
    logging::warn(kDesktopLifecycleTarget, "desktop create census failed: {}", census.error());
    return;
  }
  auto created = bridge.create_space();
  if (created) {
    // An id known beforehand means no new Desktop, and a check for its presence would prove
    // nothing. The census is read again and no operation is registered.
    if (find_census_space(*census, *created) != nullptr) {
      logging::warn(kDesktopLifecycleTarget, "desktop create returned pre-existing space {}; resyncing census",
                    *created);
      refresh_desktop_census(bridge, p.census);
      return;
    }
    if (op.focus && p.history) remember_focus_before_switch(focused_window());
    // The follow-up is registered with or without `op.focus` and carries the flag along, so the
    // choice to focus is left to that step, once the Desktop is there.
    register_op(fmt::format("create desktop {}", *created), Check{Check::DesktopPresent{*created}},
                FollowUp{FollowUp::FocusCreated{*created, op.focus}});
    return;
  }
  const BridgeError& e = created.error();
  // Acting on a refusal turns native Desktop control off for the run, so all conditions must hold:
  // a failed operation that may have applied, a bridge not yet confirmed, an active session, and
  // an active display found in the census with at most 15 Desktops.
  const auto refused_by_window_manager = [&] {
    if (e.kind != BridgeError::Kind::OperationFailed || !e.may_have_applied || p.bridge_state.get().confirmed) {
      return false;
    }
    if (!bridge.ensure_session_active()) return false;
    const std::optional<DisplayId> active = marked_active_display(p.world.displays);
    const CensusDisplay* display = active ? find_census_display(*census, *active) : nullptr;
    return display != nullptr && desktop_count(*display) <= kMaxDesktopsForRejection;
  };
  if (refused_by_window_manager()) {
    disable_native_desktops(*p.bridge_state, fmt::format("desktop create rejected by WindowManager ({})", e));
    // Waiting operations and their follow-up steps are dropped together with native control.
    p.pending->queue.clear();
    flash_desktop_controls_unavailable(*p.bridge_state, p.commands);
    // The failed call may still have changed something, so the stored census is brought up to
    // date.
    refresh_desktop_census(bridge, p.census);
    return;
  }
  log_result("desktop create", std::unexpected(e));
}

void DesktopCommandContext::destroy(const DesktopOperation::Destroy& op) {
  auto step = census_step("desktop destroy");
  if (!step) return;
  const auto& [active, census] = *step;
  std::optional<CensusSpace> space;
  if (op.target) {
    space = resolve_desktop_target(census, active, *op.target, false);
  } else if (const CensusDisplay* display = find_census_display(census, active)) {
    // The lookup covers all displays, so the Space found must also belong to the active one before
    // it is taken as the default target.
    if (const CensusSpace* current = find_census_space(census, display->current_space);
        current != nullptr && current->display_id == active) {
      space = *current;
    }
  }
  if (!space) {
    logging::debug(kDesktopLifecycleTarget, "desktop destroy target {} not found", debug_string(op.target));
    return;
  }
  // Needed although the target was resolved without `any_kind`: a target given by Space id and the
  // current Space taken by default both get here without a kind check.
  if (!is_ordinary_desktop(*space)) {
    logging::warn(kDesktopLifecycleTarget, "desktop destroy refused: space {} is not a Desktop", space->space_id);
    return;
  }
  const CensusDisplay* display = find_census_display(census, space->display_id);
  if (display == nullptr) return;
  // Counts ordinary Desktops, so a display with one Desktop and two fullscreen Spaces still
  // refuses.
  if (desktop_count(*display) < 2) {
    logging::warn(kDesktopLifecycleTarget, "desktop destroy refused: {} is the last Desktop on display {}",
                  space->space_id, display->display_id);
    return;
  }
  // Read even without `empty_only`, because both ways of destroying below take the window list; if
  // it can't be read, the Desktop is kept.
  auto windows = bridge.windows_on_space(space->space_id, true);
  if (!windows) {
    logging::warn(kDesktopLifecycleTarget, "desktop destroy refused: {}",
                  fmt::format("enumerating windows in space {}: {}", space->space_id, windows.error()));
    return;
  }
  if (op.empty_only && !windows->empty()) {
    // A Desktop holding nothing but sticky windows passes as empty. A window missing from the
    // answer counts as not sticky: with windows 3 and 7 and an answer for 3 alone, the destroy is
    // refused.
    const auto sticky = bridge.window_stickiness(*windows);
    const bool only_sticky = !sticky.empty() && std::all_of(windows->begin(), windows->end(), [&](WindowId w) {
      auto it = sticky.find(w);
      return it != sticky.end() && it->second;
    });
    if (!only_sticky) {
      logging::warn(kDesktopLifecycleTarget, "desktop destroy refused: {}",
                    fmt::format("desktop {} is not empty; refusing --empty-only destroy", space->space_id));
      return;
    }
  }
  // Tests the Space's own flag, not whether its display is the active one; the vacate path gets
  // `active` and the census as well.
  if (space->active) {
    vacate_desktop(*space, *display, active, census, std::move(*windows));
  } else {
    destroy_desktop(*space, *display, std::move(*windows));
  }
}

// The shared first half of reorder and swap. None means either a refusal, already logged, or
// nothing to do, so callers just return.
std::optional<ReorderPlan> DesktopCommandContext::reorder_plan(std::string_view what, const DesktopTarget& target) {
  auto step = census_step(fmt::format("desktop {}", what));
  if (!step) return std::nullopt;
  const auto& [active, census] = *step;
  auto plan = check_reorder_target(target, census, active);
  if (!plan) {
    logging::warn(kDesktopLifecycleTarget, "desktop {} refused: {}", what, plan.error());
    return std::nullopt;
  }
  // Past this point the two indices differ, which swap relies on for `lo` being below `hi`.
  if (plan->current_index == plan->target_index) return std::nullopt;
  return std::move(*plan);
}

void DesktopCommandContext::reorder(const DesktopOperation::Reorder& op) {
  auto plan = reorder_plan("reorder", op.target);
  if (!plan) return;
  const CensusDisplay& display = plan->display;
  // Built up into the order expected after the move, which the registered check then compares with
  // the census.
  std::vector<SpaceId> order = space_order(display);
  const SpaceId current = order[plan->current_index];
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(plan->current_index));
  // The target index counts in the list without the moved Space, so it needs no correction when
  // moving right: [A, B, C, D] with current 0 and target 2 becomes [B, C, D], then [B, C, A, D].
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(plan->target_index), current);
  const auto index = static_cast<std::uint32_t>(plan->target_index);
  if (!log_result(fmt::format("desktop reorder {} -> index {}", current, index),
                  bridge.move_space_to_display_index(current, display.identifier, index))) {
    return;
  }
  register_op(fmt::format("reorder desktop {} to index {}", current, index),
              Check{Check::DisplayOrder{std::move(order), display.current_space, display.display_id}});
}

// Swaps by two single moves, the lower Space up to `hi` and then the upper one down to `lo`. For
// [A, B, C, D] with 0 and 2, the first move gives [B, C, A, D], and moving C to index 0 gives [C,
// B, A, D]. The second move is a follow-up of the first.
void DesktopCommandContext::swap(const DesktopOperation::Swap& op) {
  auto plan = reorder_plan("swap", op.target);
  if (!plan) return;
  const CensusDisplay& display = plan->display;
  const std::size_t lo = std::min(plan->current_index, plan->target_index);
  const std::size_t hi = std::max(plan->current_index, plan->target_index);
  const std::vector<SpaceId> order = space_order(display);
  const SpaceId a = order[lo];
  const SpaceId b = order[hi];
  // The order between the two moves, against which the first one is checked; it differs from the
  // final order unless the two are neighbours.
  std::vector<SpaceId> after_first = order;
  after_first.erase(after_first.begin() + static_cast<std::ptrdiff_t>(lo));
  after_first.insert(after_first.begin() + static_cast<std::ptrdiff_t>(hi), a);
  const auto hi_index = static_cast<std::uint32_t>(hi);
  if (!log_result(fmt::format("desktop swap step 1 ({} -> {})", a, hi_index),
                  bridge.move_space_to_display_index(a, display.identifier, hi_index))) {
    return;
  }
  std::optional<FollowUp> follow_up;
  // Neighbours are done after one move: [A, B, C] with 0 and 1 is already [B, A, C], and a second
  // step would have nothing left to move.
  if (hi != lo + 1) {
    std::vector<SpaceId> final_order = order;
    std::swap(final_order[lo], final_order[hi]);
    follow_up = FollowUp{FollowUp::SwapSecondStep{display.identifier, std::move(final_order), b, display.current_space,
                                                  static_cast<std::uint32_t>(lo), display.display_id}};
  }
  register_op(fmt::format("swap desktop step 1 ({} -> {})", a, hi_index),
              Check{Check::DisplayOrder{std::move(after_first), display.current_space, display.display_id}},
              std::move(follow_up));
}

}  // namespace lumvik
