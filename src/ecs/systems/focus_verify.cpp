/*
 * Compares the focus and size the model holds with what the system reports, and corrects the model
 * where they differ. A request under verification is judged once its timer has finished: it is
 * left alone, asked again one time, or ended by floating the window and following the
 * application's choice. Further systems correct a window's size on focus, restore a missing marker
 * and turn tab indicator clicks into focus. Those that move the focus do so through focus_entity
 * and add no marker themselves.
 */
#include "src/ecs/systems/focus_verify.h"

#include <cstdlib>

#include "log/log.h"
#include "src/numeric.h"
#include "src/types/debug_span.h"

namespace lumvik {

namespace {
constexpr std::string_view kFocusVerifyTarget = "lumvik::ecs::focus";
constexpr auto kAskAgain = ecs::Duration::seconds(1);
constexpr auto kClickMarker = ecs::Duration::seconds(1);

// The difference is taken in 64 bits so that values far apart cannot overflow. 100 and 101 match,
// 100 and 102 do not.
bool within_one(std::int32_t a, std::int32_t b) { return std::abs(std::int64_t{a} - std::int64_t{b}) <= 1; }

// Native tabs share one frame: both windows of one application whose model frames coincide
// within a point, or both in one tab group of a strip.
bool tab_siblings(const ecs::Query<LayoutStrip&>& strips, const FrameQuery& frames, ecs::Entity window,
                  ecs::Entity other) {
  for (auto strip : strips) {
    const auto group = strip.get().tab_group_of(window);
    if (group && std::find(group->begin(), group->end(), other) != group->end()) return true;
  }
  // Only frames are compared here; detect_focus_rejection has already checked that both windows
  // belong to the same application. A missing frame counts as no sibling.
  const auto a = model_frame(frames, window);
  const auto b = model_frame(frames, other);
  if (!a || !b) return false;
  return within_one(a->min.x, b->min.x) && within_one(a->min.y, b->min.y) && within_one(a->width(), b->width()) &&
         within_one(a->height(), b->height());
}
}  // namespace

void detect_focus_rejection(VerifyingWindows verifying, ApplicationQuery applications, ecs::Query<LayoutStrip&> strips,
                            WindowQuery windows, FrameQuery frames,
                            ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kFocusVerifyTarget, "detect_focus_rejection");
  for (auto [window, verify, timeout, api, parent] : verifying) {
    if (!timeout.get().timer.finished() || api == nullptr || parent == nullptr) continue;
    const ecs::Entity application = parent->parent;
    auto app = applications.get(application);
    // While the application is in the background, its focused window says nothing about the
    // request. The verification stays and is looked at again on a later run.
    if (!app || !std::get<0>(*app)->is_frontmost()) continue;
    const auto focused_id = std::get<0>(*app)->focused_window_id();
    const WindowId requested = (*api)->id();
    if (!focused_id || *focused_id == requested) continue;
    const auto chosen = find_window_by_id(windows, *focused_id);
    if (!chosen || std::get<2>(*chosen).parent != application) continue;
    const ecs::Entity other = std::get<1>(*chosen);
    // When the single marked window is neither the requested nor the chosen one, the focus has
    // moved on to a third window, and acting on this verification would pull it back.
    if (focused.count() == 1) {
      const ecs::Entity current = focused.entities().front();
      if (current != window && current != other) continue;
    }
    if (tab_siblings(strips, frames, window, other)) {
      logging::debug(kFocusVerifyTarget, "focus landed on tab sibling {} of {}; not a rejection.", other, window);
      continue;
    }
    // asked_again limits the retry to one: the first mismatch sets it and asks with a raise, the
    // second falls through to the floating below.
    if (!verify.get().asked_again) {
      logging::debug(kFocusVerifyTarget, "app focused window {} instead of {}; asking again.", *focused_id, requested);
      verify->asked_again = true;
      // A new timer is needed, because the finished one would let the next run judge the second
      // request at once.
      timeout->timer = ecs::Timer(kAskAgain, ecs::TimerMode::Once);
      focus_entity(commands, window, true);
      continue;
    }
    logging::info(kFocusVerifyTarget,
                  "focus rejection detected: requested window {} ({}), app focused window {} ({}) instead; "
                  "floating {}.",
                  requested, window, *focused_id, other, window);
    if (commands.contains(window)) {
      // Without this removal the window would be judged again on the next run, although it has
      // just been given up.
      commands.entity(window).remove<Timeout, VerifyFocus>();
      commands.entity(window).insert(Unmanaged::Floating);
    }
    for (auto strip : strips) {
      // The strip is dereferenced for writing only when it holds the window, so the other strips
      // are not marked changed.
      if (strip.get().contains(window)) strip->remove(window);
    }
    focus_entity(commands, other, false);
  }
}

