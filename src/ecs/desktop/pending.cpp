// The engine of pending desktop operations: each bridged change waits at the head of the queue
// until the census (or the bridge's live queries) confirms it, or is given up 2 s after its
// first check.
#include <algorithm>
#include <utility>
#include <variant>

#include "log/log.h"
#include "src/ecs/commands.h"
#include "src/ecs/desktop/desktop.h"

namespace lumvik {

namespace {

using manager::spaces::BridgeResult;
using manager::spaces::Census;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using manager::spaces::DesktopBridge;
using Check = DesktopOpCheck;
using FollowUp = DesktopFollowUp;

// Limits how many heads one run may check. With ten ops that can all be confirmed at once, eight
// are settled now and two wait for the next run.
constexpr std::size_t kOpsPerRun = 8;
// Used only in messages; it has to be changed together with kDesktopOpTimeoutSecs.
constexpr std::string_view kTimeoutText = "2s";

// Joins one lambda per alternative into a single visitor, so a new alternative without a lambda
// fails to compile instead of being skipped.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The result points into the given census and holds only while that census lives unchanged.
const CensusDisplay* find_display(const Census& census, DisplayId display) {
  for (const auto& d : census) {
    if (d.display_id == display) return &d;
  }
  return nullptr;
}

// Whether the window is on exactly these Spaces (a failed query is no).
bool on_spaces(DesktopBridge& bridge, WindowId window, const std::set<SpaceId>& spaces) {
  // Comparing as sets ignores order and repeats: a listing of 5, 3 matches {3, 5}, while 3 alone
  // does not.
  auto listed = bridge.spaces_for_windows(window);
  return listed && std::set<SpaceId>(listed->begin(), listed->end()) == spaces;
}

// Must agree with judge: a check that reads the census there but isn't listed here would be judged
// against an empty census. The two checks left out ask only about windows and spare the display
// query.
bool needs_census(const Check& check) {
  return std::holds_alternative<Check::SpaceActive>(check.value) ||
         std::holds_alternative<Check::DesktopPresent>(check.value) ||
         std::holds_alternative<Check::SpaceGone>(check.value) ||
         std::holds_alternative<Check::OnEveryDesktop>(check.value) ||
         std::holds_alternative<Check::DisplayOrder>(check.value);
}

// Judges the check against a census (for the checks that need one) and the live queries.
bool judge(const Check& check, const Census& census, DesktopBridge& bridge) {
  return std::visit(
      Overloaded{
          [&](const Check::SpaceActive& c) {
            const CensusSpace* s = find_census_space(census, c.space);
            return s != nullptr && s->active;
          },
          [&](const Check::DesktopPresent& c) {
            const CensusSpace* s = find_census_space(census, c.space);
            return s != nullptr && is_ordinary_desktop(*s);
          },
          [&](const Check::SpaceGone& c) {
            // Both halves are needed: the Space has left the census, and each window's own listing
            // no longer names it. A failed listing counts as not yet gone, and with no windows the
            // census alone decides.
            if (find_census_space(census, c.space) != nullptr) return false;
            return std::all_of(c.windows.begin(), c.windows.end(), [&](WindowId w) {
              auto listed = bridge.spaces_for_windows(w);
              return listed && std::find(listed->begin(), listed->end(), c.space) == listed->end();
            });
          },
          [&](const Check::WindowsOnSpaces& c) {
            return std::all_of(c.windows.begin(), c.windows.end(),
                               [&](WindowId w) { return on_spaces(bridge, w, c.spaces); });
          },
          [&](const Check::WindowSpaces& c) {
            for (const auto& [window, spaces] : c.expected) {
              if (!on_spaces(bridge, window, spaces)) return false;
            }
            // With nothing to test for stickiness the second bridge query is skipped.
            if (c.not_sticky.empty()) return true;
            const auto sticky = bridge.window_stickiness(c.not_sticky);
            return std::none_of(sticky.begin(), sticky.end(), [](const auto& entry) { return entry.second; });
          },
          [&](const Check::OnEveryDesktop& c) {
            for (const auto& [window, display] : c.windows) {
              const CensusDisplay* d = find_display(census, display);
              if (d == nullptr) return false;
              auto listed = bridge.spaces_for_windows(window);
              if (!listed) return false;
              // Only ordinary Desktops are required, so a window passes without being on other
              // kinds of Space, and being on additional ones does no harm.
              for (const CensusSpace& s : d->spaces) {
                if (is_ordinary_desktop(s) && std::find(listed->begin(), listed->end(), s.space_id) == listed->end()) {
                  return false;
                }
              }
            }
            return true;
          },
          [&](const Check::DisplayOrder& c) {
            const CensusDisplay* d = find_display(census, c.display);
            // Equal sizes keep the index loop below within bounds and also rule out an extra Space
            // on the display. Order 1, 2 doesn't match a display that holds 1, 2, 3.
            if (d == nullptr || d->current_space != c.active || d->spaces.size() != c.order.size()) return false;
            for (std::size_t i = 0; i < c.order.size(); ++i) {
              if (d->spaces[i].space_id != c.order[i] || !is_ordinary_desktop(d->spaces[i])) return false;
            }
            return true;
          },
      },
      check.value);
}

struct Outcome {
  bool confirmed = false;
  // Empty for checks that need no census and when the query failed.
  std::optional<Census> census;  // the fresh census the check read
};

Outcome check_op(const Check& check, DesktopBridge& bridge) {
  if (!needs_census(check)) return {judge(check, {}, bridge), std::nullopt};
  auto fresh = bridge.display_spaces();
  // An unreadable census confirms nothing, so the op stays queued and is tried again until its
  // timeout.
  if (!fresh) return {};
  // Judged before the census is moved into the result, since judge still reads it.
  const bool confirmed = judge(check, *fresh, bridge);
  return {confirmed, std::move(*fresh)};
}

// The windows and Spaces a check names, less the Space it waits for: the one a SpaceGone check
// waits to vanish, and the one a DesktopPresent check waits to appear.
void subjects(const Check& check, std::vector<WindowId>& windows, std::vector<SpaceId>& spaces) {
  // Appends to both lists and may add the same id twice, which does no harm to the existence tests
  // made with them.
  std::visit(Overloaded{
                 [&](const Check::SpaceActive& c) { spaces.push_back(c.space); },
                 [&](const Check::DesktopPresent&) {},
                 [&](const Check::SpaceGone& c) { windows.insert(windows.end(), c.windows.begin(), c.windows.end()); },
                 [&](const Check::WindowsOnSpaces& c) {
                   windows.insert(windows.end(), c.windows.begin(), c.windows.end());
                   spaces.insert(spaces.end(), c.spaces.begin(), c.spaces.end());
                 },
                 [&](const Check::WindowSpaces& c) {
                   for (const auto& [w, s] : c.expected) {
                     windows.push_back(w);
                     spaces.insert(spaces.end(), s.begin(), s.end());
                   }
                   windows.insert(windows.end(), c.not_sticky.begin(), c.not_sticky.end());
                 },
                 [&](const Check::OnEveryDesktop& c) {
                   for (const auto& [w, d] : c.windows) windows.push_back(w);
                 },
                 [&](const Check::DisplayOrder& c) {
                   spaces.insert(spaces.end(), c.order.begin(), c.order.end());
                   spaces.push_back(c.active);
                 },
             },
             check.value);
}

// True when a window the check names no longer exists, or a Space it names is gone from the
// census: the check could never be confirmed, whatever the window server does with bridged
// changes.
bool subjects_vanished(const Check& check, DesktopBridge& bridge) {
  std::vector<WindowId> windows;
  std::vector<SpaceId> spaces;
  subjects(check, windows, spaces);
  // A single window without an answer from window_info is enough, because these checks need all of
  // their windows.
  for (WindowId w : windows) {
    if (!bridge.window_info(w)) return true;
  }
  // Saves the census query when the check names no Space that has to exist.
  if (spaces.empty()) return false;
  auto census = bridge.display_spaces();
  // An unreadable census is no proof that a Space is gone.
  if (!census) return false;
  return std::any_of(spaces.begin(), spaces.end(), [&](SpaceId s) { return find_census_space(*census, s) == nullptr; });
}

// Everything a run works with.
struct Engine {
  // These members are references to the running system's parameters, so an Engine must not outlive
  // the run that built it.
  ecs::ResMut<PendingDesktopOps>& ops;
  ecs::ResMut<DesktopCensus>& census;
  ecs::ResMut<DesktopBridgeState>& state;
  DesktopBridge& bridge;
  DesktopWorld& world;
  ecs::Commands& commands;

