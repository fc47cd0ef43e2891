// AppKit: the shared application and its event queue, and running applications.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/event_tap.h"
#include "sys/foundation.h"
#include "sys/objc.h"
#include "sys/run_loop.h"

namespace sys {

using NSApplication = struct objc_object;
using NSEvent = struct objc_object;
using NSRunningApplication = struct objc_object;

using NSApplicationActivationPolicy = NSInteger;
inline constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyRegular = 0;
inline constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyAccessory = 1;
inline constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyProhibited = 2;

using NSEventType = NSUInteger;
inline constexpr NSEventType NSEventTypeApplicationDefined = 15;
using NSEventMask = unsigned long long;
inline constexpr NSEventMask NSEventMaskAny = ~0ULL;
using NSEventModifierFlags = NSUInteger;

extern const CFStringRef NSDefaultRunLoopMode;  // the same mode as kCFRunLoopDefaultMode

// The shared application (+0; it lives as long as the platform layer).
NSApplication* NSApplication_sharedApplication();
BOOL NSApplication_setActivationPolicy(NSApplication* app, NSApplicationActivationPolicy policy);
NSApplicationActivationPolicy NSApplication_activationPolicy(NSApplication* app);
void NSApplication_finishLaunching(NSApplication* app);
BOOL NSApplicationLoad();
// Main thread only. Takes the first queued event that `mask` admits, in posting order; while
// none is queued, delivers the run loop's callbacks and waits until `expiration` (distant
// past: no wait). Autoreleased; null when the time ran out.
NSEvent* NSApplication_nextEventMatchingMask_untilDate_inMode_dequeue(NSApplication* app, NSEventMask mask,
                                                                      NSDate* expiration, CFStringRef mode,
                                                                      BOOL dequeue);
void NSApplication_sendEvent(NSApplication* app, NSEvent* event);
void NSApplication_updateWindows(NSApplication* app);
// Any thread; wakes a waiting pump.
void NSApplication_postEvent_atStart(NSApplication* app, NSEvent* event, BOOL at_start);

// Events (autoreleased). Only application-defined events are made by the program.
NSEvent* NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
    NSEventType type, CGPoint location, NSEventModifierFlags flags, NSTimeInterval timestamp, NSInteger window_number,
    id context, std::int16_t subtype, NSInteger data1, NSInteger data2);
NSEventType NSEvent_type(NSEvent* event);
std::int16_t NSEvent_subtype(NSEvent* event);
NSInteger NSEvent_data1(NSEvent* event);
NSInteger NSEvent_data2(NSEvent* event);

// Input events as AppKit sees them. Every read below may raise an Objective-C exception.
using NSTouch = struct objc_object;
inline constexpr NSEventType NSEventTypeScrollWheel = 22;
inline constexpr NSEventType NSEventTypeGesture = 29;
using NSEventPhase = NSUInteger;
inline constexpr NSEventPhase NSEventPhaseNone = 0;
inline constexpr NSEventPhase NSEventPhaseBegan = 0x1;
inline constexpr NSEventPhase NSEventPhaseStationary = 0x2;
inline constexpr NSEventPhase NSEventPhaseChanged = 0x4;
inline constexpr NSEventPhase NSEventPhaseEnded = 0x8;
inline constexpr NSEventPhase NSEventPhaseCancelled = 0x10;
using NSTouchPhase = NSUInteger;
inline constexpr NSTouchPhase NSTouchPhaseBegan = 0x1;
inline constexpr NSTouchPhase NSTouchPhaseMoved = 0x2;
inline constexpr NSTouchPhase NSTouchPhaseStationary = 0x4;
inline constexpr NSTouchPhase NSTouchPhaseEnded = 0x8;
inline constexpr NSTouchPhase NSTouchPhaseCancelled = 0x10;
// Autoreleased, or nil when the event cannot be converted.
NSEvent* NSEvent_eventWithCGEvent(CGEventRef event);
NSEventPhase NSEvent_phase(NSEvent* event);
NSTimeInterval NSEvent_timestamp(NSEvent* event);
// Autoreleased array of NSTouch: every touch of a gesture event (an NSSet on the platform).
CFArrayRef NSEvent_allTouches(NSEvent* event);
BOOL NSEvent_isDirectionInvertedFromDevice(NSEvent* event);
CGPoint NSTouch_normalizedPosition(NSTouch* touch);
// In points; its width may be 0 or not a number on some trackpads.
CGSize NSTouch_deviceSize(NSTouch* touch);
// +0; nil for a touch without identity.
id NSTouch_identity(NSTouch* touch);
NSTouchPhase NSTouch_phase(NSTouch* touch);
// -[NSObject isEqual:].
BOOL NSObject_isEqual(id object, id other);