void fix_window_size_on_focus(
    ecs::Single<ecs::Entity, ecs::Has<VerifyWindowSize>, ecs::With<Window>, ecs::Added<FocusedMarker>> focused,
    ecs::Query<const Window&, Bounds&, ecs::Has<ResizeMarker>> windows, ecs::Commands commands) {
  const auto [window, verify] = *focused;
  DebugSpan span(logging::Level::debug, kFocusVerifyTarget, "fix_window_size_on_focus", "focused", window);
  if (!verify) return;
  // Removed before the checks below, so one marker leads to one attempt, even if that attempt
  // stops at a running resize or a missing frame.
  if (commands.contains(window)) commands.entity(window).remove<VerifyWindowSize>();
  auto item = windows.get(window);
  if (!item) return;
  auto [api, bounds, resizing] = *item;
  if (resizing) return;
  const auto frame = api->update_frame();
  if (!frame) return;
  const Bounds real{frame->width(), frame->height()};
  // Equal bounds are not written, which keeps the window's Bounds from being marked changed for
  // nothing.
  if (real == bounds.get()) return;
  logging::debug(kFocusVerifyTarget, "fixing window {} size!", api->id());
  *bounds = real;
}

void recover_lost_focus(ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused,
                        ecs::Query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> active, ecs::Commands commands) {
  DebugSpan span(logging::Level::debug, kFocusVerifyTarget, "recover_lost_focus");
  // No marker and several markers are treated alike; both lead to the recovery.
  if (focused.count() == 1) return;
  auto strip = active.single();
  if (!strip) {
    logging::error(kFocusVerifyTarget, "Unable to get current workspace: {}", strip.error().to_string());
    return;
  }
  // An empty strip has no head, and then nothing is focused.
  const auto head = (*strip).column_head(0);
  if (!head) return;
  logging::error(kFocusVerifyTarget, "Lost focus marker, recovering!");
  focus_entity(commands, *head, false);
}

void tab_indicator_click_handler(ecs::MessageReader<Event> events, WindowQuery windows,
                                 ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused,
                                 ecs::Query<ecs::Entity, ecs::Or<ecs::With<MouseHeldMarker>, ecs::With<ClickFocusMarker>>>
                                     pointer_markers,
                                 ecs::Commands commands) {
  for (const Event& event : events.read()) {
    const auto* click = std::get_if<Event::TabIndicatorClicked>(&event.value);
    if (click == nullptr) continue;
    const auto window = find_window_entity(windows, click->window_id);
    if (!window) continue;
    // Markers of earlier clicks may name another window, so they go before a new one is spawned.
    despawn_pointer_markers(pointer_markers, commands);
    // A window that already has the focus gets no click marker, but it is still asked for below so
    // that it is raised.
    const bool already = focused.count() == 1 && focused.entities().front() == *window;
    if (!already) commands.spawn(ClickFocusMarker{*window}, Timeout(kClickMarker));
    focus_entity(commands, *window, true);
  }
}

}  // namespace lumvik
