// Objective-C classes the program defines at run time.
#pragma once

#include <initializer_list>

#include "sys/objc.h"

namespace lumvik::util {

struct ObjcMethod {
  const char* selector;
  sys::IMP implementation;
  const char* types;
};

// The NSObject subclass `name` with pointer-sized instance variables and methods, adopting the
// NSObject protocol. A class already registered under the name is taken as it is: callers
// keep the result in a function-local static, so the class is defined once per process.
sys::Class define_class(const char* name, std::initializer_list<const char*> ivars,
                        std::initializer_list<ObjcMethod> methods);

}  // namespace lumvik::util