// Haptic feedback on the trackpad (main thread only). The performer's call may raise an
// Objective-C exception.
using NSHapticFeedbackPerformer = struct objc_object;
using NSHapticFeedbackPattern = NSInteger;
inline constexpr NSHapticFeedbackPattern NSHapticFeedbackPatternGeneric = 0;
inline constexpr NSHapticFeedbackPattern NSHapticFeedbackPatternAlignment = 1;
inline constexpr NSHapticFeedbackPattern NSHapticFeedbackPatternLevelChange = 2;
using NSHapticFeedbackPerformanceTime = NSUInteger;
inline constexpr NSHapticFeedbackPerformanceTime NSHapticFeedbackPerformanceTimeDefault = 0;
inline constexpr NSHapticFeedbackPerformanceTime NSHapticFeedbackPerformanceTimeNow = 1;
inline constexpr NSHapticFeedbackPerformanceTime NSHapticFeedbackPerformanceTimeDrawCompleted = 2;
// +[NSHapticFeedbackManager defaultPerformer] (+0).
NSHapticFeedbackPerformer* NSHapticFeedbackManager_defaultPerformer();
void NSHapticFeedbackPerformer_performFeedbackPattern_performanceTime(NSHapticFeedbackPerformer* performer,
                                                                    NSHapticFeedbackPattern pattern,
                                                                    NSHapticFeedbackPerformanceTime time);

// Screens, in the AppKit coordinate space (origin at the bottom left of the primary screen).
using NSScreen = struct objc_object;
using NSRect = CGRect;
struct NSEdgeInsets {
  CGFloat top;
  CGFloat left;
  CGFloat bottom;
  CGFloat right;
};
// Autoreleased array of NSScreen, the primary screen first.
CFArrayRef NSScreen_screens();
NSScreen* NSScreen_mainScreen();
NSRect NSScreen_frame(NSScreen* screen);
// The frame less the menu bar and the Dock.
NSRect NSScreen_visibleFrame(NSScreen* screen);
NSEdgeInsets NSScreen_safeAreaInsets(NSScreen* screen);
NSInteger NSScreen_maximumFramesPerSecond(NSScreen* screen);
// Autoreleased; "NSScreenNumber" holds the display id.
CFDictionaryRef NSScreen_deviceDescription(NSScreen* screen);

// Bringing the application to the front: activate on macOS 14 and later, before that
// activateIgnoringOtherApps:.
void NSApplication_activate(NSApplication* app);
void NSApplication_activateIgnoringOtherApps(NSApplication* app, BOOL flag);

// The workspace and its notification centre (+0; they live as long as the process).
using NSWorkspace = struct objc_object;
NSWorkspace* NSWorkspace_sharedWorkspace();
NSNotificationCenter* NSWorkspace_notificationCenter(NSWorkspace* workspace);
// The userInfo key of the application (NSRunningApplication) an application notification is about.
extern const CFStringRef NSWorkspaceApplicationKey;

// Modal alerts. Main thread only: runModal runs its own event loop until a button is pressed
// and answers the pressed button, the first one added being NSAlertFirstButtonReturn.
using NSAlert = struct objc_object;
using NSModalResponse = NSInteger;
inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSAlertThirdButtonReturn = 1002;
NSAlert* NSAlert_new();  // +1
void NSAlert_setMessageText(NSAlert* alert, CFStringRef text);
void NSAlert_setInformativeText(NSAlert* alert, CFStringRef text);
// +0: the button, owned by the alert.
id NSAlert_addButtonWithTitle(NSAlert* alert, CFStringRef title);
NSModalResponse NSAlert_runModal(NSAlert* alert);

// Running applications (autoreleased). Null for an unknown pid, and for a launching process
// until the system has registered it.
NSRunningApplication* NSRunningApplication_runningApplicationWithProcessIdentifier(pid_t pid);
// Autoreleased array of NSRunningApplication.
CFArrayRef NSRunningApplication_runningApplicationsWithBundleIdentifier(CFStringRef bundle_id);
BOOL NSRunningApplication_isFinishedLaunching(NSRunningApplication* app);
NSApplicationActivationPolicy NSRunningApplication_activationPolicy(NSRunningApplication* app);
// Autoreleased, or null.
CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplication* app);
pid_t NSRunningApplication_processIdentifier(NSRunningApplication* app);

}  // namespace sys
