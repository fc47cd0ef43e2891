// Foundation: threads, dates, numbers, user defaults, process information and key-value
// observing.
#pragma once

#include <cstdint>

#include "sys/core_foundation.h"
#include "sys/objc.h"

namespace sys {

using NSInteger = long;
using NSUInteger = unsigned long;
using NSTimeInterval = double;
using NSDate = struct objc_object;
using NSUserDefaults = struct objc_object;
using NSProcessInfo = struct objc_object;
using NSNumber = const struct __CFNumber;

bool NSThread_isMainThread();

// Dates on the uptime clock (autoreleased).
NSDate* NSDate_distantPast();
NSDate* NSDate_distantFuture();
NSDate* NSDate_dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
NSTimeInterval NSDate_timeIntervalSinceNow(NSDate* date);

// Numbers (autoreleased; toll-free bridged to CFNumberRef).
NSNumber* NSNumber_numberWithInt(int value);
NSNumber* NSNumber_numberWithLongLong(long long value);
NSNumber* NSNumber_numberWithUnsignedLongLong(unsigned long long value);
NSNumber* NSNumber_numberWithBool(bool value);
NSNumber* NSNumber_numberWithDouble(double value);

// User defaults.
NSUserDefaults* NSUserDefaults_standardUserDefaults();
// The string stored under `key` (autoreleased), or null when there is none or it is no string.
CFStringRef NSUserDefaults_stringForKey(NSUserDefaults* defaults, CFStringRef key);

// Process information.
struct NSOperatingSystemVersion {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
};
NSProcessInfo* NSProcessInfo_processInfo();
bool NSProcessInfo_isLowPowerModeEnabled(NSProcessInfo* info);
NSOperatingSystemVersion NSProcessInfo_operatingSystemVersion(NSProcessInfo* info);

// Notification centres: the process's own (NSNotificationCenter's default centre) and the
// distributed one, which carries system-wide notifications. A centre does not retain its
// observers: an observer leaves every centre before it goes. Notifications reach the
// observer's selector, with the notification as its one argument, on the main thread while
// it pumps.
using NSNotificationCenter = struct objc_object;
using NSNotification = struct objc_object;
NSNotificationCenter* NSNotificationCenter_defaultCenter();
NSNotificationCenter* NSDistributedNotificationCenter_defaultCenter();
// `name` null: every notification; `object` nil: from any sender.
void NSNotificationCenter_addObserver_selector_name_object(NSNotificationCenter* center, id observer, SEL selector,
                                                           CFStringRef name, id object);
// Removes every registration of `observer`; an observer without one is no error.
void NSNotificationCenter_removeObserver(NSNotificationCenter* center, id observer);
// +0, owned by the notification.
CFStringRef NSNotification_name(NSNotification* notification);
// +0, or null when it has none.
CFDictionaryRef NSNotification_userInfo(NSNotification* notification);

// The description of any object (autoreleased).
CFStringRef NSObject_description(id object);

// Key-value observing. The observer's "observeValueForKeyPath:ofObject:change:context:"
// receives (CFStringRef key_path, id object, CFDictionaryRef change, void* context); the change
// dictionary holds "kind" and, with the new-value option, "new". With the initial option one
// change with the current value arrives synchronously on the caller's thread; later changes
// arrive on the main thread while it pumps.
using NSKeyValueObservingOptions = NSUInteger;
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionNew = 0x01;
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionOld = 0x02;
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionInitial = 0x04;
extern const CFStringRef NSKeyValueChangeNewKey;   // "new"
extern const CFStringRef NSKeyValueChangeKindKey;  // "kind"
void NSObject_addObserver_forKeyPath_options_context(id object, id observer, CFStringRef key_path,
                                                     NSKeyValueObservingOptions options, void* context);
void NSObject_removeObserver_forKeyPath_context(id object, id observer, CFStringRef key_path, void* context);

}  // namespace sys
