/*
 * Checks how displays are read from the window server and how their usable area is worked out. The
 * first tests combine the list of active displays with the census of Spaces, then make either
 * source fail or disagree with the other. The last one needs no system state: it feeds hand-made
 * displays through the two bounds functions. Display ids and the main display's Spaces are read
 * once in SetUp and used as the expected values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "manager_fixture.h"
#include "src/ecs/components.h"
#include "src/manager/display.h"
#include "sys/skylight.h"

namespace {
namespace display_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;

class Displays : public ManagerTest {
 protected:
  // The middle Space of the main display has type 4, which the tests rely on as the fullscreen
  // one. The second display has fractional geometry to bring out the rounding.
  sim::Scenario scenario() override {
    sim::Scenario s;
    sim::DisplaySpec main;
    main.bounds = {{0, 0}, {1920, 1080}};
    main.menubar_height = 25;
    main.spaces = {sim::SpaceSpec{}, sim::SpaceSpec{4, std::nullopt}, sim::SpaceSpec{}};
    sim::DisplaySpec half;
    // Halves round away from zero: the origin becomes (1, -1) and the size 1440 by 900, so the far
    // corner is (1441, 899). Rounding the sums instead would give 1440 for its x.
    half.bounds = {{0.5, -0.5}, {1439.5, 899.5}};
    half.menubar_height = 37.6;
    s.displays = {main, half};
    return s;
  }
  // Keeps the ids in the system's order, main display first, but only the main display's Spaces.
  void SetUp() override {
    ManagerTest::SetUp();
    cid_ = sys::SLSMainConnectionID();
    const auto displays = sim::displays();
    for (const auto& d : displays) ids_.push_back(d.id);
    spaces_ = displays[0].spaces;
  }
  sys::CGSConnectionID cid_ = 0;
  std::vector<DisplayId> ids_;
  std::vector<SpaceId> spaces_;
};

TEST_F(Displays, PresentDisplaysAreBuiltInTheSystemsOrder) {
  logging::Capture log;
  const auto displays = manager::present_displays(cid_);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].display.id, ids_[0]);
  EXPECT_EQ(displays[0].display.bounds, (IRect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(displays[0].display.menubar_height, 25);
  EXPECT_EQ(displays[0].space_ids, spaces_);
  // Each value rounded on its own before the far corner is added.
  EXPECT_EQ(displays[1].display.bounds, (IRect{{1, -1}, {1441, 899}}));
  EXPECT_EQ(displays[1].display.menubar_height, 38);
  EXPECT_EQ(displays[1].space_ids.size(), 1u);
  // Reading the system leaves the notch at zero and the configured menu bar height unset; neither
  // is derived from the display.
  EXPECT_EQ(displays[1].display.notch_height, 0);
  EXPECT_EQ(displays[1].display.configured_menubar_height, std::nullopt);
  EXPECT_THAT(log.messages(logging::Level::debug), ElementsAre("menubar height: 25", "menubar height: 38"));
  EXPECT_FALSE(manager::displays_missing_spaces(cid_));
}

TEST_F(Displays, ADisplayMissingFromTheCensusIsLeftOut) {
  // The window server's census names only the second display.
  const auto second = sim::displays()[1];
  // The replacement census is well formed and lists one Space of type 0 for the second display, so
  // the main display is dropped for being absent and not because of a parse error.
  const auto census = sim::Value::array({sim::Value::dictionary(
      {{"Display Identifier", sim::Value::string(second.uuid)},
       {"Current Space",
        sim::Value::dictionary({{"id64", sim::Value::integer(static_cast<std::int64_t>(second.current_space))}})},
       {"Spaces", sim::Value::array({sim::Value::dictionary(
                      {{"id64", sim::Value::integer(static_cast<std::int64_t>(second.current_space))},
                       {"type", sim::Value::integer(0)}})})}})});
  sim::inject(sim::Fault::malformed("SLSCopyManagedDisplaySpaces", census));
  const auto displays = manager::present_displays(cid_);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].display.id, second.id);
  // The main display is still active but has no entry in the census, and that difference is what
  // this reports.
  EXPECT_TRUE(manager::displays_missing_spaces(cid_));
}

TEST_F(Displays, ACensusThatCannotBeReadGivesNoDisplays) {
  sim::inject(sim::Fault::null("SLSCopyManagedDisplaySpaces"));
  logging::Capture log;
  EXPECT_THAT(manager::present_displays(cid_), IsEmpty());
  EXPECT_TRUE(manager::displays_missing_spaces(cid_));
  // The same warning comes twice because both calls above read the census for themselves and each
  // logs its own failure.
  EXPECT_THAT(log.messages(logging::Level::warn),
              ElementsAre("unable to read managed display spaces: query_failed: SLSCopyManagedDisplaySpaces "
                          "returned null (may_have_applied=false)",
                          "unable to read managed display spaces: query_failed: SLSCopyManagedDisplaySpaces "
                          "returned null (may_have_applied=false)"));
  sim::clear_faults();
  // Now the census is readable and the list of active displays fails. The answers are the same: no
  // displays, and Spaces reported as missing.
  sim::inject(sim::Fault::error("CGGetActiveDisplayList", sys::kCGErrorFailure));
  EXPECT_THAT(manager::present_displays(cid_), IsEmpty());
  EXPECT_TRUE(manager::displays_missing_spaces(cid_));
}

TEST_F(Displays, UuidsSpacesAndTheActiveDisplay) {
  const auto main = sim::displays()[0];
  EXPECT_EQ(manager::display_uuid(main.id), main.uuid);
  EXPECT_EQ(manager::display_uuid(999).error().to_string(),
            "Invalid input: lumvik::manager::display::Display::uuid_from_id: can not create uuid from 999.");
  EXPECT_EQ(manager::display_current_space(cid_, main.id), main.current_space);
  EXPECT_FALSE(manager::is_fullscreen_space(cid_, main.id));
  // Switches to the type 4 Space; the display stays on it for the check without a UUID below, so
  // the false there comes from the missing UUID and not from the Space.
  sim::switch_space(main.id, spaces_[1]);
  EXPECT_TRUE(manager::is_fullscreen_space(cid_, main.id));
  // Without a UUID there is no answer, and no error either.
  sim::inject(sim::Fault::null("CGDisplayCreateUUIDFromDisplayID"));
  EXPECT_FALSE(manager::is_fullscreen_space(cid_, main.id));
  sim::clear_faults();

  sim::set_active_menu_bar_display(ids_[1]);
  EXPECT_EQ(manager::active_display_id(cid_), ids_[1]);
  // No identifier at all is reported against the connection, while an identifier that matches no
  // display, such as "Main" below, is reported as a failed conversion.
  sim::inject(sim::Fault::null("SLSCopyActiveMenuBarDisplayIdentifier"));
  EXPECT_EQ(manager::active_display_id(cid_).error().to_string(),
            fmt::format("Not found: can not find active display for connection {}.", cid_));
  sim::clear_faults();
  sim::inject(sim::Fault::malformed("SLSCopyActiveMenuBarDisplayIdentifier", sim::Value::string("Main")));
  EXPECT_EQ(manager::active_display_id(cid_).error().to_string(),
            "Not found: lumvik::manager::display::Display::id_from_uuid: can not convert from \"Main\".");
}

// Both functions start from the display's bounds and take off the menu bar or notch, the padding
// and the Dock. Only the actual bounds also take off the top and bottom bands, so the two results
// differ just in the cases with bands.
TEST_F(Displays, UsableBounds) {
  struct Case {
    const char* name;
    manager::Display display;
    std::optional<DockPosition> dock;
    std::string config;
    IRect actual;
    IRect padded;
  };
  auto display = [](IRect bounds, std::int32_t menubar, std::int32_t notch = 0,
                    std::optional<std::int32_t> configured = std::nullopt, std::int32_t top = 0,
                    std::int32_t bottom = 0) {
    manager::Display d;
    d.bounds = bounds;
    d.menubar_height = menubar;
    d.notch_height = notch;
    d.configured_menubar_height = configured;
    d.top_band = top;
    d.bottom_band = bottom;
    return d;
  };
  const IRect screen{{0, 0}, {1920, 1080}};
  const std::string padding = "[padding]\ntop = 10\nright = 20\nbottom = 30\nleft = 40\n";
  // Rectangles are near and far corners. Padding: 24 + 10 = 34 at the top, 1920 - 20 = 1900 and
  // 1080 - 30 = 1050. Bands: 24 + 100 = 124 and 1080 - 50 = 1030. Oversized bands: of the 1056
  // left under the menu bar 300 must remain, so the top band gets 756 and ends at 780, and nothing
  // is left for the bottom one. In the last case only 250 - 24 = 226 remain, under 300 already, so
  // the bands are dropped.
  const Case cases[] = {
      {"plain", display(screen, 24), std::nullopt, "", {{0, 24}, {1920, 1080}}, {{0, 24}, {1920, 1080}}},
      {"a notch taller than the menu bar",
       display(screen, 24, 32),
       std::nullopt,
       "",
       {{0, 32}, {1920, 1080}},
       {{0, 32}, {1920, 1080}}},
      {"a configured menu bar",
       display(screen, 24, 32, 40),
       std::nullopt,
       "",
       {{0, 40}, {1920, 1080}},
       {{0, 40}, {1920, 1080}}},
      {"padding", display(screen, 24), std::nullopt, padding, {{40, 34}, {1900, 1050}}, {{40, 34}, {1900, 1050}}},
      {"Dock at the bottom",
       display(screen, 24),
       DockPosition{DockPosition::Bottom{70}},
       "",
       {{0, 24}, {1920, 1010}},
       {{0, 24}, {1920, 1010}}},
      {"Dock on the left",
       display(screen, 24),
       DockPosition{DockPosition::Left{60}},
       "",
       {{60, 24}, {1920, 1080}},
       {{60, 24}, {1920, 1080}}},
      {"Dock on the right",
       display(screen, 24),
       DockPosition{DockPosition::Right{50}},
       "",
       {{0, 24}, {1870, 1080}},
       {{0, 24}, {1870, 1080}}},
      {"hidden Dock",
       display(screen, 24),
       DockPosition{DockPosition::Hidden{}},
       "",
       {{0, 24}, {1920, 1080}},
       {{0, 24}, {1920, 1080}}},
      {"bands",
       display(screen, 24, 0, std::nullopt, 100, 50),
       std::nullopt,
       "",
       {{0, 124}, {1920, 1030}},
       {{0, 24}, {1920, 1080}}},
      {"bands larger than the room leave exactly 300",
       display(screen, 24, 0, std::nullopt, 2000, 2000),
       std::nullopt,
       "",
       {{0, 780}, {1920, 1080}},
       {{0, 24}, {1920, 1080}}},
      {"a padded area under 300 ignores the bands",
       display({{0, 0}, {800, 250}}, 24, 0, std::nullopt, 50, 50),
       std::nullopt,
       "",
       {{0, 24}, {800, 250}},
       {{0, 24}, {800, 250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = config_of(c.config);
    // No Dock is passed as a null pointer. The pointer refers into the case itself, which outlives
    // both calls.
    const DockPosition* dock = c.dock ? &*c.dock : nullptr;
    EXPECT_EQ(manager::actual_display_bounds(c.display, dock, config), c.actual);
    EXPECT_EQ(manager::padded_display_bounds(c.display, dock, config), c.padded);
  }
}

}  // namespace display_test
}  // namespace
