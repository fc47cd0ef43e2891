/*
 * Keeps one small window per tabbed stack in step with the layout and turns clicks on it into
 * events. tab_indicators_changed decides whether a frame needs work; update_tab_indicators then
 * selects columns with keep_column, splits each bar with bar_segments and reconciles the outcome
 * with the windows held in TabIndicatorWindows. Each view owns a copy of what it draws, so drawing
 * and clicks need no access to the ECS. A changed drawing therefore takes a new view, while a bar
 * that only moved keeps its own.
 */
#include "src/overlay/tab_indicators.h"

#include <algorithm>
#include <memory>
#include <set>

#include "log/log.h"
#include "src/config/config.h"
#include "src/config/indicators.h"
#include "src/ecs/commands.h"
#include "src/manager/display.h"
#include "src/numeric.h"
#include "src/util/objc_class.h"

namespace lumvik {
namespace {

constexpr std::string_view kTabTarget = "lumvik::overlay";
constexpr const char* kTabViewClass = "LumvikTabIndicatorView";

// The view's private snapshot, filled in once by make_tab_indicator_view and only read afterwards.
// Entry i of segments belongs to entry i of window_ids, and active indexes both.
struct TabViewState {
  EventSender sender;
  std::vector<Segment> segments;
  std::vector<std::uint32_t> window_ids;
  std::size_t active = 0;
  OverlayColour active_colour, inactive_colour;
};

// Takes the state out before calling NSView's dealloc, which frees the object together with the
// storage that holds the state.
void tab_view_dealloc(sys::id self, sys::SEL selector) {
  util::take_instance_state<TabViewState>(self);
  sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSView"), selector);
}

void tab_view_draw(sys::id self, sys::SEL, sys::NSRect) {
  const auto* state = util::instance_state<TabViewState>(self);
  if (state == nullptr) return;
  for (std::size_t i = 0; i < state->segments.size(); ++i) {
    const OverlayColour& c = i == state->active ? state->active_colour : state->inactive_colour;
    sys::NSColor_setFill(sys::NSColor_colorWithSRGBRed_green_blue_alpha(c.red, c.green, c.blue, 1.0));
    const Segment& s = state->segments[i];
    // Converting the first operand to double before subtracting keeps the width and height clear
    // of 32-bit overflow.
    sys::NSBezierPath_fillRect({{static_cast<double>(s.min_x), static_cast<double>(s.min_y)},
                                {static_cast<double>(s.max_x) - s.min_x, static_cast<double>(s.max_y) - s.min_y}});
  }
}

// Finds the segment under the pointer and sends the id at the same index. Focus is not changed
// here; the click only becomes an event, and a failed send is logged and dropped.
void tab_view_mouse_down(sys::id self, sys::SEL, sys::id event) {
  const auto* state = util::instance_state<TabViewState>(self);
  if (state == nullptr) return;
  // The event gives window coordinates; converting from nil means from the window's base system.
  // Since the view is flipped, the result counts y downwards, as the segments do.
  const sys::NSPoint point = sys::NSView_convertPoint_fromView(self, sys::NSEvent_locationInWindow(event), sys::nil);
  const std::int32_t x = to_i32(point.x), y = to_i32(point.y);
  // The ranges are half-open, so touching segments never both match and a zero-length one never
  // matches. With segments 0..49 and 51..100, x = 48 hits the first, 49 and 50 fall in the gap,
  // and 51 hits the second.
  const auto hit = std::find_if(state->segments.begin(), state->segments.end(), [&](const Segment& s) {
    return s.min_x <= x && x < s.max_x && s.min_y <= y && y < s.max_y;
  });
  if (hit == state->segments.end()) return;
  const auto index = static_cast<std::size_t>(hit - state->segments.begin());
  if (index >= state->window_ids.size()) return;
  if (auto sent = state->sender.send(Event{Event::TabIndicatorClicked{static_cast<WindowId>(state->window_ids[index])}});
      !sent) {
    logging::at(logging::Level::warn, kTabTarget).field("error", sent.error()).message("unable to send tab indicator click");
  }
}

// Registers the class on the first call and returns the same one afterwards, since a class name
// can be registered only once per process. The type strings must agree with the function
// signatures: drawRect: takes 16 bytes for self and selector plus 32 for the rectangle, hence 48.
// Answering YES to acceptsFirstMouse: lets a click count even while another application is active.
sys::Class tab_view_class() {
  static const sys::Class cls = util::define_subclass(
      "NSView", kTabViewClass, {"ivars", "drop_flag"},
      {{"dealloc", reinterpret_cast<sys::IMP>(&tab_view_dealloc), "v16@0:8"},
       {"drawRect:", reinterpret_cast<sys::IMP>(&tab_view_draw), "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"},
       {"isFlipped", reinterpret_cast<sys::IMP>(&overlay::return_yes), "c16@0:8"},
       {"acceptsFirstMouse:", reinterpret_cast<sys::IMP>(&overlay::return_yes_to), "c24@0:8@16"},
       {"mouseDown:", reinterpret_cast<sys::IMP>(&tab_view_mouse_down), "v24@0:8@16"}});
  return cls;
}

util::Retained<sys::NSView*> make_tab_indicator_view(sys::NSRect frame, const IndicatorRecord& data,
                                                     const EventSender& sender) {
  sys::id view = sys::class_createInstance(tab_view_class(), 0);
  // The state goes in before initWithFrame, so that a method AppKit calls during initialisation
  // already finds it.
  util::set_instance_state(view, std::make_unique<TabViewState>(TabViewState{
                                     sender, data.segments, data.window_ids, data.active, data.active_colour,
                                     data.inactive_colour}));
  return util::Retained<sys::NSView*>::adopt(sys::NSView_initWithFrame(view, frame));
}

// Compares what the view draws and what its clicks report. The bar's position is not part of a
// record, so a bar that merely moved compares equal and keeps its view.
bool same_drawing(const IndicatorRecord& a, const IndicatorRecord& b) {
  return a.width == b.width && a.height == b.height && a.active == b.active && a.active_colour == b.active_colour &&
         a.inactive_colour == b.inactive_colour && a.window_ids == b.window_ids && a.segments == b.segments;
}

OverlayColour colour_of(const config::Color& c) { return {c.red, c.green, c.blue}; }

// A kept column: the ids of its windows, the shown window's visible rectangle and its index,
// and the usable rectangle of its strip's display.
struct Kept {
  std::vector<std::uint32_t> ids;
  IRect visible;
  std::size_t active = 0;
  IRect usable;
};

// The window's frame shrunk by its padding on each side. Padding larger than half the frame makes
// the corners cross, and the swaps restore min <= max: a frame of 0..10 with padding 8 gives 8 and
// 2, returned as 2..8.
std::optional<IRect> visible_rect(const WindowQuery& windows, ecs::Entity window) {
  auto item = get_window(windows, window);
  if (!item) return std::nullopt;
  const Window& w = std::get<0>(*item);
  const IRect frame = w->frame();
  const std::int32_t hp = w->horizontal_padding(), vp = w->vertical_padding();
  IVec2 lo{add_i32(frame.min.x, hp), add_i32(frame.min.y, vp)};
  IVec2 hi{sub_i32(frame.max.x, hp), sub_i32(frame.max.y, vp)};
  if (lo.x > hi.x) std::swap(lo.x, hi.x);
  if (lo.y > hi.y) std::swap(lo.y, hi.y);
  return IRect{lo, hi};
}

// Length shared by two ranges, 0 when they are apart. The subtraction is done in 64 bits so that
// extreme coordinates cannot overflow: 1900..2700 against a usable 0..1920 gives 1920 - 1900 = 20.
std::int64_t overlap(std::int32_t lo, std::int32_t hi, std::int32_t usable_lo, std::int32_t usable_hi) {
  return std::max<std::int64_t>(0, std::int64_t{std::min(hi, usable_hi)} - std::max(lo, usable_lo));
}

// Decides whether a stack gets a bar and gathers what the bar needs. The stack's first window is
// the key into tabbed_stacks, whose value is the window being shown. One window that cannot be
// looked up rejects the whole column, because leaving it out would give a bar with a segment
// missing.
std::optional<Kept> keep_column(const Column::Stack& stack, const LayoutStrip& strip, const WindowQuery& windows,
                                const IRect& usable, std::uint16_t sliver) {
  if (stack.rows.empty()) return std::nullopt;
  const StackCell& first = stack.rows.front();
  std::optional<ecs::Entity> head;
  if (const auto* one = std::get_if<StackCell::Window>(&first.value)) head = one->window;
  // A first row that is a tab group is represented by the group's first window; an empty group
  // leaves head unset and the column gets no bar.
  if (const auto* group = std::get_if<StackCell::TabGroup>(&first.value); group != nullptr && !group->windows.empty()) {
    head = group->windows.front();
  }
  if (!head) return std::nullopt;
  const auto found = strip.tabbed_stacks.find(*head);
  if (found == strip.tabbed_stacks.end()) return std::nullopt;
  const ecs::Entity shown = found->second;
  const auto visible = visible_rect(windows, shown);
  if (!visible) return std::nullopt;
  // More than a sliver must be visible on both axes. With a sliver of 20, an overlap of 20 is
  // rejected and one of 21 is enough.
  if (overlap(visible->min.x, visible->max.x, usable.min.x, usable.max.x) <= sliver ||
      overlap(visible->min.y, visible->max.y, usable.min.y, usable.max.y) <= sliver) {
    return std::nullopt;
  }
  Kept kept{{}, *visible, 0, usable};
  bool shown_found = false;
  // Appends one window's id in row order. The position of the shown window is the count of ids
  // before its own is added, and only its first occurrence sets it.
  auto take = [&](ecs::Entity window) {
    auto item = get_window(windows, window);
    if (!item) return false;
    if (window == shown && !shown_found) {
      kept.active = kept.ids.size();
      shown_found = true;
    }
    kept.ids.push_back(static_cast<std::uint32_t>(std::get<0>(*item)->id()));
    return true;
  };
  for (const StackCell& row : stack.rows) {
    if (const auto* one = std::get_if<StackCell::Window>(&row.value)) {
      if (!take(one->window)) return std::nullopt;
    } else {
      for (ecs::Entity member : std::get<StackCell::TabGroup>(row.value).windows) {
        if (!take(member)) return std::nullopt;
      }
    }
  }
  // Without the shown window, active would still be 0 and highlight the wrong segment; with a
  // single window there is nothing to switch between. Callers may rely on at least two ids.
  if (!shown_found || kept.ids.size() < 2) return std::nullopt;
  return kept;
}

}  // namespace

// The map is emptied first and the windows are ordered out from the local copy, which releases
// them when it goes out of scope. The sender stays, so later bars can be made from the same
// resource.
void close_tab_indicator_windows(TabIndicatorWindows& indicators) {
  auto bars = std::move(indicators.bars);
  indicators.bars.clear();
  for (auto& [key, record] : bars) sys::NSWindow_orderOut(record.window.get(), sys::nil);
}

// Works in 64 bits and narrows only when storing. For length 101, three windows and gap 2, each
// part is (101 - 4) / 3 = 32: 0..32, 34..66 and 68..101, the last one a pixel longer.
std::vector<Segment> bar_segments(std::int32_t length, std::int32_t thickness, std::size_t count, std::int32_t gap,
                                  bool vertical) {
  std::vector<Segment> out;
  if (count == 0) return out;
  const std::int64_t n = static_cast<std::int64_t>(count);
  const std::int64_t len = std::max<std::int64_t>(0, std::int64_t{length} - (n - 1) * gap) / n;
  std::int64_t start = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t end = i + 1 == n ? length : start + len;
    // When the gaps use up the length, the last start can lie beyond the end; ordering the pair
    // keeps min <= max.
    const auto a = saturate_i32(std::min(start, end)), b = saturate_i32(std::max(start, end));
    out.push_back(vertical ? Segment{0, a, thickness, b} : Segment{a, 0, b, thickness});
    start = end + gap;
  }
  return out;
}

