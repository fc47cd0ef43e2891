/*
 * Builds Objective-C classes at run time from lists of instance variables and methods, returning
 * an already registered class unchanged.
 */
#include "src/util/objc_class.h"

namespace lumvik::util {

sys::Class define_class(const char* name, std::initializer_list<const char*> ivars,
                        std::initializer_list<ObjcMethod> methods) {
  return define_subclass("NSObject", name, ivars, methods);
}

sys::Class define_subclass(const char* superclass, const char* name, std::initializer_list<const char*> ivars,
                           std::initializer_list<ObjcMethod> methods) {
  if (sys::Class existing = sys::objc_getClass(name)) return existing;
  sys::Class made = sys::objc_allocateClassPair(sys::objc_getClass(superclass), name, 0);
  // The 3 is the base-2 logarithm of the alignment, so 8 bytes, and "^v" encodes a void pointer.
  // Instance variables must be added before the class is registered.
  for (const char* ivar : ivars) sys::class_addIvar(made, ivar, sizeof(void*), 3, "^v");
  sys::class_addProtocol(made, sys::objc_getProtocol("NSObject"));
  for (const ObjcMethod& method : methods) {
    sys::class_addMethod(made, sys::sel_registerName(method.selector), method.implementation, method.types);
  }
  sys::objc_registerClassPair(made);
  return made;
}

}  // namespace lumvik::util
