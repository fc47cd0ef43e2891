// The Accessibility API: elements of applications and their windows, attribute reads and
// writes, actions, observers of notifications and the trust check.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/run_loop.h"

namespace sys {

using AXUIElementRef = const struct __AXUIElement*;
using AXObserverRef = const struct __AXObserver*;
using AXValueRef = const struct __AXValue*;

using AXError = std::int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorInvalidUIElementObserver = -25203;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorActionUnsupported = -25206;
inline constexpr AXError kAXErrorNotificationUnsupported = -25207;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorNotificationAlreadyRegistered = -25209;
inline constexpr AXError kAXErrorNotificationNotRegistered = -25210;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;

CFTypeID AXUIElementGetTypeID();
CFTypeID AXObserverGetTypeID();
CFTypeID AXValueGetTypeID();

// Elements (+1). Two elements that name the same thing are CFEqual.
AXUIElementRef AXUIElementCreateSystemWide();
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// On the system-wide element the timeout becomes the process default; 0 restores the default.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_seconds);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);

// Private calls. The window number of an element: a window's own, a child element's window,
// a menu's menu window (0 when it has none); an application element is an error.
AXError _AXUIElementGetWindow(AXUIElementRef element, CGWindowID* window);
// An element from a 20-byte remote token: pid at bytes 0-3, 0x636f636f at 8-11 and the
// element id at 12-19 (native byte order). Finds windows on every Space. Null when nothing
// of the application has that element id.
AXUIElementRef _AXUIElementCreateWithRemoteToken(CFDataRef token);

// Point and size values.
enum AXValueType : std::uint32_t {
  kAXValueIllegalType = 0,
  kAXValueCGPointType = 1,
  kAXValueCGSizeType = 2,
  kAXValueCGRectType = 3,
  kAXValueCFRangeType = 4,
  kAXValueAXErrorType = 5,
};
AXValueRef AXValueCreate(AXValueType type, const void* value);
AXValueType AXValueGetType(AXValueRef value);
Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* out);

// Observers. The callback runs on the main thread while it pumps, only when the observer's
// run-loop source is in the main run loop; `refcon` comes back unchanged.
using AXObserverCallback = void (*)(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                    void* refcon);
AXError AXObserverCreate(pid_t pid, AXObserverCallback callback, AXObserverRef* observer);
// +0: owned by the observer.
CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);
AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon);
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification);

// Trust.
Boolean AXIsProcessTrusted();
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
extern const CFStringRef kAXTrustedCheckOptionPrompt;

// Attribute, action and notification names.
extern const CFStringRef kAXTitleAttribute;
extern const CFStringRef kAXRoleAttribute;
extern const CFStringRef kAXSubroleAttribute;
extern const CFStringRef kAXIdentifierAttribute;
extern const CFStringRef kAXMinimizedAttribute;
extern const CFStringRef kAXFullScreenAttribute;  // "AXFullScreen"
extern const CFStringRef kAXPositionAttribute;
extern const CFStringRef kAXSizeAttribute;
extern const CFStringRef kAXMainAttribute;
extern const CFStringRef kAXFocusedAttribute;
extern const CFStringRef kAXWindowAttribute;
extern const CFStringRef kAXFocusedWindowAttribute;
extern const CFStringRef kAXMainWindowAttribute;
extern const CFStringRef kAXWindowsAttribute;
extern const CFStringRef kAXFrontmostAttribute;
extern const CFStringRef kAXFocusedApplicationAttribute;
extern const CFStringRef kAXEnhancedUserInterfaceAttribute;  // "AXEnhancedUserInterface"
extern const CFStringRef kAXRaiseAction;
extern const CFStringRef kAXCreatedNotification;
extern const CFStringRef kAXFocusedWindowChangedNotification;
extern const CFStringRef kAXFocusedUIElementChangedNotification;
extern const CFStringRef kAXWindowMovedNotification;
extern const CFStringRef kAXWindowResizedNotification;
extern const CFStringRef kAXMenuOpenedNotification;
extern const CFStringRef kAXMenuClosedNotification;
extern const CFStringRef kAXUIElementDestroyedNotification;
extern const CFStringRef kAXWindowMiniaturizedNotification;
extern const CFStringRef kAXWindowDeminiaturizedNotification;
extern const CFStringRef kAXTitleChangedNotification;

}  // namespace sys
