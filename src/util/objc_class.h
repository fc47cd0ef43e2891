// Objective-C classes the program defines at run time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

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
// The same with another superclass (a view class subclasses NSView).
sys::Class define_subclass(const char* superclass, const char* name, std::initializer_list<const char*> ivars,
                           std::initializer_list<ObjcMethod> methods);

// The instance state of an object of such a class: "ivars" points at a heap record that the
// class's dealloc frees while "drop_flag" is set.
template <class T>
T* instance_state(sys::id self) {
  void* flag = nullptr;
  sys::object_getInstanceVariable(self, "drop_flag", &flag);
  if (flag == nullptr) return nullptr;
  void* state = nullptr;
  sys::object_getInstanceVariable(self, "ivars", &state);
  return static_cast<T*>(state);
}
// Hands `state` to the object and sets its drop flag.
template <class T>
void set_instance_state(sys::id self, std::unique_ptr<T> state) {
  sys::object_setInstanceVariable(self, "ivars", state.release());  // freed by take_instance_state
  sys::object_setInstanceVariable(self, "drop_flag", reinterpret_cast<void*>(std::uintptr_t{1}));
}
// Takes the state back (dealloc): clears the drop flag.
template <class T>
std::unique_ptr<T> take_instance_state(sys::id self) {
  T* state = instance_state<T>(self);
  sys::object_setInstanceVariable(self, "ivars", nullptr);
  sys::object_setInstanceVariable(self, "drop_flag", nullptr);
  return std::unique_ptr<T>(state);
}

}  // namespace lumvik::util
