// SkyLight, the private window-server framework: connections, window lists and queries,
// Spaces, the cursor, window brightness and front-process switching.
//
// Results follow the Core Foundation ownership rule: Copy calls hand the caller one
// reference (+1); queries and iterators are released with CFRelease.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/core_graphics.h"
#include "sys/processes.h"

namespace sys {

using CGSConnectionID = std::int32_t;
using CGSSpaceID = std::uint64_t;
using SLSWindowQueryRef = const struct __SLSWindowQuery*;
using SLSWindowIteratorRef = const struct __SLSWindowIterator*;

// The process's own connection; 0 without a GUI session.
CGSConnectionID SLSMainConnectionID();
// 1 when every display has its own Spaces.
std::int32_t SLSGetSpaceManagementMode(CGSConnectionID cid);
CGError SLSGetConnectionIDForPSN(CGSConnectionID cid, const ProcessSerialNumber* psn, CGSConnectionID* out);
CGError SLSConnectionGetPID(CGSConnectionID cid, pid_t* pid);
CGError SLSGetWindowOwner(CGSConnectionID cid, CGWindowID window, CGSConnectionID* owner);

// Window lists. The ids (CFNumber) of the windows on any of `spaces` (CFNumber Space ids),
// front to back, only `owner`'s when it is not 0; an empty array when there are none.
CFArrayRef SLSCopyWindowsWithOptionsAndTags(CGSConnectionID cid, CGSConnectionID owner, CFArrayRef spaces,
                                            std::uint32_t options, std::uint64_t* set_tags, std::uint64_t* clear_tags);
SLSWindowQueryRef SLSWindowQueryWindows(CGSConnectionID cid, CFArrayRef windows, std::int32_t count);
SLSWindowIteratorRef SLSWindowQueryResultCopyWindows(SLSWindowQueryRef query);
bool SLSWindowIteratorAdvance(SLSWindowIteratorRef iterator);
CGWindowID SLSWindowIteratorGetWindowID(SLSWindowIteratorRef iterator);
std::uint64_t SLSWindowIteratorGetTags(SLSWindowIteratorRef iterator);
std::uint64_t SLSWindowIteratorGetAttributes(SLSWindowIteratorRef iterator);
CGWindowID SLSWindowIteratorGetParentID(SLSWindowIteratorRef iterator);
// +1 array of CFNumber radii. Reached through dynamic_symbol("SLSWindowIteratorGetCornerRadii"),
// which systems without it answer with null.
CFArrayRef SLSWindowIteratorGetCornerRadii(SLSWindowIteratorRef iterator);
using SLSWindowIteratorGetCornerRadiiFn = CFArrayRef (*)(SLSWindowIteratorRef);

CFArrayRef SLSCopyAssociatedWindows(CGSConnectionID cid, CGWindowID window);
CGError SLSWindowIsOrderedIn(CGSConnectionID cid, CGWindowID window, bool* ordered_in);
// The Space ids of the windows, in each window's stored order; empty for dead windows.
CFArrayRef SLSCopySpacesForWindows(CGSConnectionID cid, std::int32_t selector, CFArrayRef windows);
// The topmost ordered-in window of the shown Spaces that contains `point` (the process's own
// windows included). With `below` a window and `direction` -1: the topmost window below it.
// The bare desktop answers success with window 0.
CGError SLSFindWindowAndOwner(CGSConnectionID cid, CGWindowID below, std::int32_t direction, std::int32_t flags,
                              CGPoint point, CGPoint* out_point, CGWindowID* out_window, CGSConnectionID* out_owner);
CGError SLSSetWindowListBrightness(CGSConnectionID cid, const CGWindowID* windows, const float* levels,
                                   std::int32_t count);

// Displays and Spaces.
CGError SLSGetDisplayMenubarHeight(CGDirectDisplayID display, std::uint32_t* height);
// +1, or null.
CFStringRef SLSCopyActiveMenuBarDisplayIdentifier(CGSConnectionID cid);
// 0 when the display is unknown.
CGSSpaceID SLSManagedDisplayGetCurrentSpace(CGSConnectionID cid, CFStringRef display_identifier);
std::int32_t SLSSpaceGetType(CGSConnectionID cid, CGSSpaceID space);
// +1: one dictionary per managed display: "Display Identifier", "Current Space" {"id64"},
// "Spaces" [{"id64", "type", "uuid", and for fullscreen Spaces "fs_wid" and
// "TileLayoutManager" {"TileSpaces": [{"fs_wid", "TileWindowID"}]}}].
CFArrayRef SLSCopyManagedDisplaySpaces(CGSConnectionID cid);

// Connection notifications. The procedure receives the notification's kind, its payload
// (native byte order; null when it has none) and its length, and the context given at
// registration; it runs on the main thread while it pumps. A registration lasts as long as
// the connection: there is no call that removes one.
using SLSConnectionNotifyProc = void (*)(std::uint32_t kind, void* data, std::size_t data_length, void* context);
CGError SLSRegisterConnectionNotifyProc(CGSConnectionID cid, SLSConnectionNotifyProc proc, std::uint32_t kind,
                                        void* context);

// The cursor.
CGError SLSGetCurrentCursorLocation(CGSConnectionID cid, CGPoint* point);

// Front process and synthetic event records (248 bytes).
inline constexpr std::uint32_t kCPSUserGenerated = 0x200;
CGError _SLPSSetFrontProcessWithOptions(const ProcessSerialNumber* psn, CGWindowID window, std::uint32_t options);
CGError SLPSPostEventRecordTo(const ProcessSerialNumber* psn, const std::uint8_t* record);
CGError _SLPSGetFrontProcess(ProcessSerialNumber* psn);

// Looks a function of the loaded images up by name, as the dynamic loader would; null when
// this system does not have it.
using GenericFunction = void (*)();
GenericFunction dynamic_symbol(const char* name);

}  // namespace sys