  // A failed bridge call of a follow-up: unsupported disables with "{context}: {message}",
  // anything else is the WARN "{warn}: {error}".
  void report(const BridgeError& e, const std::string& context, const std::string& warn) {
    if (e.kind == BridgeError::Kind::Unsupported) {
      disable_native_desktops(*state, fmt::format("{}: {}", context, e.message));
    } else {
      logging::warn(kDesktopTarget, "{}: {}", warn, e);
    }
    // The call may have taken effect in spite of the error, so the stored census is read again
    // instead of being kept as it was.
    if (e.may_have_applied) refresh_desktop_census(bridge, census);
  }

  // The finished op has already been popped, so the next step of the same change lands ahead of
  // everything queued meanwhile and is checked first.
  void register_front(std::string label, Check check, std::optional<FollowUp> follow_up) {
    ops->queue.emplace_front(std::move(label), std::move(check), std::move(follow_up), true);
  }

  std::optional<ecs::Entity> window_entity(WindowId id) {
    for (auto [entity, window, focused, sticky] : world.windows) {
      if (window->id() == id) return entity;
    }
    return std::nullopt;
  }

  // Called from confirm after the fresh census is stored, so the steps that read the census see
  // the state that confirmed the op.
  void run(const FollowUp& follow_up) {
    std::visit(Overloaded{
                   [&](const FollowUp::SettleOnSpace& f) {
                     settle_on_space(f.space, f.focus, census.get().displays, world, commands);
                   },
                   [&](const FollowUp::FocusCreated& f) { focus_created(f); },
                   [&](const FollowUp::DestroyVacated& f) { destroy_vacated(f); },
                   [&](const FollowUp::ForgetDestroyed& f) {
                     // The event goes out only if a strip still carries the vanished Space's id,
                     // and at most once, since the first match returns. With no such strip there
                     // is nothing left to forget.
                     for (auto [entity, strip, active, selected] : world.strips) {
                       if (strip.get().id != f.space) continue;
                       commands.trigger(SynthesizedEvent{Event{Event::SpaceDestroyed{f.space}}});
                       return;
                     }
                   },
                   [&](const FollowUp::ClearStickyMarkers& f) { clear_sticky(f); },
                   [&](const FollowUp::SwapSecondStep& f) { swap_second_step(f); },
               },
               follow_up.value);
  }

