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

// The current session (+1), or null without a GUI session. Keys:
// "kCGSSessionOnConsoleKey", "kCGSessionLoginDoneKey", "CGSSessionScreenIsLocked".
CFDictionaryRef CGSessionCopyCurrentDictionary();

}  // namespace sys
