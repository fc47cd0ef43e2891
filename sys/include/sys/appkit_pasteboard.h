// AppKit: the general pasteboard, plain text only.
#pragma once

#include "sys/core_foundation.h"
#include "sys/foundation.h"
#include "sys/objc.h"

namespace sys {

using NSPasteboard = struct objc_object;
using NSPasteboardType = CFStringRef;

extern const NSPasteboardType NSPasteboardTypeString;

// The shared general pasteboard (+0; it lives as long as the platform layer).
NSPasteboard* NSPasteboard_generalPasteboard();
// Empties the pasteboard; answers its new change count.
NSInteger NSPasteboard_clearContents(NSPasteboard* pasteboard);
// Sets `string` (an NSString, toll-free bridged) as the content of `type`. NO when the
// pasteboard refuses it, the type is not a string type or an argument is null.
BOOL NSPasteboard_setString_forType(NSPasteboard* pasteboard, CFStringRef string, NSPasteboardType type);

}  // namespace sys
