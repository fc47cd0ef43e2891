#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sim_fixture.h"
#include "sys/core_foundation.h"
#include "sys/sim/control.h"

namespace {
namespace cf_test {

using namespace sys;
using sys::sim::Value;
using sys_test::Owned;
using sys_test::SimTest;
using sys_test::text;

class CoreFoundation : public SimTest {};

TEST_F(CoreFoundation, ContainersRetainWhatTheyHoldAndReleaseItWithThemselves) {
  const auto baseline = sim::live_object_total();
  CFStringRef key = CFStringCreateWithCString(nullptr, "id64", kCFStringEncodingUTF8);
  std::int64_t v = 7;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
  const void* keys[] = {key};
  const void* values[] = {number};
  CFDictionaryRef dict =
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const void* items[] = {dict, dict};
  CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
  CFRelease(key);
  CFRelease(number);
  CFRelease(dict);
  EXPECT_EQ(sim::live_objects("dictionary"), 1);
  EXPECT_EQ(CFGetRetainCount(CFArrayGetValueAtIndex(array, 0)), 2);  // held twice by the array

  // Lookups compare keys by value, not by identity.
  Owned<CFStringRef> other_key(CFStringCreateWithCString(nullptr, "id64", kCFStringEncodingUTF8));
  auto found = static_cast<CFNumberRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(array, 1)), other_key.get()));
  ASSERT_NE(found, nullptr);
  std::int64_t out = 0;
  EXPECT_TRUE(CFNumberGetValue(found, kCFNumberSInt64Type, &out));
  EXPECT_EQ(out, 7);

  CFRelease(array);
  other_key = Owned<CFStringRef>();
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(CoreFoundation, NumbersSayWhetherTheyAreIntegersAndReportLossyReads) {
  double d = 2.5;
  Owned<CFNumberRef> f(CFNumberCreate(nullptr, kCFNumberFloat64Type, &d));
  std::int64_t i = 0;
  EXPECT_TRUE(CFNumberIsFloatType(f.get()));
  EXPECT_FALSE(CFNumberGetValue(f.get(), kCFNumberSInt64Type, &i));  // the fraction is lost
  EXPECT_EQ(i, 2);

  std::int64_t big = std::int64_t{1} << 40;
  Owned<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
  std::int32_t small = 0;
  EXPECT_FALSE(CFNumberIsFloatType(n.get()));
  EXPECT_FALSE(CFNumberGetValue(n.get(), kCFNumberSInt32Type, &small));
  EXPECT_EQ(small, std::numeric_limits<std::int32_t>::max());

  std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  Owned<CFNumberRef> u(CFNumberCreate(nullptr, kCFNumberSInt128Type, &huge));
  std::uint64_t back = 0;
  EXPECT_TRUE(CFNumberGetValue(u.get(), kCFNumberSInt128Type, &back));
  EXPECT_EQ(back, huge);
  EXPECT_FALSE(CFNumberGetValue(u.get(), kCFNumberSInt64Type, &big));
}

TEST_F(CoreFoundation, StringsAreUtf8InAndUtf16Lengths) {
  Owned<CFStringRef> s(CFStringCreateWithCString(nullptr, "Größe 🙂", kCFStringEncodingUTF8));
  EXPECT_EQ(CFStringGetLength(s.get()), 8);  // the emoji takes two UTF-16 units
  char small[4];
  EXPECT_FALSE(CFStringGetCString(s.get(), small, sizeof small, kCFStringEncodingUTF8));
  const UniChar lone[] = {0x0061, 0xD800};
  EXPECT_EQ(CFStringCreateWithCharacters(nullptr, lone, 2), nullptr);
  const UniChar z[] = {u'z'};
  Owned<CFStringRef> zs(CFStringCreateWithCharacters(nullptr, z, 1));
  EXPECT_EQ(text(zs.get()), "z");
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xff", kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFSTR("AXTitle"), CFSTR("AXTitle"));  // interned constants
}

TEST_F(CoreFoundation, UuidsRoundTripInUpperCase) {
  Owned<CFStringRef> in(
      CFStringCreateWithCString(nullptr, "4c564d4b-0000-4000-8000-00000000002a", kCFStringEncodingUTF8));
  Owned<CFUUIDRef> uuid(CFUUIDCreateFromString(nullptr, in.get()));
  ASSERT_TRUE(uuid);
  Owned<CFStringRef> out(CFUUIDCreateString(nullptr, uuid.get()));
  EXPECT_EQ(text(out.get()), "4C564D4B-0000-4000-8000-00000000002A");
  Owned<CFStringRef> bad(CFStringCreateWithCString(nullptr, "not-a-uuid", kCFStringEncodingUTF8));
  EXPECT_EQ(CFUUIDCreateFromString(nullptr, bad.get()), nullptr);
}

TEST_F(CoreFoundation, ValueTreesBuildMalformedShapesAndReadBack) {
  const auto baseline = sim::live_object_total();
  const Value tree = Value::array({Value::dictionary({{"Display Identifier", Value::integer(5)},  // a number, not text
                                                      {"id64", Value::floating(3.0)},             // a float id
                                                      {"Spaces", Value::array({})}}),
                                   Value::null(), Value::unsigned_integer(std::numeric_limits<std::uint64_t>::max())});
  CFTypeRef built = tree.build();
  EXPECT_EQ(CFGetTypeID(built), CFArrayGetTypeID());
  auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(built), 0));
  auto id64 = static_cast<CFNumberRef>(CFDictionaryGetValue(first, CFSTR("id64")));
  EXPECT_TRUE(CFNumberIsFloatType(id64));
  EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(built), 1)), CFNullGetTypeID());
  EXPECT_EQ(Value::from(built), tree);
  CFRelease(built);
  EXPECT_EQ(sim::live_object_total(), baseline);
}

TEST_F(CoreFoundation, MutableDataGrowsWithZerosWithinItsCapacity) {
  Owned<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 20));
  CFDataSetLength(data.get(), 20);
  EXPECT_EQ(CFDataGetLength(data.get()), 20);
  EXPECT_EQ(CFDataGetBytePtr(data.get())[19], 0);
  CFDataSetLength(data.get(), 21);  // beyond the capacity: refused
  EXPECT_EQ(CFDataGetLength(data.get()), 20);
}

}  // namespace cf_test
}  // namespace
