/*
 * Exercises the simulated Objective-C runtime: defining classes, sending messages, calling super,
 * autorelease pools and exceptions. Method bodies are plain functions that report through the
 * globals deallocs and steps, which the tests reset before sending messages. Classes stay
 * registered under their names, so the define functions look a class up before building it. Leaks
 * are found by comparing the count of live objects with one taken earlier.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/objc.h"
#include "sys/sim/control.h"

namespace {
namespace objc_test {

using namespace sys;
using sys_test::SimTest;

class ObjectiveC : public SimTest {};

int deallocs = 0;

// Counts an instance only if its drop_flag reads 255, so one whose flag was never set goes
// uncounted when freed.
void counting_dealloc(id self, SEL) {
  void* flag = nullptr;
  object_getInstanceVariable(self, "drop_flag", &flag);
  if (flag == reinterpret_cast<void*>(255)) ++deallocs;
}

long answer(id, SEL, long x) { return x * 2; }

// Instance variables can be added only between allocating the pair and registering it, so the
// order of the calls matters.
Class define_once() {
  if (Class existing = objc_getClass("LumvikTestCounter")) return existing;
  Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestCounter", 0);
  // The alignment is given as a power of two: 3 means 2^3 = 8 bytes, which suits a pointer.
  class_addIvar(cls, "ivars", sizeof(void*), 3, "^v");
  class_addIvar(cls, "drop_flag", 1, 0, "C");
  class_addProtocol(cls, objc_getProtocol("NSObject"));
  class_addMethod(cls, sel_registerName("dealloc"), reinterpret_cast<IMP>(&counting_dealloc), "v16@0:8");
  // "q24@0:8q16" reads: returns a 64-bit integer, with self at 0, the selector at 8 and a 64-bit
  // integer at 16. The test reads the two "q" back.
  class_addMethod(cls, sel_registerName("twice:"), reinterpret_cast<IMP>(&answer), "q24@0:8q16");
  objc_registerClassPair(cls);
  return cls;
}

TEST_F(ObjectiveC, ClassesAreDefinedOnceWithIvarsMethodsAndADropFlag) {
  Class cls = define_once();
  EXPECT_EQ(define_once(), cls);
  // A name already in use gives null, which is why define_once() looks the class up first.
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestCounter", 0), nullptr);
  EXPECT_TRUE(class_conformsToProtocol(cls, objc_getProtocol("NSObject")));

  Method m = class_getInstanceMethod(cls, sel_registerName("twice:"));
  ASSERT_NE(m, nullptr);
  // self and the selector count as arguments, so the one declared argument has index 2.
  EXPECT_EQ(method_getNumberOfArguments(m), 3u);
  char* ret = method_copyReturnType(m);
  char* arg = method_copyArgumentType(m, 2);
  EXPECT_STREQ(ret, "q");
  EXPECT_STREQ(arg, "q");
  // The runtime hands out these type strings as malloc'ed copies, which the caller must free.
  std::free(ret);
  std::free(arg);

  deallocs = 0;
  id object = class_createInstance(cls, 0);
  object_setInstanceVariable(object, "drop_flag", reinterpret_cast<void*>(255));
  EXPECT_EQ(objc::msg_send<long>(object, sel_registerName("twice:"), 21L), 42);
  EXPECT_THROW(objc::msg_send<void>(object, sel_registerName("missing")), objc::Exception);
  objc_release(object);
  // The last release runs dealloc, and the flag set to 255 above makes it count.
  EXPECT_EQ(deallocs, 1);
}

// A base class with a class method and an initialiser, and a subclass overriding both with
// calls to super; each body records its step.
std::string steps;

// The search for +new starts at NSObject's metaclass, but self is still the class first messaged,
// so +make sent to the subclass creates an instance of the subclass.
id base_make(id self, SEL) {
  steps += "+Base ";
  return objc::msg_send_super<id>(self, objc_getMetaClass("NSObject"), sel_registerName("new"));
}
// Calls super before recording its step, so the steps read from the base down. self is assigned
// again because an initializer may return another object.
id base_init(id self, SEL cmd) {
  self = objc::msg_send_super<id>(self, objc_getClass("NSObject"), cmd);
  steps += "-Base ";
  object_setInstanceVariable(self, "level", reinterpret_cast<void*>(1));
  return self;
}
id derived_make(id self, SEL cmd) {
  steps += "+Derived ";
  // The class passed is where the search begins. Taking the superclass of the subclass's metaclass
  // finds the base's +make; its own metaclass would find this function again and recurse without
  // end.
  return objc::msg_send_super<id>(self, class_getSuperclass(objc_getMetaClass("LumvikTestDerived")), cmd);
}
id derived_init(id self, SEL cmd) {
  self = objc::msg_send_super<id>(self, objc_getClass("LumvikTestBase"), cmd);
  steps += "-Derived ";
  void* level = nullptr;
  object_getInstanceVariable(self, "level", &level);
  // Adds to what the base stored, 1 + 1 = 2. Had the base's body not run, the level would end as
  // 1.
  object_setInstanceVariable(self, "level", reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(level) + 1));
  return self;
}

// The base is registered before the subclass is allocated from it. Finding the subclass is enough
// to know that both exist, as they are made together.
Class define_pair() {
  if (Class existing = objc_getClass("LumvikTestDerived")) return existing;
  Class base = objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestBase", 0);
  class_addIvar(base, "level", sizeof(void*), 3, "^v");
  // A class method is an instance method of the metaclass, so it is added to the class object's
  // own class.
  class_addMethod(object_getClass(objc::class_object(base)), sel_registerName("make"),
                  reinterpret_cast<IMP>(&base_make), "@16@0:8");
  class_addMethod(base, sel_registerName("init"), reinterpret_cast<IMP>(&base_init), "@16@0:8");
  objc_registerClassPair(base);
  Class derived = objc_allocateClassPair(base, "LumvikTestDerived", 0);
  class_addMethod(object_getClass(objc::class_object(derived)), sel_registerName("make"),
                  reinterpret_cast<IMP>(&derived_make), "@16@0:8");
  class_addMethod(derived, sel_registerName("init"), reinterpret_cast<IMP>(&derived_init), "@16@0:8");
  objc_registerClassPair(derived);
  return derived;
}

TEST_F(ObjectiveC, ClassesHaveMetaclassesWithClassMethods) {
  Class root = objc_getClass("NSObject");
  Class derived = define_pair();
  Class base = class_getSuperclass(derived);
  Class meta = objc_getMetaClass("LumvikTestDerived");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(object_getClass(objc::class_object(derived)), meta);
  EXPECT_TRUE(class_isMetaClass(meta));
  EXPECT_FALSE(class_isMetaClass(derived));
  EXPECT_STREQ(class_getName(meta), "LumvikTestDerived");
  EXPECT_EQ(class_getSuperclass(meta), objc_getMetaClass("LumvikTestBase"));
  // The root metaclass inherits from the root class; every metaclass is an instance of it.
  EXPECT_EQ(class_getSuperclass(object_getClass(objc::class_object(root))), root);
  EXPECT_EQ(object_getClass(objc::class_object(meta)), object_getClass(objc::class_object(root)));

  // Class methods live on the metaclass, not on the class.
  const SEL make = sel_registerName("make");
  EXPECT_NE(class_getClassMethod(derived, make), nullptr);
  EXPECT_EQ(class_getInstanceMethod(derived, make), nullptr);
  EXPECT_EQ(class_getClassMethod(base, make), class_getInstanceMethod(objc_getMetaClass("LumvikTestBase"), make));
  EXPECT_NE(class_getClassMethod(derived, sel_registerName("alloc")), nullptr) << "inherited from NSObject";
  // The lookup climbs the metaclasses to NSObject's, whose superclass is NSObject itself, and
  // finds -init there.
  EXPECT_EQ(class_getClassMethod(derived, sel_registerName("init")), class_getInstanceMethod(root, sel_registerName("init")))
      << "classes answer the root class's instance methods";
  EXPECT_THROW(objc::msg_send<id>(objc::class_object(derived), sel_registerName("missing")), objc::Exception);
  // A class answers +class with itself, an instance -class with its class.
  EXPECT_EQ(objc::msg_send<Class>(objc::class_object(derived), sel_registerName("class")), derived);
}

TEST_F(ObjectiveC, AllocInitAndSuperCallsRunTheirBodiesInOrder) {
  Class derived = define_pair();
  // Taken after the classes exist, so anything defining them added is already counted and only
  // instances move the total.
  const auto baseline = sim::live_object_total();
  steps.clear();
  // +make of the subclass calls +make of the base, which sends +new (alloc then init) to the
  // receiving class: the subclass's -init runs, calling the base's -init, calling NSObject's.
  id made = objc::msg_send<id>(objc::class_object(derived), sel_registerName("make"));
  ASSERT_NE(made, nil);
  EXPECT_EQ(steps, "+Derived +Base -Base -Derived ");
  EXPECT_EQ(object_getClass(made), derived);
  EXPECT_EQ(objc::msg_send<Class>(made, sel_registerName("class")), derived);
  void* level = nullptr;
  object_getInstanceVariable(made, "level", &level);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(level), 2u);
  EXPECT_EQ(sim::live_object_total(), baseline + 1);
  objc::msg_send<void>(made, sel_registerName("release"));
  EXPECT_EQ(sim::live_object_total(), baseline) << "-release through a message frees the instance";

  steps.clear();
  // Skips +make, so no class method leaves a step and only the two initializers are recorded.
  id plain = objc::msg_send<id>(objc::msg_send<id>(objc::class_object(derived), sel_registerName("alloc")),
                                sel_registerName("init"));
  EXPECT_EQ(steps, "-Base -Derived ");
  objc_release(plain);
  EXPECT_EQ(sim::live_object_total(), baseline);
  // Classes are immortal: releasing one changes nothing.
  objc::msg_send<void>(objc::class_object(derived), sel_registerName("release"));
  EXPECT_EQ(objc_getClass("LumvikTestDerived"), derived);
}

TEST_F(ObjectiveC, AutoreleasePoolsNestAndReleaseWhatTheyHold) {
  const auto baseline = sim::live_object_total();
  const auto depth = sim::autorelease_pool_depth();
  {
    objc::AutoreleasePool outer;
    // The dates are never released here, since the innermost pool at the time of the call owns
    // them: this one goes to outer, the next to inner.
    NSDate_distantPast();
    {
      objc::AutoreleasePool inner;
      NSDate_dateWithTimeIntervalSinceNow(1);
      EXPECT_EQ(sim::autorelease_pool_depth(), depth + 2);
    }
    // Leaving the inner scope freed its date, and the one in outer is still alive.
    EXPECT_EQ(sim::live_objects("date"), 1);
  }
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(ObjectiveC, PoppingAPoolThatIsNotTheInnermostAborts) {
  // The block runs in a child process, so neither the abort nor the unbalanced pools reach the
  // other tests.
  EXPECT_DEATH(
      {
        void* outer = objc_autoreleasePoolPush();
        objc_autoreleasePoolPush();
        objc_autoreleasePoolPop(outer);
      },
      "popped out of order");
}

TEST_F(ObjectiveC, InjectedExceptionsCarryTheirNameAndReason) {
  sim::inject(sim::Fault::exception("NSEvent_otherEventWithType", "NSInvalidArgumentException", "bad subtype"));
  try {
    NSEvent_otherEventWithType_location_modifierFlags_timestamp_windowNumber_context_subtype_data1_data2(
        NSEventTypeApplicationDefined, {0, 0}, 0, 0, 0, nil, 7, 0, 0);
    // Reached only if the call returns normally, so a fault that raises nothing cannot pass
    // unnoticed.
    FAIL() << "no exception";
  } catch (const objc::Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "bad subtype");
  }
}

}  // namespace objc_test
}  // namespace
