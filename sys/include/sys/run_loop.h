// Core Foundation run loops and their sources.
//
// Only the main run loop (of the thread that initialised the platform layer) runs: every
// callback of the operating system is delivered on the main thread while it waits inside
// CFRunLoopRunInMode or the application's event pump, and only through sources that were
// added to the main run loop in a mode that the wait runs (the common modes include the
// default mode).
#pragma once

#include "sys/core_foundation.h"

namespace sys {

using CFRunLoopRef = const struct __CFRunLoop*;
using CFRunLoopSourceRef = const struct __CFRunLoopSource*;
using CFRunLoopMode = CFStringRef;
using CFTimeInterval = double;

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

CFTypeID CFRunLoopGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();

// +0: the run loops live as long as the platform layer.
CFRunLoopRef CFRunLoopGetMain();
CFRunLoopRef CFRunLoopGetCurrent();

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
// Takes the source out of every run loop and mode; it never fires again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

enum CFRunLoopRunResult : std::int32_t {
  kCFRunLoopRunFinished = 1,       // no source in the mode
  kCFRunLoopRunStopped = 2,        // CFRunLoopStop
  kCFRunLoopRunTimedOut = 3,       // the time ran out
  kCFRunLoopRunHandledSource = 4,  // a source fired and return_after_source_handled was set
};
// Runs the current thread's run loop in `mode` for at most `seconds`. Only the main run
// loop delivers anything; on another thread it answers kCFRunLoopRunFinished.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean return_after_source_handled);
// Ends the current CFRunLoopRunInMode of `loop` (kCFRunLoopRunStopped); callable from any thread.
void CFRunLoopStop(CFRunLoopRef loop);
// Ends a wait of `loop` early so that it looks at its sources again; callable from any thread.
void CFRunLoopWakeUp(CFRunLoopRef loop);

}  // namespace sys