  void focus_created(const FollowUp::FocusCreated& f) {
    const Census& displays = census.get().displays;
    const CensusSpace* space = find_census_space(displays, f.space);
    // The Space may have left the stored census again by now; then there is nothing to show.
    if (space == nullptr) return;
    const DisplayId display_id = space->display_id;
    // The new Desktop stays in the background: it gets its strip, and neither the view nor the
    // focus changes.
    if (!f.focus) {
      ensure_space_strip(f.space, display_id, world, commands);
      return;
    }
    const CensusDisplay* display = find_display(displays, display_id);
    if (display == nullptr) return;
    std::vector<SpaceId> hide;
    for (const CensusSpace& s : display->spaces) {
      if (s.space_id != f.space) hide.push_back(s.space_id);
    }
    auto shown = bridge.show_space(display->identifier, f.space, hide);
    if (shown) {
      // Showing the Desktop is a bridged change of its own, so it needs its own confirmation. No
      // focus is passed on, because no particular window is known for a new Desktop here.
      register_front(fmt::format("focus newly created desktop {}", f.space), Check{Check::SpaceActive{f.space}},
                     FollowUp{FollowUp::SettleOnSpace{f.space, std::nullopt}});
      return;
    }
    report(shown.error(), fmt::format("focus newly created desktop {}", f.space),
           fmt::format("failed to focus newly created desktop {}", f.space));
    // The Desktop exists even though it could not be shown, so it still gets a strip.
    ensure_space_strip(f.space, display_id, world, commands);
  }

