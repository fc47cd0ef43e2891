// Core Animation's display link, as macOS 14 and later make it: from a screen, calling a
// target's selector once per refresh of that screen's display.
//
// A link starts unpaused but fires only once it is added to the main run loop: then, while
// it is not paused, it calls `[target selector:link]` every 1 / maximumFramesPerSecond of the
// uptime clock, on the main thread, while the main run loop runs in a mode the link was
// added for (CFRunLoopRunInMode or the application's event pump).
#pragma once

#include "sys/appkit.h"
#include "sys/objc.h"

namespace sys {

using CADisplayLink = struct objc_object;
using NSRunLoop = struct objc_object;

// The main thread's run loop (+0).
NSRunLoop* NSRunLoop_mainRunLoop();

// A new link for the screen's display (autoreleased), or null when the screen is gone.
CADisplayLink* NSScreen_displayLinkWithTarget_selector(NSScreen* screen, id target, SEL selector);
void CADisplayLink_setPaused(CADisplayLink* link, BOOL paused);
BOOL CADisplayLink_isPaused(CADisplayLink* link);
void CADisplayLink_addToRunLoop_forMode(CADisplayLink* link, NSRunLoop* loop, CFStringRef mode);
// Takes the link out of every run loop for good; it never fires again and drops its target.
void CADisplayLink_invalidate(CADisplayLink* link);

}  // namespace sys
