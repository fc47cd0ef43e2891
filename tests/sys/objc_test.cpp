#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim_fixture.h"
#include "sys/appkit.h"
#include "sys/objc.h"
#include "sys/sim/control.h"

namespace {

using namespace sys;
using sys_test::SimTest;

class ObjectiveC : public SimTest {};

int deallocs = 0;

void counting_dealloc(id self, SEL) {
  void* flag = nullptr;
  object_getInstanceVariable(self, "drop_flag", &flag);
  if (flag == reinterpret_cast<void*>(255)) ++deallocs;
}

long answer(id, SEL, long x) { return x * 2; }

Class define_once() {
  if (Class existing = objc_getClass("LumvikTestCounter")) return existing;
  Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestCounter", 0);
  class_addIvar(cls, "ivars", sizeof(void*), 3, "^v");
  class_addIvar(cls, "drop_flag", 1, 0, "C");
  class_addProtocol(cls, objc_getProtocol("NSObject"));
  class_addMethod(cls, sel_registerName("dealloc"), reinterpret_cast<IMP>(&counting_dealloc), "v16@0:8");
  class_addMethod(cls, sel_registerName("twice:"), reinterpret_cast<IMP>(&answer), "q24@0:8q16");
  objc_registerClassPair(cls);
  return cls;
}

TEST_F(ObjectiveC, ClassesAreDefinedOnceWithIvarsMethodsAndADropFlag) {
  Class cls = define_once();
  EXPECT_EQ(define_once(), cls);
  EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "LumvikTestCounter", 0), nullptr);
  EXPECT_TRUE(class_conformsToProtocol(cls, objc_getProtocol("NSObject")));

  Method m = class_getInstanceMethod(cls, sel_registerName("twice:"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(method_getNumberOfArguments(m), 3u);
  char* ret = method_copyReturnType(m);
  char* arg = method_copyArgumentType(m, 2);
  EXPECT_STREQ(ret, "q");
  EXPECT_STREQ(arg, "q");
  std::free(ret);
  std::free(arg);

  deallocs = 0;
  id object = class_createInstance(cls, 0);
  object_setInstanceVariable(object, "drop_flag", reinterpret_cast<void*>(255));
  EXPECT_EQ(objc::msg_send<long>(object, sel_registerName("twice:"), 21L), 42);
  EXPECT_THROW(objc::msg_send<void>(object, sel_registerName("missing")), objc::Exception);
  objc_release(object);
  EXPECT_EQ(deallocs, 1);
}

TEST_F(ObjectiveC, AutoreleasePoolsNestAndReleaseWhatTheyHold) {
  const auto baseline = sim::live_object_total();
  const auto depth = sim::autorelease_pool_depth();
  {
    objc::AutoreleasePool outer;
    NSDate_distantPast();
    {
      objc::AutoreleasePool inner;
      NSDate_dateWithTimeIntervalSinceNow(1);
      EXPECT_EQ(sim::autorelease_pool_depth(), depth + 2);
    }
    EXPECT_EQ(sim::live_objects("date"), 1);
  }
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(ObjectiveC, PoppingAPoolThatIsNotTheInnermostAborts) {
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
    FAIL() << "no exception";
  } catch (const objc::Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "bad subtype");
  }
}

}  // namespace
