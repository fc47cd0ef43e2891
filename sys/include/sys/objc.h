// The Objective-C runtime: reference counting, autorelease pools, classes defined at run
// time, message sends and exceptions.
//
// Objects of every framework slice (NSEvent, NSRunningApplication, instances of the
// program's own classes, ...) are reference counted like Core Foundation values; CFRetain
// and objc_retain are the same operation. Convenience constructors and getters of the
// Objective-C slices return autoreleased objects (+0): they live until the innermost
// autorelease pool of the calling thread is popped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "sys/core_foundation.h"

namespace sys {

using id = struct objc_object*;
using Class = const struct objc_class*;
using SEL = const struct objc_selector*;
using Ivar = const struct objc_ivar*;
using Method = const struct objc_method*;
using Protocol = const struct objc_protocol;
// A method implementation; called through msg_send with its real signature
// R (*)(id self, SEL _cmd, A... args).
using IMP = void (*)();
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;
inline constexpr id nil = nullptr;

id objc_retain(id object);
void objc_release(id object);
// Puts the object into the calling thread's innermost autorelease pool and returns it.
id objc_autorelease(id object);
CFTypeRef CFAutorelease(CFTypeRef object);

// Pools form a stack per thread. Popping a pool that is not the innermost one aborts the
// process: it is always a nesting bug.
void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

SEL sel_registerName(const char* name);
const char* sel_getName(SEL selector);

// Classes. A class is allocated, given instance variables, methods and protocols, then
// registered once; registering a second class of the same name fails (returns null from
// objc_allocateClassPair).
//
// Every class has a metaclass (object_getClass of the class): methods added to the metaclass
// are class methods, found when a message is sent to the class itself. The root class NSObject
// answers +alloc, +new and +class, and -init, -dealloc, -class, -retain, -release and
// -autorelease; the root metaclass inherits from the root class, so classes answer its
// instance methods too.
Class objc_getClass(const char* name);
Class objc_getMetaClass(const char* name);
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes);
void objc_registerClassPair(Class cls);
BOOL class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t log2_alignment, const char* types);
BOOL class_addMethod(Class cls, SEL selector, IMP implementation, const char* types);
Protocol* objc_getProtocol(const char* name);
BOOL class_addProtocol(Class cls, Protocol* protocol);
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
Ivar class_getInstanceVariable(Class cls, const char* name);
// Searches the class and its superclasses.
Method class_getInstanceMethod(Class cls, SEL selector);
// The class method: the instance method of the class's metaclass.
Method class_getClassMethod(Class cls, SEL selector);
IMP class_getMethodImplementation(Class cls, SEL selector);
unsigned method_getNumberOfArguments(Method method);
// Type encodings; the caller frees the text with std::free. Null past the last argument.
char* method_copyReturnType(Method method);
char* method_copyArgumentType(Method method, unsigned index);
IMP method_getImplementation(Method method);

// Instances (+1). Each instance variable holds one pointer-sized value.
id class_createInstance(Class cls, std::size_t extra_bytes);
Class object_getClass(id object);
Ivar object_setInstanceVariable(id object, const char* name, void* value);
Ivar object_getInstanceVariable(id object, const char* name, void** value);

namespace objc {

// An Objective-C exception raised by a framework call.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, bool nil_object = false);
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // The raised object was nil (no name, no reason).
  bool nil_object() const { return nil_object_; }

 private:
  std::string name_;
  std::string reason_;
  bool nil_object_;
  std::string text_;
};

// Scoped autorelease pool: pushed by the constructor, popped by the destructor.
class AutoreleasePool {
 public:
  AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(token_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* token_;
};

// The class as a message receiver (class methods are sent to it).
id class_object(Class cls);

// Sends `selector` to `receiver` with the implementation's real signature. A nil receiver
// answers R{}; a selector the class does not implement raises
// Exception{"NSInvalidArgumentException", "unrecognized selector sent to instance"}.
[[noreturn]] void raise_unrecognized_selector(id receiver, SEL selector);
template <class R, class... A>
R msg_send(id receiver, SEL selector, A... args) {
  if (receiver == nil) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  IMP imp = class_getMethodImplementation(object_getClass(receiver), selector);
  if (imp == nullptr) raise_unrecognized_selector(receiver, selector);
  return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(receiver, selector, args...);
}
// The same, starting the method search at `superclass`: a method's call to its super
// implementation passes the superclass of the class that defines it (for a class method, the
// superclass of that class's metaclass).
template <class R, class... A>
R msg_send_super(id receiver, Class superclass, SEL selector, A... args) {
  IMP imp = class_getMethodImplementation(superclass, selector);
  if (imp == nullptr) raise_unrecognized_selector(receiver, selector);
  return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(receiver, selector, args...);
}

}  // namespace objc
}  // namespace sys