bool tab_indicators_changed(
    TabIndicatorInputs inputs, ecs::RemovedComponents<Scrolling> scrolling_removed,
    ecs::Query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>> active_strips,
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Or<ecs::Changed<LayoutStrip>, ecs::Added<Scrolling>>>
        active_changed,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_gained,
    ecs::Query<ecs::Entity, ecs::With<Window>, ecs::Without<Unmanaged>,
               ecs::Or<ecs::Changed<Position>, ecs::Changed<Bounds>>>
        managed_moved) {
  // Read ahead of the early returns, so that the removals are taken in on calls that return early
  // too.
  const bool scroll_ended = !scrolling_removed.read().empty();
  if (!inputs.config) return false;
  // Tested before the enabled flag: switching the indicators off must still cause one run, since
  // that run closes the bars.
  if (inputs.config->is_changed()) return true;
  if (!(*inputs.config)->load()->tab_indicator().enabled) return false;
  if ((inputs.visibility && inputs.visibility->is_changed()) ||
      (inputs.mission_control && inputs.mission_control->is_changed()) || scroll_ended || !active_changed.is_empty() ||
      !active_gained.is_empty() || !focus_gained.is_empty()) {
    return true;
  }
  if (managed_moved.is_empty()) return false;
  // A moved window matters only if an active strip has a tabbed stack; otherwise no bar could need
  // to follow it.
  for (const LayoutStrip& strip : active_strips) {
    if (!strip.tabbed_stacks.empty()) return true;
  }
  return false;
}

