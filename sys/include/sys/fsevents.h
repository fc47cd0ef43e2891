// File System Events (CoreServices): streams of change notices about paths, delivered on a
// dispatch queue.
//
// A stream watches the paths it was created with. With kFSEventStreamCreateFlagFileEvents it
// reports changes of the files themselves: each event names the changed file's path, as it
// was given when it lies inside a watched folder or is itself a watched file, with the flags
// of what happened to it. The callback runs on the queue set with
// FSEventStreamSetDispatchQueue, one call per batch of events, after FSEventStreamStart and
// until FSEventStreamStop; it never runs once FSEventStreamStop has returned (which is not called
// from the callback itself).
//
// The simulated desktop's streams are the host's file notifications: a watched file is
// followed through its folder, so a file that another one is renamed over stays watched.
// Events come from now on (the only `since_when` offered is kFSEventStreamEventIdSinceNow).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/core_foundation.h"

namespace sys {

using dispatch_queue_t = struct objc_object*;
using dispatch_queue_attr_t = const void*;

// A new serial queue (+1: dispatch_release); `attr` null for a serial queue.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
void dispatch_release(dispatch_queue_t queue);

using FSEventStreamRef = struct __FSEventStream*;
using ConstFSEventStreamRef = const struct __FSEventStream*;
using FSEventStreamEventFlags = std::uint32_t;
using FSEventStreamEventId = std::uint64_t;
using FSEventStreamCreateFlags = std::uint32_t;
using CFTimeInterval = double;

struct FSEventStreamContext {
  CFIndex version = 0;
  void* info = nullptr;
  const void* (*retain)(const void* info) = nullptr;
  void (*release)(const void* info) = nullptr;
  CFStringRef (*copyDescription)(const void* info) = nullptr;
};

// `event_paths` is a `char**` of `num_events` paths (valid during the call).
using FSEventStreamCallback = void (*)(ConstFSEventStreamRef stream, void* info, std::size_t num_events,
                                       void* event_paths, const FSEventStreamEventFlags event_flags[],
                                       const FSEventStreamEventId event_ids[]);

inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFULL;

inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagNone = 0x00000000;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagUseCFTypes = 0x00000001;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagNoDefer = 0x00000002;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagWatchRoot = 0x00000004;
inline constexpr FSEventStreamCreateFlags kFSEventStreamCreateFlagFileEvents = 0x00000010;

inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagNone = 0x00000000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagMustScanSubDirs = 0x00000001;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagRootChanged = 0x00000020;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemCreated = 0x00000100;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemRemoved = 0x00000200;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemInodeMetaMod = 0x00000400;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemRenamed = 0x00000800;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemModified = 0x00001000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemFinderInfoMod = 0x00002000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemChangeOwner = 0x00004000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemXattrMod = 0x00008000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemIsFile = 0x00010000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemIsDir = 0x00020000;
inline constexpr FSEventStreamEventFlags kFSEventStreamEventFlagItemIsSymlink = 0x00040000;

// A stream (+1: FSEventStreamRelease) over `paths_to_watch` (an array of path strings); null
// when the paths are not an array of strings or the flags ask for what is not offered.
FSEventStreamRef FSEventStreamCreate(CFAllocatorRef allocator, FSEventStreamCallback callback,
                                     FSEventStreamContext* context, CFArrayRef paths_to_watch,
                                     FSEventStreamEventId since_when, CFTimeInterval latency,
                                     FSEventStreamCreateFlags flags);
void FSEventStreamSetDispatchQueue(FSEventStreamRef stream, dispatch_queue_t queue);
// False when the stream has no queue or cannot watch its paths.
Boolean FSEventStreamStart(FSEventStreamRef stream);
void FSEventStreamStop(FSEventStreamRef stream);
void FSEventStreamInvalidate(FSEventStreamRef stream);
void FSEventStreamRelease(FSEventStreamRef stream);

}  // namespace sys
