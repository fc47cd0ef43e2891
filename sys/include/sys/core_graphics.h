// Core Graphics: geometry types, displays, the window list, the cursor and the session
// dictionary.
#pragma once

#include <cstdint>

#include "sys/core_foundation.h"

namespace sys {

using CGFloat = double;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};

using CGWindowID = std::uint32_t;
using CGDirectDisplayID = std::uint32_t;
using CGError = std::int32_t;
inline constexpr CGError kCGErrorSuccess = 0;
inline constexpr CGError kCGErrorFailure = 1000;
inline constexpr CGError kCGErrorIllegalArgument = 1001;
inline constexpr CGError kCGErrorInvalidConnection = 1002;
inline constexpr CGError kCGErrorNoneAvailable = 1011;

// Displays.
CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* displays, std::uint32_t* count);
CGDirectDisplayID CGMainDisplayID();
// The zero rectangle for an unknown display.
CGRect CGDisplayBounds(CGDirectDisplayID display);
// +1, or null for an unknown display.
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);
// 0 for an unknown UUID.
CGDirectDisplayID CGDisplayGetDisplayIDFromUUID(CFUUIDRef uuid);

// Display reconfiguration. A callback receives the display, the change flags and the
// context given at registration, on the main thread while it pumps: once with the begin flag
// before a change and once with what changed after it.
using CGDisplayChangeSummaryFlags = std::uint32_t;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 1 << 0;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMovedFlag = 1 << 1;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetMainFlag = 1 << 2;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 1 << 3;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayAddFlag = 1 << 4;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayRemoveFlag = 1 << 5;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayEnabledFlag = 1 << 8;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayDisabledFlag = 1 << 9;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMirrorFlag = 1 << 10;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayUnMirrorFlag = 1 << 11;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayDesktopShapeChangedFlag = 1 << 12;
using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                  void* context);
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* context);
// Removes the registration of the same callback and context; from then on it is not called.
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* context);

// The window list (+1): an array of dictionaries with the keys below.
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1 << 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 1 << 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 1 << 2;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 1 << 3;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1 << 4;
inline constexpr CGWindowID kCGNullWindowID = 0;
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);
extern const CFStringRef kCGWindowNumber;
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowOwnerPID;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowName;
extern const CFStringRef kCGWindowBounds;  // {"X", "Y", "Width", "Height"}
extern const CFStringRef kCGWindowIsOnscreen;
extern const CFStringRef kCGWindowAlpha;

// The cursor. A warp moves it without producing a mouse-moved event.
CGError CGWarpMouseCursorPosition(CGPoint point);
CGError CGSetLocalEventsSuppressionInterval(double seconds);
CGError CGAssociateMouseAndMouseCursorPosition(bool connected);

// The current session (+1), or null without a GUI session. Keys:
// "kCGSSessionOnConsoleKey", "kCGSessionLoginDoneKey", "CGSSessionScreenIsLocked".
CFDictionaryRef CGSessionCopyCurrentDictionary();

}  // namespace sys
