// Core Foundation's wall clock: the absolute time in seconds since 1 January 2001 00:00 UTC.
// Unlike the uptime clock (sys/clock.h) it can be set, also to before 1970.
#pragma once

namespace sys {

using CFAbsoluteTime = double;
using CFTimeInterval = double;

// The seconds from 1 January 1970 to 1 January 2001.
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent();

}  // namespace sys
