// Reading attributes of accessibility elements, and the system questions of the layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/util/ax_ui_wrapper.h"
#include "src/util/cf.h"
#include "src/util/system.h"
#include "tests/src/manager/manager_fixture.h"

namespace {
namespace ax_ui_wrapper_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// Every test here starts from one simulated editor with a single window, and reads it through the
// same wrapper functions the program uses.
class Attributes : public ManagerTest {
 protected:
  sim::Scenario scenario() override { return editor_scenario({sim::standard_window("main", {{100, 50}, {800, 600}})}); }
  // Builds a new wrapper for the editor process on each call. value() throws if the pointer is
  // refused, so a broken setup ends the test here.
  util::AXUIWrapper app() const {
    return util::AXUIWrapper::from_ptr(sys::AXUIElementCreateApplication(editor_pid())).value();
  }
};

// Separates two layers of failure. get_attribute reports an error number or a missing value, while
// get_string_attribute also refuses a value of the wrong type, with the same text as for a missing
// one.
TEST_F(Attributes, FailuresCarryTheirTexts) {
  const auto element = element_of(window_titled(editor_pid(), "main"));
  EXPECT_EQ(util::get_string_attribute(element, sys::kAXTitleAttribute), "main");
  struct Case {
    const char* name;
    sim::Fault fault;
    std::string error;
  };
  // The first case carries the system's error number (-25205) into the text. The third returns the
  // integer 3 where a title is expected, so a value exists but is no string.
  const Case cases[] = {
      {"an error number", sim::Fault::error("AXUIElementCopyAttributeValue", sys::kAXErrorAttributeUnsupported),
       "Generic error: <lumvik::util::AXUIWrapper as lumvik::util::AXUIAttributes>::get_attribute: MacOS Error "
       "Code: -25205"},
      {"success without a value", sim::Fault::null("AXUIElementCopyAttributeValue"),
       "Invalid input: nullptr while getting attribute AXTitle."},
      {"a value that is no text", sim::Fault::malformed("AXUIElementCopyAttributeValue", sim::Value::integer(3)),
       "Invalid input: nullptr while getting attribute AXTitle."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::inject(c.fault);
    EXPECT_EQ(util::get_string_attribute(element, sys::kAXTitleAttribute).error().to_string(), c.error);
    // Only the wrong-typed value passes the untyped read. The name is compared as a string_view
    // because comparing two const char pointers would compare addresses.
    EXPECT_EQ(util::get_attribute(element, sys::kAXTitleAttribute).has_value(),
              std::string_view(c.name) == "a value that is no text");
    // Removes the fault before the next case, so that each one is tested alone.
    sim::clear_faults();
  }
}

TEST_F(Attributes, ElementsAndListsOfElements) {
  const auto window = util::get_element_attribute(app(), sys::kAXFocusedWindowAttribute);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(manager::ax_window_id(*window), static_cast<WindowId>(window_titled(editor_pid(), "main")));
  // Closing the only window leaves the application with an empty window list, which must be told
  // apart from a failed read.
  sim::close_window(window_titled(editor_pid(), "main"));
  // An empty list is a list.
  const auto none = util::get_element_list_attribute(app(), sys::kAXWindowsAttribute);
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
  // A string in place of the array must give an error, not an empty list.
  sim::inject(sim::Fault::malformed("AXUIElementCopyAttributeValue", sim::Value::string("x")));
  EXPECT_EQ(util::get_element_list_attribute(app(), sys::kAXWindowsAttribute).error().to_string(),
            "Invalid input: nullptr while getting attribute AXWindows.");
}

TEST_F(Attributes, ProcessIdsOfElements) {
  EXPECT_EQ(util::element_pid(app()), editor_pid());
  // The call is made to return something malformed, so the wrapper must report an error of its own
  // instead of passing on a pid that was never filled in.
  sim::inject(sim::Fault::malformed("AXUIElementGetPid", {}));
  EXPECT_EQ(util::element_pid(app()).error().to_string(), "Invalid input: can not get pid from AXUIWrapper.");
}

// Three entries go in and two come out: the empty one is skipped and the rest keep their order, so
// the third input, 9, sits at index 1.
TEST_F(Attributes, ArraysHoldTheNumbersTheyWereGiven) {
  std::vector<util::Retained<sys::CFNumberRef>> numbers;
  numbers.push_back(util::make_number(std::int64_t{7}));
  numbers.emplace_back();  // a number that could not be made is left out
  numbers.push_back(util::make_number(std::int32_t{9}));
  const auto array = util::create_array(numbers);
  ASSERT_TRUE(array.has_value());
  ASSERT_EQ(sys::CFArrayGetCount(array->get()), 2);
  EXPECT_EQ(util::integer_value(sys::CFArrayGetValueAtIndex(array->get(), 1)), 9);
  // One reference belongs to numbers[0] and one to the array, which retains what it holds. The
  // array therefore stays usable after the vector is gone.
  EXPECT_EQ(sys::CFGetRetainCount(numbers[0].get()), 2);
}

// Whether a style is set is all that counts, not its text: without one the answer is false, and
// with "Dark", "Light" or an empty string it is true.
TEST_F(Attributes, DarkModeIsAnyInterfaceStyle) {
  EXPECT_FALSE(util::is_dark_mode());
  for (const char* style : {"Dark", "Light", ""}) {
    sim::set_interface_style(std::string(style));
    EXPECT_TRUE(util::is_dark_mode()) << style;
  }
  // The check must not leave autoreleased objects behind outside a pool, where nothing would drain
  // them.
  EXPECT_EQ(sim::autoreleased_without_pool(), 0u);
}

// Only a missing flag, a false boolean and the integer 0 read as unlocked. A value of another type
// counts as locked whatever it holds, which is why the float 0.0 gives true although the integer 0
// gives false.
TEST_F(Attributes, TheScreenIsLockedUnlessTheSessionSaysOtherwise) {
  struct Case {
    const char* name;
    std::optional<sim::Value> flag;
    bool locked;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"true", sim::Value::boolean(true), true},
      {"false", sim::Value::boolean(false), false},
      {"1", sim::Value::integer(1), true},
      {"0", sim::Value::integer(0), false},
      {"a float", sim::Value::floating(0.0), true},
      {"a string", sim::Value::string("no"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SessionSpec session;
    session.screen_locked = c.flag;
    sim::set_session(session);
    EXPECT_EQ(util::is_screen_locked(), c.locked);
  }
  // Without any session to ask, the answer is unlocked too.
  sim::set_session(std::nullopt);
  EXPECT_FALSE(util::is_screen_locked());
}

TEST_F(Attributes, TheTrustPromptIsAsked) {
  util::prompt_accessibility_trust();
  EXPECT_EQ(sim::trust_prompts(), 0u);  // trusted: no prompt
  // The counter moves only once trust is withdrawn, so the same call goes from no prompt to one.
  sim::set_trusted(false);
  util::prompt_accessibility_trust();
  EXPECT_EQ(sim::trust_prompts(), 1u);
}

// Follows one source through its life: added to the main run loop, found there, then removed and
// made invalid.
TEST_F(Attributes, ObserverSourcesJoinAndLeaveTheMainRunLoop) {
  sys::AXObserverRef observer = nullptr;
  ASSERT_EQ(sys::AXObserverCreate(
                editor_pid(), [](auto, auto, auto, auto) {}, &observer),
            sys::kAXErrorSuccess);
  // Takes over the reference that AXObserverCreate returned, so the observer is released when the
  // test ends, even if an assertion stops it early.
  const auto owned = util::Retained<sys::AXObserverRef>::adopt(observer);
  logging::Capture log;
  ASSERT_TRUE(util::add_run_loop_source(observer, sys::kCFRunLoopCommonModes).has_value());
  // Fetched before the removal so that its validity can be checked afterwards. It is borrowed from
  // the observer, which owned keeps alive.
  const sys::CFRunLoopSourceRef source = sys::AXObserverGetRunLoopSource(observer);
  EXPECT_TRUE(sys::CFRunLoopContainsSource(sys::CFRunLoopGetMain(), source, sys::kCFRunLoopCommonModes));
  util::remove_run_loop_source(observer);
  // Removal has to invalidate the source, which goes further than taking it out of one mode.
  EXPECT_FALSE(sys::CFRunLoopSourceIsValid(source));
  EXPECT_EQ(log.records(logging::Level::debug, "lumvik::util").size(), 2u);

  sim::inject(sim::Fault::null("AXObserverGetRunLoopSource"));
  // With no source to add, the call reports an error naming the observer by its address. The space
  // at the end of the expected text is part of the message.
  const auto refused = util::add_run_loop_source(observer, sys::kCFRunLoopDefaultMode);
  EXPECT_EQ(refused.error().to_string(),
            fmt::format("Permission denied: Unable to register run loop source for observer {} ", fmt::ptr(observer)));
  util::remove_run_loop_source(observer);  // no source: nothing happens
}

}  // namespace ax_ui_wrapper_test
}  // namespace