  // Second half of vacate_desktop, run once the census shows the neighbour as current. The order
  // matters: the Space must be destroyed before its strips are folded into the target's, or a
  // refused call would leave a living Desktop without its strips.
  void destroy_vacated(const FollowUp::DestroyVacated& f) {
    auto destroyed = bridge.destroy_space(f.vacated);
    if (!destroyed) {
      report(destroyed.error(), fmt::format("destroy vacated space {}", f.vacated),
             fmt::format("failed to destroy vacated space {}", f.vacated));
      // The view has already switched to the target, so on the active display the model must
      // settle there even though the old Desktop survives.
      if (f.display_was_active) settle_on_space(f.target, f.focus, census.get().displays, world, commands);
      return;
    }
    // The result is the fallback focus, used when vacate_desktop found no window to focus on the
    // target.
    std::optional<ecs::Entity> first =
        fold_space_strips(f.vacated, f.target, f.display, "vacated space", world, commands);
    if (f.display_was_active) {
      settle_on_space(f.target, f.focus ? f.focus : first, census.get().displays, world, commands);
    } else if (auto strip = strip_of_space(world.strips, f.target)) {
      // The display was not the active one, so its target strip is only marked as selected and the
      // focus stays where it is.
      commands.entity(*strip).insert(SelectedVirtualMarker{});
    }
    // Put at the front, so the disappearance is checked before later commands. Only when it is
    // confirmed does ForgetDestroyed run.
    ops->queue.emplace_front(fmt::format("destroy vacated desktop {}", f.vacated),
                             Check{Check::SpaceGone{f.windows, f.vacated}},
                             FollowUp{FollowUp::ForgetDestroyed{f.vacated}}, true);
  }

  // Asks the bridge anew instead of relying on the confirmation. The marker goes only when the
  // answer says the window is not sticky; a window missing from the answer keeps it.
  void clear_sticky(const FollowUp::ClearStickyMarkers& f) {
    const auto answer = bridge.window_stickiness(f.windows);
    for (auto [entity, window, focused, sticky] : world.windows) {
      if (!sticky) continue;
      auto it = answer.find(window->id());
      if (it == answer.end() || it->second) continue;
      if (commands.contains(entity)) commands.entity(entity).remove<StickyWindowMarker>();
    }
  }

  // On success the final order of the display still has to be confirmed, with no further step
  // after that. On failure nothing is queued and only the report remains.
  void swap_second_step(const FollowUp::SwapSecondStep& f) {
    auto moved = bridge.move_space_to_display_index(f.space, f.display_identifier, f.index);
    if (moved) {
      register_front(fmt::format("swap desktop step 2 for {}", f.space),
                     Check{Check::DisplayOrder{f.order, f.active, f.display}}, std::nullopt);
      return;
    }
    report(moved.error(), fmt::format("desktop swap step 2 for {}", f.space),
           fmt::format("second step of desktop swap failed for {}", f.space));
  }

  void confirm(PendingDesktopOp op, std::optional<Census> fresh) {
    logging::debug(kDesktopTarget, "confirmed desktop op: {}", op.label);
    // One confirmation proves that bridged changes take effect. From then on a timeout costs just
    // the op concerned and no longer disables the feature in give_up.
    if (!state.get().confirmed) {
      state->confirmed = true;
      state->status = BridgeStatus::Available;
    }
    // Stored before the follow-up below, which reads it, and only if it differs, so an unchanged
    // census is not written again.
    if (fresh && census.get().displays != *fresh) census->displays = std::move(*fresh);
    if (op.follow_up) run(*op.follow_up);
  }

