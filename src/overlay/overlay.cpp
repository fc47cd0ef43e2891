/*
 * Makes the bare window that the overlays are built on and reads the screens' geometry from
 * AppKit. Callers take the height from primary_screen_height to flip a global rectangle into
 * AppKit coordinates, then pass the flipped frame to make_overlay_window, which does no conversion
 * itself. The window comes back without being ordered in, so the caller sets its content and shows
 * it.
 */
#include "src/overlay/overlay.h"

namespace lumvik::overlay {

WindowRef make_overlay_window(sys::NSRect frame) {
  sys::NSWindow* window = sys::NSWindow_initWithContentRect_styleMask_backing_defer(
      sys::class_createInstance(sys::objc_getClass("NSWindow"), 0), frame, sys::NSWindowStyleMaskBorderless,
      sys::NSBackingStoreBuffered, sys::NO);
  sys::NSWindow_setOpaque(window, sys::NO);
  sys::NSWindow_setBackgroundColor(window, sys::NSColor_clearColor());
  sys::NSWindow_setIgnoresMouseEvents(window, sys::YES);
  sys::NSWindow_setHasShadow(window, sys::NO);
  sys::NSWindow_setLevel(window, sys::NSFloatingWindowLevel);
  sys::NSWindow_setCollectionBehavior(
      window, sys::NSWindowCollectionBehaviorCanJoinAllSpaces | sys::NSWindowCollectionBehaviorTransient |
                  sys::NSWindowCollectionBehaviorStationary | sys::NSWindowCollectionBehaviorIgnoresCycle |
                  sys::NSWindowCollectionBehaviorFullScreenNone);
  // Takes over the reference that creating the window gave; retaining here instead would leave one
  // reference too many.
  return WindowRef::adopt(window);
}

double primary_screen_height(sys::CFArrayRef screens) {
  const sys::CFIndex count = screens == nullptr ? 0 : sys::CFArrayGetCount(screens);
  if (count == 0) return 0;
  for (sys::CFIndex i = 0; i < count; ++i) {
    const sys::NSRect frame = sys::NSScreen_frame(
        reinterpret_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i))));
    // With a height of 900, a global rectangle at y 100 and 50 high gets the AppKit origin 900 -
    // (100 + 50) = 750.
    if (frame.origin.x == 0 && frame.origin.y == 0) return frame.size.height;
  }
  return sys::NSScreen_frame(reinterpret_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, 0))))
      .size.height;
}

double primary_screen_height() { return primary_screen_height(sys::NSScreen_screens()); }

std::vector<sys::NSRect> screen_frames() {
  sys::CFArrayRef screens = sys::NSScreen_screens();
  std::vector<sys::NSRect> frames;
  const sys::CFIndex count = screens == nullptr ? 0 : sys::CFArrayGetCount(screens);
  for (sys::CFIndex i = 0; i < count; ++i) {
    frames.push_back(sys::NSScreen_frame(
        reinterpret_cast<sys::NSScreen*>(const_cast<void*>(sys::CFArrayGetValueAtIndex(screens, i)))));
  }
  return frames;
}

// The two versions differ only in arity, because the runtime calls an implementation with exactly
// the arguments of its selector.
sys::BOOL return_yes(sys::id, sys::SEL) { return sys::YES; }
sys::BOOL return_yes_to(sys::id, sys::SEL, sys::id) { return sys::YES; }

}  // namespace lumvik::overlay
