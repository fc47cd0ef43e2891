// Core Graphics events and event taps, with the Core Foundation Mach port that carries a tap.
//
// A tap sees every input event of the session before any application does, on the main
// thread while it pumps, as long as the tap's run-loop source sits in the main run loop in
// a mode the pump runs. Taps are consulted head-inserted first; an active tap's callback
// that returns null swallows the event, otherwise the returned event goes on to the next
// tap and finally to the frontmost application.
#pragma once

#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/run_loop.h"

namespace sys {

using CFMachPortRef = const struct __CFMachPort*;
using CGEventRef = struct __CGEvent*;
using CGEventTapProxy = struct __CGEventTapProxy*;

using CGEventType = std::uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventLeftMouseDown = 1;
inline constexpr CGEventType kCGEventLeftMouseUp = 2;
inline constexpr CGEventType kCGEventRightMouseDown = 3;
inline constexpr CGEventType kCGEventRightMouseUp = 4;
inline constexpr CGEventType kCGEventMouseMoved = 5;
inline constexpr CGEventType kCGEventLeftMouseDragged = 6;
inline constexpr CGEventType kCGEventRightMouseDragged = 7;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventScrollWheel = 22;
inline constexpr CGEventType kCGEventOtherMouseDown = 25;
inline constexpr CGEventType kCGEventGesture = 29;  // trackpad touches
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

using CGEventMask = std::uint64_t;
using CGEventFlags = std::uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;
inline constexpr CGEventFlags kCGEventFlagMaskNonCoalesced = 0x100;

using CGEventField = std::uint32_t;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
inline constexpr CGEventField kCGScrollWheelEventIsContinuous = 88;
inline constexpr CGEventField kCGScrollWheelEventFixedPtDeltaAxis1 = 93;  // vertical
inline constexpr CGEventField kCGScrollWheelEventFixedPtDeltaAxis2 = 94;  // horizontal
inline constexpr CGEventField kCGScrollWheelEventPointDeltaAxis1 = 96;    // vertical
inline constexpr CGEventField kCGScrollWheelEventPointDeltaAxis2 = 97;    // horizontal
inline constexpr CGEventField kCGScrollWheelEventScrollPhase = 99;
inline constexpr CGEventField kCGScrollWheelEventMomentumPhase = 123;

enum CGEventTapLocation : std::uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
enum CGEventTapPlacement : std::uint32_t { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
enum CGEventTapOptions : std::uint32_t { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };

// Null swallows the event (active taps only).
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

// The tap's port (+1), enabled; null when the system refuses (no input monitoring permission).
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

// The port's run-loop source (+1), or null.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);
Boolean CFMachPortIsValid(CFMachPortRef port);
// The port stops working for good; its run-loop source is invalidated with it.
void CFMachPortInvalidate(CFMachPortRef port);

// Reading and changing an event inside a tap's callback.
CGEventType CGEventGetType(CGEventRef event);
void CGEventSetType(CGEventRef event, CGEventType type);
CGEventFlags CGEventGetFlags(CGEventRef event);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
double CGEventGetDoubleValueField(CGEventRef event, CGEventField field);
CGPoint CGEventGetLocation(CGEventRef event);

}  // namespace sys