  // False when the give-up ended the run.
  bool give_up(const PendingDesktopOp& op) {
    // The feature is switched off only if no change was ever confirmed, the session is active and
    // the op could still have succeeded. If its window was closed meanwhile, say, the timeout
    // proves nothing about the bridge and only this op is dropped.
    if (!state.get().confirmed && bridge.ensure_session_active() && !subjects_vanished(op.check, bridge)) {
      disable_native_desktops(*state, fmt::format("desktop op '{}' timed out after {} with no OS confirmation",
                                                  op.label, kTimeoutText));
      // The op has already left the queue, so its own flag is tested apart from the others. This
      // has to happen before the queue is cleared below.
      const bool user = op.user_initiated || std::any_of(ops.get().queue.begin(), ops.get().queue.end(),
                                                         [](const PendingDesktopOp& o) { return o.user_initiated; });
      if (user) flash_desktop_controls_unavailable(*state, commands);
      // The waiting ops depend on the same bridge, so they are dropped together instead of timing
      // out one by one.
      ops->queue.clear();
      refresh_desktop_census(bridge, census);
      return false;
    }
    logging::warn(kDesktopTarget, "desktop op '{}' timed out after {}; resyncing census", op.label, kTimeoutText);
    // Only this op is lost: the census is read again to match the real state, and the run goes on
    // with the next head.
    refresh_desktop_census(bridge, census);
    return true;
  }
};

}  // namespace

void register_desktop_op(PendingDesktopOps& ops, PendingDesktopOp op) { ops.queue.push_back(std::move(op)); }

void track_pending_desktop_ops(ecs::Res<ecs::Time> time, ecs::MessageReader<Event> events,
                               ecs::ResMut<PendingDesktopOps> ops, ecs::ResMut<DesktopCensus> census,
                               ecs::ResMut<DesktopBridgeState> state, DesktopBridgeParam bridge, DesktopWorld world,
                               ecs::Commands commands) {
  if (!bridge) {
    // Without a bridge nothing can be confirmed, so waiting ops are dropped without a message.
    ops->queue.clear();
    return;
  }
  bool census_event = false;
  // The loop doesn't stop at the first match, so all events are read in this run and none is left
  // to trigger a check in the next.
  for (const Event& event : events.read()) census_event = census_event || is_census_event(event, true);
  const ecs::Duration delta = time->delta();
  for (PendingDesktopOp& op : ops->queue) {
    // An op is fresh until its first check as head, so time spent waiting behind others doesn't
    // count towards its two seconds.
    if (!op.fresh) op.timeout.tick(delta);
  }
  Engine engine{ops, census, state, ***bridge, world, commands};
  for (std::size_t run = 0; run < kOpsPerRun; ++run) {
    if (ops->queue.empty()) return;
    PendingDesktopOp& head = ops->queue.front();
    // Clears the flag before the check, so the timeout starts to count from the next run.
    const bool was_fresh = std::exchange(head.fresh, false);
    // The poll limit holds only for a head left over from an earlier run. A fresh head, or one
    // reached after another was settled in this run, is checked at once.
    if (run == 0 && !was_fresh) {
      head.poll.tick(delta);
      // Between polls the bridge is left alone unless the timeout has ended or an event hints at a
      // census change. With runs 16 ms apart, the 50 ms poll first lets a check through on the
      // fourth run, at 64 ms.
      if (head.poll.times_finished_this_tick() == 0 && !head.timeout.finished() && !census_event) return;
    }
    Outcome outcome = check_op(head.check, engine.bridge);
    // The check comes before the timeout is looked at, so a change that is confirmed on the very
    // last run still counts as done.
    if (!outcome.confirmed && !head.timeout.finished()) return;
    // Taken out of the queue first, because confirm may push a new op at the front and give_up may
    // clear the queue. The reference `head` must not be used after this.
    PendingDesktopOp op = std::move(ops->queue.front());
    ops->queue.pop_front();
    if (outcome.confirmed) {
      engine.confirm(std::move(op), std::move(outcome.census));
    } else if (!engine.give_up(op)) {
      // The queue has been cleared and the bridge disabled, so there is nothing more to check.
      return;
    }
  }
}

}  // namespace lumvik
