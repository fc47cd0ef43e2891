/*
 * Turns key codes into text through the current keyboard layout and checks the US layout, the
 * German one and injected failures. The helper type() runs the whole chain of input source, layout
 * data and translation. It keeps two outcomes apart: nothing when a step failed, and an empty text
 * when the key worked but typed nothing.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.h"
#include "sys/keyboard.h"
#include "sys/sim/control.h"

namespace {
namespace keyboard_test {

using namespace sys;
using sys_test::Owned;
using sys_test::SimTest;

class Keyboard : public SimTest {
 protected:
  // The text a key types unshifted with dead keys off, or nothing on an error.
  std::optional<std::u16string> type(std::uint16_t code, OptionBits options = kUCKeyTranslateNoDeadKeysMask) {
    Owned<TISInputSourceRef> source(TISCopyCurrentASCIICapableKeyboardLayoutInputSource());
    if (!source) return std::nullopt;
    // Borrowed from the source, as is the layout inside it, so source must stay alive until the
    // translation is done.
    auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source.get(), kTISPropertyUnicodeKeyLayoutData));
    if (data == nullptr || CFDataGetLength(data) == 0) return std::nullopt;
    auto layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    UniChar buffer[256];
    UniCharCount length = 0;
    // Starts at 0 on each call, so a dead key pressed in one call cannot alter the text of the
    // next.
    std::uint32_t dead = 0;
    if (UCKeyTranslate(layout, code, kUCKeyActionDown, 0, LMGetKbdType(), options, &dead, 256, &length, buffer) !=
        noErr) {
      return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
  }
};

TEST_F(Keyboard, UsLayoutTypesTheKeysOfTheirUsNames) {
  // Different keys may type the same text: codes 18 and 83 both give "1".
  const std::pair<std::uint16_t, std::u16string> cases[] = {
      {0, u"a"},  {6, u"z"},  {16, u"y"}, {10, u"\u00a7"}, {18, u"1"}, {24, u"="}, {27, u"-"}, {33, u"["},
      {39, u"'"}, {41, u";"}, {44, u"/"}, {50, u"`"},      {65, u"."}, {67, u"*"}, {83, u"1"}, {92, u"9"}};
  for (const auto& [code, typed] : cases) EXPECT_EQ(type(code), typed) << code;
}

TEST_F(Keyboard, GermanLayoutSwapsYAndZAndHasADeadAcute) {
  sim::set_keyboard_layout("german");
  // Codes 16 and 6 give z and y, the reverse of the US test. Code 24 shows its accent at once
  // because type() turns dead keys off by default.
  const std::pair<std::uint16_t, std::u16string> cases[] = {{16, u"z"},      {6, u"y"},       {27, u"\u00df"},
                                                            {44, u"-"},      {24, u"\u00b4"}, {33, u"\u00fc"},
                                                            {39, u"\u00e4"}, {41, u"\u00f6"}};
  for (const auto& [code, typed] : cases) EXPECT_EQ(type(code), typed) << code;
  // With dead keys on, the accent types nothing and waits for the next key.
  EXPECT_EQ(type(24, 0), u"");
}

TEST_F(Keyboard, FaultsGiveErrorsLoneSurrogatesAndEmptyTexts) {
  using sim::Fault;
  // The detail is the key code as text, so each fault hits one key: 0 fails, 1 yields a lone
  // surrogate and 2 an empty text. Key 3 has no fault and still types f.
  sim::inject(Fault::error("UCKeyTranslate", -50).for_detail("0"));
  sim::inject(Fault::malformed("UCKeyTranslate", sim::Value::null()).for_detail("1"));
  sim::inject(Fault::null("UCKeyTranslate").for_detail("2"));
  EXPECT_EQ(type(0), std::nullopt);
  const auto lone = type(1);
  ASSERT_TRUE(lone);
  Owned<CFStringRef> s(CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(lone->data()),
                                                    static_cast<CFIndex>(lone->size())));
  EXPECT_FALSE(s);  // a lone surrogate makes no text
  EXPECT_EQ(type(2), u"");
  EXPECT_EQ(type(3), u"f");
}

TEST_F(Keyboard, AMissingLayoutOrEmptyLayoutDataIsReported) {
  sim::inject(sim::Fault::malformed("TISGetInputSourceProperty", sim::Value::data({})));
  // The source is found but its data has length zero, which type() rejects before treating the
  // bytes as a layout.
  EXPECT_EQ(type(0), std::nullopt);
  sim::clear_faults();
  sim::inject(sim::Fault::null("TISCopyCurrentASCIICapableKeyboardLayoutInputSource"));
  // Called directly, since type() would return nothing for this failure and for others alike.
  EXPECT_EQ(TISCopyCurrentASCIICapableKeyboardLayoutInputSource(), nullptr);
}

}  // namespace keyboard_test
}  // namespace
