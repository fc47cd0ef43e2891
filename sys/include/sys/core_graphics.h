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
