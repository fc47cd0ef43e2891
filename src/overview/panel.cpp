/*
 * Defines two AppKit classes at run time and bridges their Objective-C callbacks to C++ events.
 * `make_overview_view` attaches an `OverviewViewIvars` to each view it creates; the mouse and key
 * handlers read it to find the sender and the display's origin, and `dealloc` detaches it again.
 * Input flows one way, from AppKit through a handler into the `EventSender`, and nothing here acts
 * on it. The handlers return quietly when a view carries no state.
 */
#include "src/overview/panel.h"

#include <memory>
#include <optional>

#include "src/overlay/overlay.h"
#include "src/util/objc_class.h"

namespace lumvik {

namespace {

constexpr std::uint16_t kEscapeKey = 53;
constexpr std::uint16_t kReturnKey = 36;

struct OverviewViewIvars {
  EventSender sender;
  sys::CGPoint display_origin;
};

// Replaces NSView's `dealloc`, so it has to detach the C++ state itself and then call the
// superclass. The order matters: once the superclass has run, the object that holds the state is
// gone.
void overview_view_dealloc(sys::id self, sys::SEL selector) {
  util::take_instance_state<OverviewViewIvars>(self);
  try {
    sys::objc::msg_send_super<void>(self, sys::objc_getClass("NSView"), selector);
  } catch (const sys::objc::Exception&) {
    // Nothing of the overview depends on the superclass's teardown.
  }
}

// The click in global coordinates: the panel covers its display, so the window point
// (y upwards) is turned around within the view's height and moved by the display's origin.
void overview_view_mouse_down(sys::id self, sys::SEL, sys::id event) {
  const auto* state = util::instance_state<OverviewViewIvars>(self);
  if (state == nullptr) return;
  const sys::NSPoint at = sys::NSEvent_locationInWindow(event);
  const sys::NSRect bounds = sys::NSView_bounds(self);
  // With the origin at (1440, 0) and a view 900 high, the window point (100, 700) becomes (1540,
  // 200).
  const sys::CGPoint point{state->display_origin.x + at.x, state->display_origin.y + bounds.size.height - at.y};
  // A failed send means the main loop is stopping.
  (void)state->sender.send(Event{Event::OverviewClick{point}});
}

void overview_view_key_down(sys::id self, sys::SEL, sys::id event) {
  const auto* state = util::instance_state<OverviewViewIvars>(self);
  if (state == nullptr) return;
  std::optional<std::uint16_t> key;
  try {
    key = sys::NSEvent_keyCode(event);
  } catch (const sys::objc::Exception&) {
    return;
  }
  // Other keys end here: no event is sent and the superclass's `keyDown:` is not called.
  if (*key == kEscapeKey)
    (void)state->sender.send(Event{Event::OverviewDismiss{}});
  else if (*key == kReturnKey)
    (void)state->sender.send(Event{Event::OverviewAccept{}});
}

}  // namespace

sys::Class register_overview_view_class() {
  // The static local makes the definition run once, on the first call. The strings are Objective-C
  // type encodings and must match the functions' signatures: in "v24@0:8@16" the method returns
  // void and takes self, the selector and one object.
  static const sys::Class cls =
      util::define_subclass("NSView", kOverviewViewClass, {"ivars", "drop_flag"},
                            {{"dealloc", reinterpret_cast<sys::IMP>(&overview_view_dealloc), "v16@0:8"},
                             {"acceptsFirstMouse:", reinterpret_cast<sys::IMP>(&overlay::return_yes_to), "c24@0:8@16"},
                             {"acceptsFirstResponder", reinterpret_cast<sys::IMP>(&overlay::return_yes), "c16@0:8"},
                             {"mouseDown:", reinterpret_cast<sys::IMP>(&overview_view_mouse_down), "v24@0:8@16"},
                             {"keyDown:", reinterpret_cast<sys::IMP>(&overview_view_key_down), "v24@0:8@16"}});
  return cls;
}

sys::Class register_overview_panel_class() {
  // AppKit refuses key status to a borderless window by default, and without it key presses would
  // not reach the view.
  static const sys::Class cls =
      util::define_subclass("NSPanel", kOverviewPanelClass, {},
                            {{"canBecomeKeyWindow", reinterpret_cast<sys::IMP>(&overlay::return_yes), "c16@0:8"}});
  return cls;
}

util::Retained<sys::NSView*> make_overview_view(sys::NSRect frame, sys::CGPoint display_origin,
                                                const EventSender& sender) {
  sys::id view = sys::class_createInstance(register_overview_view_class(), 0);
  // The state goes in before the initialiser runs, so a callback during or after it finds the
  // sender. `adopt` then takes over the reference the creation returned, without another retain.
  util::set_instance_state(view, std::make_unique<OverviewViewIvars>(OverviewViewIvars{sender, display_origin}));
  return util::Retained<sys::NSView*>::adopt(sys::NSView_initWithFrame(view, frame));
}

}  // namespace lumvik
