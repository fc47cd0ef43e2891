/*
 * Checks the reference counting of the accessibility element wrapper, and that the fake platform
 * objects answer from plain state. With the fakes, a test fills in the state, makes calls through
 * the interface and then reads back what the calls left in that state. No fixture resets anything
 * here, so each test balances the references it takes.
 */
#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/types/debug_text.h"
#include "src/util/ax_ui_wrapper.h"
#include "sys/accessibility.h"
#include "tests/support/fake_platform.h"

namespace {
namespace platform_types_test {

using namespace lumvik;

TEST(AXUIWrapper, RefusesNullAndOwnsItsReference) {
  auto null = util::AXUIWrapper::from_ptr(nullptr);
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().kind(), Error::Kind::InvalidInput);
  EXPECT_EQ(null.error().to_string(), "Invalid input: lumvik::util::AXUIWrapper::from_ptr: nullptr passed.");

  const sys::AXUIElementRef element = sys::AXUIElementCreateSystemWide();
  sys::CFRetain(element);  // our own reference, to watch the count
  // The count now covers the creation's reference and the test's own one.
  const long owned = sys::CFGetRetainCount(element);
  {
    auto wrapper = util::AXUIWrapper::from_ptr(element);  // takes over the creation's reference
    ASSERT_TRUE(wrapper.has_value());
    util::AXUIWrapper copy = *wrapper;
    // Taking over the creation's reference adds nothing, while the copy retains once more. If
    // owned is 2, the count is 3 here and 1 after the block, when both wrappers have released.
    EXPECT_EQ(sys::CFGetRetainCount(element), owned + 1);
    EXPECT_EQ(debug_string(copy), "AXUIWrapper");
    EXPECT_EQ(debug_string(copy, true), "AXUIWrapper");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(copy.address().rfind("0x", 0), 0U);
  }
  EXPECT_EQ(sys::CFGetRetainCount(element), owned - 1);
  sys::CFRelease(element);
}

TEST(FakeWindowManager, AnswersFromItsStateAndRecordsWhatWasAsked) {
  auto manager = fakes::FakeWindowManager::make();
  auto& state = manager->state();
  auto app = fakes::FakeApplication::make(7, "com.example");
  // The application knows windows 1 and 2 only, while Space 100 also holds window 3 with the same
  // owner. Window 3 is therefore the one that ends up unresolved below.
  app->state().windows = {fakes::FakeWindow::make(1)->shared_state(), fakes::FakeWindow::make(2)->shared_state()};
  state.applications[7] = app->shared_state();
  state.space_windows[100] = {1, 2, 3};
  state.owners = {{1, 7}, {2, 7}, {3, 7}};
  manager::WindowManagerApi& api = *manager;

  auto process = fakes::FakeProcess::make(7);
  auto application = api.new_application(*process);
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ((*application)->bundle_id(), "com.example");
  // Process 8 has no entry in the applications map, so the request fails.
  EXPECT_FALSE(api.new_application(*fakes::FakeProcess::make(8)).has_value());

  const config::Config config(config::InnerConfig{});
  const SpaceId spaces[] = {100};
  auto listed = api.existing_application_window_list(**application, spaces, config);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->windows.size(), 2U);
  EXPECT_EQ(listed->unresolved, (std::vector<WindowId>{3}));
  // An empty list of Spaces is an error, not an empty result.
  EXPECT_EQ(api.existing_application_window_list(**application, {}, config).error().to_string(),
            "Not found: lumvik::manager::existing_application_window_list: no spaces returned");

  api.warp_mouse({5, 6});
  const WindowId dimmed[] = {1, 2};
  api.dim_windows(dimmed, 0.5F);
  EXPECT_EQ(state.warps, (std::vector<IVec2>{IVec2{5, 6}}));
  ASSERT_EQ(state.dims.size(), 1U);
  EXPECT_EQ(state.dims[0].first, (std::vector<WindowId>{1, 2}));
  EXPECT_FALSE(api.find_window_at_point({1, 2}).has_value());
  EXPECT_TRUE(api.send_exit().has_value());
  EXPECT_EQ(state.exits, 1);
}

TEST(FakeWindow, MovesAndResizesItsCachedFrame) {
  auto window = fakes::FakeWindow::make(4, IRect{{0, 0}, {100, 50}});
  window->reposition({10, 20});
  window->resize({300, 200});
  // A rectangle is stored as two corners, not as origin and size: 10 + 300 = 310 and 20 + 200 =
  // 220.
  EXPECT_EQ(window->frame(), (IRect{{10, 20}, {310, 220}}));
  window->state().system_frame = Result<IRect>(IRect{{1, 1}, {2, 2}});
  // update_frame reads the system's frame and also replaces the cached one, as the next check
  // shows.
  EXPECT_EQ(window->update_frame(), (IRect{{1, 1}, {2, 2}}));
  EXPECT_EQ(window->frame(), (IRect{{1, 1}, {2, 2}}));
  EXPECT_EQ(window->is_sheet(), false);
}

}  // namespace platform_types_test
}  // namespace
