// AppKit windows, views and drawing: the program's own borderless windows, view classes it
// defines at run time, and what their drawRect: draws.
//
// NSResponder, NSView, NSWindow and NSPanel are classes of the Objective-C runtime
// (objc_getClass finds them). The program subclasses NSView with objc_allocateClassPair,
// allocates instances with class_createInstance and reaches the superclass's
// initWithFrame: and dealloc with msg_send_super; AppKit sends drawRect:, isFlipped,
// acceptsFirstMouse: and mouseDown: to the instances through the runtime, so a subclass's
// methods answer. The typed functions below are thin wrappers of the framework's calls.
//
// Every call here belongs to the main thread. Windows the program makes are windows of the
// window server: they get a window number and lie above the applications' windows.
#pragma once

#include <cstdint>

#include "sys/appkit.h"

namespace sys {

using NSWindow = struct objc_object;
using NSView = struct objc_object;
using NSColor = struct objc_object;
using NSFont = struct objc_object;
using NSBezierPath = struct objc_object;
using NSGraphicsContext = struct objc_object;
using NSParagraphStyle = struct objc_object;
using NSMutableParagraphStyle = struct objc_object;
using NSAttributedString = struct objc_object;
using NSPoint = CGPoint;
using NSSize = CGSize;

using NSWindowStyleMask = NSUInteger;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
using NSBackingStoreType = NSUInteger;
inline constexpr NSBackingStoreType NSBackingStoreBuffered = 2;
using NSWindowLevel = NSInteger;
inline constexpr NSWindowLevel NSNormalWindowLevel = 0;
inline constexpr NSWindowLevel NSFloatingWindowLevel = 3;
inline constexpr NSWindowLevel NSTornOffMenuWindowLevel = 3;
inline constexpr NSWindowLevel NSModalPanelWindowLevel = 8;
using NSWindowCollectionBehavior = NSUInteger;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorCanJoinAllSpaces = 1;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorTransient = 8;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorStationary = 16;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorIgnoresCycle = 64;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenAuxiliary = 256;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenNone = 512;
inline constexpr NSWindowStyleMask NSWindowStyleMaskNonactivatingPanel = 128;

// ---- windows
// `window` comes from class_createInstance of NSWindow (or a subclass); answers it (+1 kept).
NSWindow* NSWindow_initWithContentRect_styleMask_backing_defer(NSWindow* window, NSRect content, NSWindowStyleMask style,
                                                               NSBackingStoreType backing, BOOL defer);
void NSWindow_setOpaque(NSWindow* window, BOOL opaque);
void NSWindow_setBackgroundColor(NSWindow* window, NSColor* colour);
void NSWindow_setIgnoresMouseEvents(NSWindow* window, BOOL ignores);
void NSWindow_setHasShadow(NSWindow* window, BOOL shadow);
void NSWindow_setLevel(NSWindow* window, NSWindowLevel level);
void NSWindow_setCollectionBehavior(NSWindow* window, NSWindowCollectionBehavior behavior);
void NSWindow_setAlphaValue(NSWindow* window, CGFloat alpha);
CGFloat NSWindow_alphaValue(NSWindow* window);
// Retains the view; the previous content view is released.
void NSWindow_setContentView(NSWindow* window, NSView* view);
NSView* NSWindow_contentView(NSWindow* window);  // +0
void NSWindow_setFrame_display(NSWindow* window, NSRect frame, BOOL display);
NSRect NSWindow_frame(NSWindow* window);
void NSWindow_orderFront(NSWindow* window, id sender);
void NSWindow_orderOut(NSWindow* window, id sender);
void NSWindow_orderFrontRegardless(NSWindow* window);
void NSWindow_setHidesOnDeactivate(NSWindow* window, BOOL hides);
void NSWindow_setReleasedWhenClosed(NSWindow* window, BOOL released);
// Makes the window the key window when its class answers YES to canBecomeKeyWindow.
void NSWindow_makeKeyWindow(NSWindow* window);
BOOL NSWindow_isVisible(NSWindow* window);
NSInteger NSWindow_windowNumber(NSWindow* window);
CGFloat NSWindow_backingScaleFactor(NSWindow* window);

// ---- views
// Sends initWithFrame: (the subclass's own, when it has one).
NSView* NSView_initWithFrame(NSView* view, NSRect frame);
NSRect NSView_frame(NSView* view);
NSRect NSView_bounds(NSView* view);
// A layer-backed view gets its backing layer (+0, sized to the view) on first use; null for
// a view that does not want one.
void NSView_setWantsLayer(NSView* view, BOOL wants);
struct objc_object* NSView_layer(NSView* view);
void NSView_setFrame(NSView* view, NSRect frame);
void NSView_setFrameSize(NSView* view, NSSize size);
void NSView_setNeedsDisplay(NSView* view, BOOL flag);
BOOL NSView_needsDisplay(NSView* view);
BOOL NSView_isFlipped(NSView* view);
NSWindow* NSView_window(NSView* view);  // +0, nil outside a window
// `from` nil: from the window's base coordinates.
NSPoint NSView_convertPoint_fromView(NSView* view, NSPoint point, NSView* from);

// The point of a mouse event in its window's base coordinates.
NSPoint NSEvent_locationInWindow(id event);
// The virtual key code of a key event (0 for other events).
std::uint16_t NSEvent_keyCode(id event);

// ---- colours, paths and the graphics context (drawing happens inside drawRect:)
NSColor* NSColor_colorWithSRGBRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
NSColor* NSColor_clearColor();
NSColor* NSColor_whiteColor();
void NSColor_setFill(NSColor* colour);
void NSColor_setStroke(NSColor* colour);
void NSColor_set(NSColor* colour);

void NSBezierPath_fillRect(NSRect rect);
NSBezierPath* NSBezierPath_bezierPathWithRect(NSRect rect);
NSBezierPath* NSBezierPath_bezierPathWithRoundedRect_xRadius_yRadius(NSRect rect, CGFloat x_radius, CGFloat y_radius);
void NSBezierPath_setLineWidth(NSBezierPath* path, CGFloat width);
void NSBezierPath_fill(NSBezierPath* path);
void NSBezierPath_stroke(NSBezierPath* path);

using NSCompositingOperation = NSUInteger;
inline constexpr NSCompositingOperation NSCompositingOperationClear = 0;
inline constexpr NSCompositingOperation NSCompositingOperationCopy = 1;
inline constexpr NSCompositingOperation NSCompositingOperationSourceOver = 2;
inline constexpr NSCompositingOperation NSCompositingOperationDestinationIn = 7;
// nil outside drawing.
NSGraphicsContext* NSGraphicsContext_currentContext();
void NSGraphicsContext_setCompositingOperation(NSGraphicsContext* context, NSCompositingOperation operation);
NSCompositingOperation NSGraphicsContext_compositingOperation(NSGraphicsContext* context);

// ---- fonts and text
// The simulated fonts have a fixed metric: each Unicode scalar advances 0.5 × size
// (0.55 × size in bold) and a line is 1.2 × size high.
NSFont* NSFont_systemFontOfSize(CGFloat size);
NSFont* NSFont_boldSystemFontOfSize(CGFloat size);
// Size 0.0: the menu bar's standard size, 14 points.
NSFont* NSFont_menuBarFontOfSize(CGFloat size);
CGFloat NSFont_pointSize(NSFont* font);

using NSTextAlignment = NSInteger;
inline constexpr NSTextAlignment NSTextAlignmentLeft = 0;
inline constexpr NSTextAlignment NSTextAlignmentRight = 1;
inline constexpr NSTextAlignment NSTextAlignmentCenter = 2;
using NSLineBreakMode = NSUInteger;
inline constexpr NSLineBreakMode NSLineBreakByWordWrapping = 0;
inline constexpr NSLineBreakMode NSLineBreakByTruncatingTail = 4;
NSParagraphStyle* NSParagraphStyle_defaultParagraphStyle();  // +0
NSMutableParagraphStyle* NSParagraphStyle_mutableCopy(NSParagraphStyle* style);  // +1
void NSMutableParagraphStyle_setAlignment(NSMutableParagraphStyle* style, NSTextAlignment alignment);
void NSMutableParagraphStyle_setLineBreakMode(NSMutableParagraphStyle* style, NSLineBreakMode mode);

// The attributes of NSFontAttributeName, NSForegroundColorAttributeName and
// NSParagraphStyleAttributeName; a nil entry is an absent attribute.
struct NSStringAttributes {
  NSFont* font = nil;
  NSColor* foreground = nil;
  NSParagraphStyle* paragraph = nil;
};
NSAttributedString* NSAttributedString_initWithString_attributes(CFStringRef text,
                                                                 const NSStringAttributes& attributes);  // +1
NSSize NSAttributedString_size(NSAttributedString* text);
void NSAttributedString_drawInRect(NSAttributedString* text, NSRect rect);

}  // namespace sys
