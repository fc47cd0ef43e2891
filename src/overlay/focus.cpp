/*
 * Dims every screen with one overlay window each, leaves a hole for the focused window and can
 * draw a border around it. focus_overlay_changed tells whether anything that matters to the
 * overlay changed. rebuild_focus_overlays turns the strip, the focused window and the
 * configuration into a hole, a border and an opacity, or hides or closes the windows.
 * update_focus_overlay_windows then brings the windows in line, using the records of what each one
 * last drew to skip those that are up to date. The hole travels in global coordinates with y
 * growing downwards and is converted for each screen just before drawing.
 */
#include "src/overlay/focus.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "src/config/config.h"
#include "src/config/rules.h"
#include "src/manager/application_api.h"
#include "src/util/macos_version.h"
#include "src/util/objc_class.h"

namespace lumvik {
namespace {

constexpr const char* kDimViewClass = "LumvikDimView";

// A value that is not a number never equals anything, so it always counts as a change.
bool same(const DimDrawing& a, const DimDrawing& b) { return a.opacity == b.opacity && a.dim == b.dim && a.hole == b.hole && a.border == b.border; }

// NSView's dealloc frees the instance, so it has to come after the state is taken out.
void dim_view_dealloc(sys::id self, sys::SEL selector) {
  util::take_instance_state<DimDrawing>(self);
  sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSView"), selector);
}

// The order matters: the hole is cleared out of the finished dim, and the border comes last, since
// clearing after it would erase the border as well.
void dim_view_draw(sys::id self, sys::SEL, sys::NSRect) {
  const auto* state = util::instance_state<DimDrawing>(self);
  if (state == nullptr) return;
  // 1. The dim over the whole view.
  sys::NSColor_setFill(
      sys::NSColor_colorWithSRGBRed_green_blue_alpha(state->dim.red, state->dim.green, state->dim.blue, state->opacity));
  sys::NSBezierPath_fillRect(sys::NSView_bounds(self));
  // A screen the hole does not touch gets the dim alone, without a border.
  if (!state->hole) return;
  const OverlayRect& hole = *state->hole;
  // Without a border the hole has square corners and exactly the window's size.
  const double width = state->border ? state->border->width : 0;
  const double radius = state->border ? state->border->radius : 0;
  const double outset = state->border ? width / 2 : 0;
  // 2. The hole, wider by half the border on each side.
  if (sys::NSGraphicsContext* context = sys::NSGraphicsContext_currentContext()) {
    // Clear erases to full transparency whatever the fill colour is. A border of width 4 around a
    // 100 × 80 hole at (10, 10) clears 104 × 84 from (8, 8), so no dim lies under the outer half
    // of the border.
    sys::NSGraphicsContext_setCompositingOperation(context, sys::NSCompositingOperationClear);
    sys::NSBezierPath_fill(sys::NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(
        {{hole.x - outset, hole.y - outset}, {hole.width + width, hole.height + width}}, radius, radius));
    // Without this the stroke below would erase instead of paint.
    sys::NSGraphicsContext_setCompositingOperation(context, sys::NSCompositingOperationSourceOver);
  }
  // 3. The border centred on the window's edge.
  if (!state->border) return;
  const OverlayBorder& border = *state->border;
  // The stroke is centred on this path, half its width inside the hole and half outside, which
  // fills the extra margin cleared above.
  sys::NSBezierPath* path = sys::NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(
      {{hole.x, hole.y}, {hole.width, hole.height}}, radius, radius);
  sys::NSBezierPath_setLineWidth(path, width);
  sys::NSColor_setStroke(sys::NSColor_colorWithSRGBRed_green_blue_alpha(border.red, border.green, border.blue, border.alpha));
  sys::NSBezierPath_stroke(path);
}

// isFlipped puts the origin at the view's top left, which local_hole relies on.
sys::Class dim_view_class() {
  static const sys::Class cls = util::define_subclass(
      "NSView", kDimViewClass, {"ivars", "drop_flag"},
      {{"dealloc", reinterpret_cast<sys::IMP>(&dim_view_dealloc), "v16@0:8"},
       {"drawRect:", reinterpret_cast<sys::IMP>(&dim_view_draw), "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16"},
       {"isFlipped", reinterpret_cast<sys::IMP>(&overlay::return_yes), "c16@0:8"}});
  return cls;
}

// Only stores the values; the caller has to mark the view for display. A view without state is
// left alone.
void write_drawing(sys::NSView* view, const DimDrawing& drawing) {
  if (auto* state = util::instance_state<DimDrawing>(view)) *state = drawing;
}

// Screen i's view of the hole: measured from the screen's top-left corner, when it overlaps.
std::optional<OverlayRect> local_hole(const std::optional<OverlayRect>& hole, double primary_height, sys::NSRect screen) {
  if (!hole) return std::nullopt;
  // With a primary height of 900, a hole at y 100 and 300 high has its bottom at 500. On a screen
  // at (0, 0) of height 900 the result is 900 - 800 = 100 again.
  const double bottom = primary_height - hole->y - hole->height;  // the hole's AppKit y
  const double sx = screen.origin.x, sy = screen.origin.y, sw = screen.size.width, sh = screen.size.height;
  // The comparisons are strict, so a hole that merely touches a screen's edge does not open on
  // that screen.
  if (!(sy < bottom + hole->height && sx < hole->x + hole->width && hole->x < sx + sw && bottom < sy + sh)) {
    return std::nullopt;
  }
  // Not clipped to the screen: a hole at x 1400 on a screen starting at 1440 gets x -40. Each
  // screen so draws its own part, and the rounded corners stay where the window has them.
  return OverlayRect{hole->x - sx, (sy + sh) - (bottom + hole->height), hole->width, hole->height};
}

bool same_frame(sys::NSRect a, sys::NSRect b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

}  // namespace

// Keeps the windows and their records for a quick return; update_focus_overlay_windows orders them
// front again when it sees the flag. Further calls while hidden do nothing.
void hide_overlay_windows(FocusOverlayWindows& overlays) {
  if (overlays.hidden) return;
  for (const OverlayRecord& record : overlays.records) sys::NSWindow_orderOut(record.window.get(), sys::nil);
  overlays.hidden = true;
}

// Drops the windows altogether, so the next update builds them anew. The flag is cleared because
// nothing is left to bring back.
void close_overlay_windows(FocusOverlayWindows& overlays) {
  for (const OverlayRecord& record : overlays.records) sys::NSWindow_orderOut(record.window.get(), sys::nil);
  overlays.records.clear();
  overlays.hidden = false;
}

void update_focus_overlay_windows(FocusOverlayWindows& overlays, OverlayColour dim, std::optional<OverlayRect> hole,
                                  std::optional<OverlayBorder> border, float opacity) {
  const std::vector<sys::NSRect> screens = overlay::screen_frames();
  const double primary_height = overlay::primary_screen_height();
  // Records belong to screens by index alone, so a different number of screens discards them all.
  // With the same number, the loop below moves the windows whose screen changed.
  if (overlays.records.size() != screens.size()) {
    for (const OverlayRecord& record : overlays.records) sys::NSWindow_orderOut(record.window.get(), sys::nil);
    overlays.records.clear();
  }
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const sys::NSRect screen = screens[i];
    const DimDrawing drawing{dim, local_hole(hole, primary_height, screen), border, opacity};
    if (i < overlays.records.size()) {
      OverlayRecord& record = overlays.records[i];
      if (!same_frame(record.screen_frame, screen)) {
        sys::NSWindow_setFrame_display(record.window.get(), screen, sys::NO);
        record.screen_frame = screen;
      }
      // A redraw is asked for only when the drawing differs from the last one, and the new state
      // is written before the view is marked.
      if (!same(record.drawn, drawing)) {
        write_drawing(record.view.get(), drawing);
        sys::NSView_setNeedsDisplay(record.view.get(), sys::YES);
        record.drawn = drawing;
      }
      // hidden stays set until the loop is over, so each window kept from before is ordered front.
      if (overlays.hidden) sys::NSWindow_orderFront(record.window.get(), sys::nil);
      continue;
    }
    overlay::WindowRef window = overlay::make_overlay_window(screen);
    sys::id view = sys::class_createInstance(dim_view_class(), 0);
    // Attached before initWithFrame, so the view has its state from its first draw. The frame
    // carries the screen's origin, but setContentView fits the view to the window.
    util::set_instance_state(view, std::make_unique<DimDrawing>(drawing));
    auto view_ref = util::Retained<sys::NSView*>::adopt(sys::NSView_initWithFrame(view, screen));
    sys::NSWindow_setContentView(window.get(), view_ref.get());
    sys::NSWindow_orderFront(window.get(), sys::nil);
    // The drawing is recorded as already drawn, so the next call with equal values leaves this
    // window alone.
    overlays.records.push_back(OverlayRecord{drawing, std::move(window), std::move(view_ref), screen});
  }
  overlays.hidden = false;
}

bool focus_overlay_changed(
    FocusOverlayInputs inputs, ecs::Local<bool> drag_was, ecs::RemovedComponents<Scrolling> scrolling_removed,
    ecs::Query<ecs::Entity, ecs::With<ActiveWorkspaceMarker>, ecs::Or<ecs::Changed<LayoutStrip>, ecs::Added<Scrolling>>>
        active_changed,
    ecs::Query<ecs::Entity, ecs::Added<FocusedMarker>> focus_gained,
    ecs::Query<ecs::Entity, ecs::Added<ActiveWorkspaceMarker>> active_gained,
    ecs::Query<ecs::Entity, ecs::With<FocusedMarker>, ecs::Or<ecs::Changed<Position>, ecs::Changed<Bounds>>>
        focused_moved) {
  // 1. and 2.
  const bool scroll_ended = !scrolling_removed.read().empty();
  // A drag counts only once it carries something; rebuild_focus_overlays uses the same test to
  // hide the overlay.
  const bool dragging = inputs.drag && (*inputs.drag)->in_progress() && !(*inputs.drag)->carried.empty();
  // True on the call where a drag starts or stops; the Local holds the answer of the previous
  // call.
  const bool drag_changed = dragging != *drag_was;
  *drag_was = dragging;
  // 3. to 6.
  if (!inputs.config) return false;
  const bool config_changed = inputs.config->is_changed();
  const auto config = (*inputs.config)->load();
  if (config->dim_color_configured()) {
    // While a drag lasts the overlay is hidden, so focus, scroll or size changes do not matter:
    // mid-drag, only a configuration change gives true. The start of the drag is reported so that
    // the overlay hides, its end so that it returns.
    if (dragging || drag_changed || config_changed) return config_changed || drag_changed;
  } else {
    const bool border = config->border_enabled();
    // Without a dim colour the border is the only thing to show. With the border off too, only a
    // configuration change counts, which lets the rebuild close the windows after the last feature
    // is switched off.
    if (dragging || !border || drag_changed || config_changed) return config_changed || (border && drag_changed);
  }
  // 7.
  return (inputs.dark && inputs.dark->is_changed()) || (inputs.mission_control && inputs.mission_control->is_changed()) ||
         scroll_ended || !active_changed.is_empty() || !focus_gained.is_empty() || !active_gained.is_empty() ||
         !focused_moved.is_empty();
}

namespace {

// The border_radius of the first window rule matching the window that sets one.
std::optional<double> rule_radius(const FocusOverlayParams& params, const Window& window, const ecs::ChildOf* parent) {
  // The parent is the entity of the window's application, which the rules are matched against too.
  // Without a parent, or when it is not in the query, no rule applies.
  if (parent == nullptr) return std::nullopt;
  auto application = params.applications.get(parent->parent);
  if (!application) return std::nullopt;
  return config::first_rule_value(params.config->window_rules_for(*window.api, *application->api),
                                  &config::WindowParams::border_radius);
}

}  // namespace

void rebuild_focus_overlays(FocusOverlayParams params, ecs::Local<FocusOverlayCaches> caches) {
  // 1. and 2.
  if (!params.overlays) return;
  FocusOverlayWindows& overlays = **params.overlays;
  const auto config = params.config->load();
  // Zero when no dim colour is configured, so that the border can be shown with a fully
  // transparent dim.
  const float opacity =
      config->dim_color_configured() ? static_cast<float>(config->dim_overlay_alpha()) : 0.0f;
  const bool border_enabled = config->border_enabled();

  // 3. and 4.
  auto strip_iter = params.strips.begin();
  // Without an active strip the overlay stays as it is, neither hidden nor redrawn.
  if (strip_iter == params.strips.end()) return;
  auto [strip, scrolling] = *strip_iter;
  const bool dragging = params.drag && (*params.drag)->in_progress() && !(*params.drag)->carried.empty();
  // Passing states, in which the windows are only hidden so that they can come back quickly. This
  // is tested before the check for both features being off.
  if (scrolling || dragging || params.mission_control->value ||
      (!strip->columns.empty() && strip->columns.front().is_fullscreen())) {
    hide_overlay_windows(overlays);
    return;
  }
  // 5.
  if (opacity == 0.0f && !border_enabled) {
    close_overlay_windows(overlays);
    return;
  }
  // 6.
  auto focused_iter = params.focused.begin();
  // With no focused window the last overlay stays on screen.
  if (focused_iter == params.focused.end()) return;
  auto [entity, window, bounds, parent] = *focused_iter;
  const WindowId id = window->id();

  // 7. Native full screen, asked once per window, strip or size change.
  if (!caches->full_screen || caches->full_screen->first != id || strip.is_changed() || bounds.is_changed()) {
    caches->full_screen = {id, window->is_full_screen()};
  }
  if (caches->full_screen->second) {
    hide_overlay_windows(overlays);
    return;
  }

  // 8. A window outside the strip keeps the overlay only on the strip's own Space.
  if (!strip->contains(entity)) {
    auto listed = (*params.window_manager)->space_window_iterator(strip->id);
    if (!listed || std::find(listed->begin(), listed->end(), id) == listed->end()) {
      hide_overlay_windows(overlays);
      return;
    }
  }

  // 9. The hole: the frame less the paddings.
  const IRect frame = window->frame();
  const double hp = window->horizontal_padding(), vp = window->vertical_padding();
  // A frame from (100, 50) to (900, 650) with paddings 8 and 4 gives a hole at (108, 54) of 784 ×
  // 592. The maximum is widened to double before the subtraction, so extreme coordinates do not
  // overflow.
  const OverlayRect hole{static_cast<double>(frame.min.x) + hp, static_cast<double>(frame.min.y) + vp,
                         static_cast<double>(frame.max.x) - frame.min.x - 2 * hp,
                         static_cast<double>(frame.max.y) - frame.min.y - 2 * vp};

  // 10. The border.
  std::optional<OverlayBorder> border;
  if (border_enabled) {
    // Both radii are read once per window. A changed configuration reads them again, since its
    // rules may give another value.
    if (!caches->radius || caches->radius->window != id || params.config.is_changed()) {
      caches->radius = FocusOverlayCaches::Radius{id, window->border_radius(), rule_radius(params, window, parent)};
    }
    // The order is the rule, the fixed radius, the window's own, then 10. A rule of 6 wins over a
    // fixed 12; without a rule a fixed -3 becomes 0; with neither, a window that reports no radius
    // gets 10.
    const config::BorderRadius mode = config->border_radius_fixed(util::macos_major_version());
    // A window rule's radius stands in for both, as it is (not clamped).
    const double radius = caches->radius->rule.value_or(mode.fixed ? std::max(0.0, mode.radius)
                                                                    : caches->radius->own.value_or(10.0));
    // The colour depends on the dark mode value, which is why focus_overlay_changed watches that
    // resource.
    const config::Color colour = config->border_color(params.dark->value);
    border = OverlayBorder{colour.red, colour.green, colour.blue, config->border_opacity(), config->border_width(),
                           radius};
  } else {
    // Forgotten while the border is off, so switching it on reads the radii afresh.
    caches->radius.reset();
  }

  // 11. and 12.
  const config::Color dim = config->dim_color();
  update_focus_overlay_windows(overlays, {dim.red, dim.green, dim.blue}, hole, border, opacity);
}

}  // namespace lumvik