void update_tab_indicators(TabIndicatorParams params) {
  // 1. and 2.
  if (!params.indicators) return;
  TabIndicatorWindows& indicators = **params.indicators;
  const auto config = params.config->load();
  const config::TabIndicatorSettings settings = config->tab_indicator();
  // Closing drops the records as well, so the bars are made afresh once the indicators are enabled
  // and Mission Control has ended.
  if (!settings.enabled || params.mission_control->value) {
    close_tab_indicator_windows(indicators);
    return;
  }
  // 3. and 4. The columns that get a bar.
  const std::uint16_t sliver = config->sliver_width();
  std::vector<Kept> kept;
  for (auto [strip, scrolling, parent] : params.strips) {
    // A skipped strip adds nothing to kept, so its bars are closed below. Those of a scrolling
    // strip return when Scrolling is removed, which tab_indicators_changed reports.
    if (scrolling || strip.tabbed_stacks.empty()) continue;
    if (!strip.columns.empty() && strip.columns.front().is_fullscreen()) continue;
    if (parent == nullptr) continue;
    auto display = params.displays.get(parent->parent);
    if (!display) continue;
    auto [d, dock] = *display;
    const IRect usable = actual_display_bounds(d, dock, *params.config);
    for (const Column& column : strip.columns) {
      const auto* stack = std::get_if<Column::Stack>(&column.value);
      if (stack == nullptr) continue;
      if (auto one = keep_column(*stack, strip, params.windows, usable, sliver)) kept.push_back(std::move(*one));
    }
  }
  // 5.
  if (kept.empty()) {
    close_tab_indicator_windows(indicators);
    return;
  }
  // 6. and 7. One bar per kept column.
  const double primary_height = overlay::primary_screen_height();
  const bool vertical =
      settings.position == config::TabIndicatorPosition::Left || settings.position == config::TabIndicatorPosition::Right;
  std::set<std::uint32_t> seen;
  for (const Kept& column : kept) {
    // The key does not depend on which tab is shown, so switching tabs reuses the window. If
    // another window becomes the stack's first, a new bar is made and the old one falls to the
    // sweep at the end.
    const std::uint32_t key = column.ids.front();
    seen.insert(key);
    const IRect bar = config::tab_indicator_bar(column.visible, settings, column.usable);
    const std::int32_t w = bar.width(), h = bar.height();
    IndicatorRecord data;
    // Bars on the left or right run along y, so their height is the length to divide and their
    // width the thickness.
    data.segments = bar_segments(vertical ? h : w, vertical ? w : h, column.ids.size(), settings.segment_gap, vertical);
    data.window_ids = column.ids;
    data.width = w;
    data.height = h;
    data.active = column.active;
    data.active_colour = colour_of(settings.active_color);
    data.inactive_colour = colour_of(settings.inactive_color);
    // Flips the top-left origin to AppKit's bottom-left one: with a primary height of 900, a bar
    // at y 100 and 300 high starts at 900 - 100 - 300 = 500.
    const sys::NSRect frame{{static_cast<double>(bar.min.x), primary_height - bar.min.y - h},
                            {static_cast<double>(w), static_cast<double>(h)}};
    auto found = indicators.bars.find(key);
    if (found != indicators.bars.end() && same_drawing(found->second, data)) {
      sys::NSWindow_setFrame_display(found->second.window.get(), frame, sys::NO);
      sys::NSWindow_orderFront(found->second.window.get(), sys::nil);
      continue;
    }
    auto view = make_tab_indicator_view({{0, 0}, {data.width, data.height}}, data, indicators.sender);
    if (found != indicators.bars.end()) {
      // The window retains its new content view and lets go of the old one, so the local reference
      // may end with this iteration.
      sys::NSWindow_setContentView(found->second.window.get(), view.get());
      sys::NSWindow_setFrame_display(found->second.window.get(), frame, sys::YES);
      // The window handle must move into data before the record is overwritten; otherwise the
      // assignment would replace it with an empty one and release the window.
      data.window = std::move(found->second.window);
      found->second = std::move(data);
      sys::NSWindow_orderFront(found->second.window.get(), sys::nil);
      continue;
    }
    overlay::WindowRef window = overlay::make_overlay_window(frame);
    // make_overlay_window returns a click-through window, but the segments have to receive clicks.
    sys::NSWindow_setIgnoresMouseEvents(window.get(), sys::NO);
    sys::NSWindow_setContentView(window.get(), view.get());
    sys::NSWindow_orderFront(window.get(), sys::nil);
    data.window = std::move(window);
    indicators.bars.emplace(key, std::move(data));
  }
  // 8. The bars no column needs any more.
  for (auto it = indicators.bars.begin(); it != indicators.bars.end();) {
    // Every key handled in this run is in seen; any other bar belongs to a stack that is gone,
    // hidden or no longer eligible.
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    sys::NSWindow_orderOut(it->second.window.get(), sys::nil);
    it = indicators.bars.erase(it);
  }
}

}  // namespace lumvik
