/*
 * Checks how the nested dictionaries that SkyLight returns for displays and Spaces become a
 * census, and how active displays and a session flag are read. The free functions at the top build
 * such trees from simulator values. The fixture's read() plants a tree as the reply of
 * SLSCopyManagedDisplaySpaces and runs the real reader on it, together with the display ids taken
 * in SetUp. Tests then compare either the parsed fields or, through failure(), the exact error
 * message. A census is all or nothing: one bad entry gives an error instead of a shorter list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/manager/spaces/census.h"
#include "src/util/cf.h"
#include "sys/skylight.h"
#include "tests/src/manager/manager_fixture.h"

namespace {
namespace census_test {

using namespace lumvik;
using namespace lumvik::manager_test;
using manager::spaces::CensusDisplay;
using manager::spaces::CensusSpace;
using manager::spaces::SpaceKind;
using sys::sim::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace sim = sys::sim;

// Builds one entry of a display's Spaces list. The default type 0 is read as a desktop, and the
// uuid follows from the id, so space(12) carries "UUID-12". The extra entries are appended after
// the three basic keys; they add keys such as fs_wid and are not meant to replace the basic ones.
Value space(std::int64_t id, Value type = Value::integer(0), Value::Dictionary extra = {}) {
  Value::Dictionary d = {
      {"id64", Value::integer(id)}, {"type", std::move(type)}, {"uuid", Value::string(fmt::format("UUID-{}", id))}};
  for (auto& e : extra) d.push_back(std::move(e));
  return Value::dictionary(std::move(d));
}
// Takes raw values for the identifier and the current Space id, so that a test can pass a null, a
// float or an integer where the reader wants something else. The overload below wraps well-typed
// arguments and forwards to this one.
Value display(Value identifier, Value current, Value::Array spaces) {
  return Value::dictionary({{"Display Identifier", std::move(identifier)},
                            {"Current Space", Value::dictionary({{"id64", std::move(current)}})},
                            {"Spaces", Value::array(std::move(spaces))}});
}
Value display(std::string identifier, std::int64_t current, Value::Array spaces) {
  return display(Value::string(std::move(identifier)), Value::integer(current), std::move(spaces));
}
// The two ids are passed separately because tests let them disagree: tile(5, 6) must not count as
// a tile of window 5.
Value tile(Value fs_wid, Value window_id) {
  return Value::dictionary({{"fs_wid", std::move(fs_wid)}, {"TileWindowID", std::move(window_id)}});
}
// The extra entries of a fullscreen Space of window 5 with a tile layout.
Value::Dictionary window_5_with_tiles(Value::Array entries) {
  // The window id is fixed at 5, so a case matches or misses the window only through the ids in
  // its tile entries.
  return {{"fs_wid", Value::integer(5)},
          {"TileLayoutManager", Value::dictionary({{"TileSpaces", Value::array(std::move(entries))}})}};
}

// Two displays on the simulated desktop: their UUIDs are the identifiers of a census.
class Census : public ManagerTest {
 protected:
  // The displays lie side by side: the first covers x from 0 to 1920 and the second from 1920 to
  // 3360. The tests rely on the first, at the origin, being the main display.
  sim::Scenario scenario() override {
    sim::Scenario s;
    sim::DisplaySpec a;
    a.bounds = {{0, 0}, {1920, 1080}};
    sim::DisplaySpec b;
    b.bounds = {{1920, 0}, {1440, 900}};
    s.displays = {a, b};
    return s;
  }
  // The two vectors are a snapshot taken after the base set-up. They keep the ids of both displays
  // even when a test later removes a display from the simulator.
  void SetUp() override {
    ManagerTest::SetUp();
    displays_ = sim::displays();
    active_ = {displays_[0].id, displays_[1].id};
  }
  // Runs the reader once on the given tree. Clearing the faults afterwards lets a test call this
  // several times, each with its own tree, but it also drops whatever other fault the test had
  // injected. A test that needs a further fault to outlive the call has to call the reader itself.
  std::expected<manager::spaces::Census, BridgeError> read(const Value& tree) {
    sim::inject(sim::Fault::malformed("SLSCopyManagedDisplaySpaces", tree));
    auto census = manager::spaces::read_skylight_census(sys::SLSMainConnectionID(), active_);
    sim::clear_faults();
    return census;
  }
  // Returns the error message of a tree that must be rejected, after checking what the rejections
  // have in common: the query failed, and nothing may have been changed by it. An unexpected
  // success is recorded with the tree's text and returns early, because error() may not be called
  // on a result that holds a value.
  std::string failure(const Value& tree) {
    auto census = read(tree);
    EXPECT_FALSE(census.has_value()) << tree.debug();
    if (census) return "";
    EXPECT_EQ(census.error().kind, BridgeError::Kind::QueryFailed);
    EXPECT_FALSE(census.error().may_have_applied);
    return census.error().message;
  }
  std::string uuid(std::size_t i) const { return displays_[i].uuid; }
  // The cast is there because the tree builders take signed integers.
  std::int64_t current(std::size_t i) const { return static_cast<std::int64_t>(displays_[i].current_space); }

  std::vector<sim::DisplayState> displays_;
  std::vector<DisplayId> active_;
};

// No tree is injected here, so the reader has to accept what the simulator itself reports for the
// two displays. The size is asserted first because the lines after it index both entries.
TEST_F(Census, TheSimulatedDesktopReadsWhole) {
  const auto census = manager::spaces::read_skylight_census(sys::SLSMainConnectionID(), active_);
  ASSERT_TRUE(census.has_value()) << census.error().to_string();
  ASSERT_EQ(census->size(), 2u);
  EXPECT_EQ((*census)[0].display_id, displays_[0].id);
  EXPECT_EQ((*census)[0].identifier, uuid(0));
  EXPECT_EQ((*census)[1].current_space, displays_[1].current_space);
}

// Number and index are different counts. The index runs over all Spaces of the display, while the
// number counts desktops only. Spaces 10, 11, 12 and 13 have types 0, 4, 0 and 2, so their indices
// are 0 to 3 and their numbers are 1, none, 2 and none.
TEST_F(Census, SpacesAreNumberedAndIndexedAmongTheirDisplay) {
  const auto census =
      read(Value::array({display(uuid(0), 11,
                                 {space(10), space(11, Value::integer(4), {{"fs_wid", Value::integer(77)}}), space(12),
                                  space(13, Value::integer(2))})}));
  ASSERT_TRUE(census.has_value()) << census.error().to_string();
  const CensusDisplay& d = (*census)[0];
  ASSERT_EQ(d.spaces.size(), 4u);
  const std::vector<std::optional<std::uint32_t>> numbers = {1, std::nullopt, 2, std::nullopt};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.spaces[i].number, numbers[i]);
    EXPECT_EQ(d.spaces[i].index, i);
    EXPECT_EQ(d.spaces[i].display_id, displays_[0].id);
    // The display's current Space is 11, which stands at index 1; no other Space of the display
    // may be marked active.
    EXPECT_EQ(d.spaces[i].active, i == 1);
  }
  EXPECT_EQ(d.spaces[0].kind, SpaceKind{SpaceKind::Desktop{}});
  // Type 4 gives a fullscreen Space that takes its window from fs_wid. Without a tile layout the
  // second member is false.
  EXPECT_EQ(d.spaces[1].kind, (SpaceKind{SpaceKind::Fullscreen{77, false}}));
  EXPECT_EQ(d.spaces[3].kind, SpaceKind{SpaceKind::Other{2}});
  EXPECT_EQ(d.spaces[2].uuid, "UUID-12");
}

// Covers what a Space of type 4 keeps of its window and tiles. Odd data here never fails the
// census: it only leaves the window empty or the flag false.
TEST_F(Census, FullscreenSpacesAndTheirTiles) {
  struct Case {
    const char* name;
    Value::Dictionary extra;
    SpaceKind::Fullscreen kind;
  };
  // The window is kept only when fs_wid is a nonzero integer. The flag is true in just one row,
  // where the sole tile entry names window 5 in both ids. A second tile, a tile whose TileWindowID
  // is 6 or an entry that is no dictionary turns it false, while window 5 itself is still
  // reported.
  const Case cases[] = {
      {"no window", {}, {std::nullopt, false}},
      {"window 0", {{"fs_wid", Value::integer(0)}}, {std::nullopt, false}},
      {"a floating-point window", {{"fs_wid", Value::floating(5)}}, {std::nullopt, false}},
      {"window without tiles", {{"fs_wid", Value::integer(5)}}, {5, false}},
      {"one tile of the window", window_5_with_tiles({tile(Value::integer(5), Value::integer(5))}), {5, true}},
      {"two tiles (split view)",
       window_5_with_tiles({tile(Value::integer(5), Value::integer(5)), tile(Value::integer(6), Value::integer(6))}),
       {5, false}},
      {"a tile of another window", window_5_with_tiles({tile(Value::integer(5), Value::integer(6))}), {5, false}},
      {"a tile that is no dictionary", window_5_with_tiles({Value::integer(5)}), {5, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto census = read(Value::array({display(uuid(0), 1, {space(1, Value::integer(4), c.extra)})}));
    ASSERT_TRUE(census.has_value()) << census.error().to_string();
    EXPECT_EQ((*census)[0].spaces[0].kind, SpaceKind{c.kind});
  }
}

TEST_F(Census, DisplayIdentifiersAreResolvedInOrder) {
  // By UUID, then by current Space, then "Main" for the main display.
  auto census = read(Value::array({display("Main", 50, {space(50)}), display("Other", current(1), {space(current(1))}),
                                   display(uuid(0), 3, {space(3)})}));
  ASSERT_FALSE(census.has_value());  // "Main" and the UUID both name the main display
  EXPECT_EQ(census.error().message,
            fmt::format("invalid or duplicate display id {} in SkyLight census", displays_[0].id));

  // With the UUID entry gone the same two displays resolve. Space 50 is the current Space of
  // neither display, so "Main" falls through to the main display, while "Other" is found through
  // the second display's current Space.
  census = read(Value::array({display("Main", 50, {space(50)}), display("Other", current(1), {space(current(1))})}));
  ASSERT_TRUE(census.has_value()) << census.error().to_string();
  EXPECT_EQ((*census)[0].display_id, displays_[0].id);
  EXPECT_EQ((*census)[1].display_id, displays_[1].id);

  // A current Space that names an active display wins over "Main".
  census = read(Value::array({display("Main", current(1), {space(current(1))})}));
  ASSERT_TRUE(census.has_value()) << census.error().to_string();
  EXPECT_EQ((*census)[0].display_id, displays_[1].id);

  // Without a main display, "Main" resolves to nothing.
  sim::inject(sim::Fault::error("CGMainDisplayID", 0));
  // Both faults must be in place for the same call. Space 50 matches no display, so once the main
  // display id is 0 there is no rule left that could resolve the entry.
  sim::inject(sim::Fault::malformed("SLSCopyManagedDisplaySpaces", Value::array({display("Main", 50, {space(50)})})));
  const auto without_main = manager::spaces::read_skylight_census(sys::SLSMainConnectionID(), active_);
  ASSERT_FALSE(without_main.has_value());
  EXPECT_EQ(without_main.error().message, "unresolved display identifier 'Main'");
}

// Each row holds a tree with one flaw and the message that flaw must give. The message shows which
// check fired, so the parts read before the flaw have to stay valid.
TEST_F(Census, EveryFlawFailsTheWholeCensus) {
  const std::string a = uuid(0);
  struct Case {
    const char* name;
    Value tree;
    std::string message;
  };
  // Some rows need care to hit the intended check. The repeated display lists Spaces 1 and 2, so
  // that only the display id is a duplicate. The type 1 << 32 is 4294967296, the first value that
  // no longer fits in 32 bits. The row with a good display first shows that the entries already
  // read are thrown away too.
  const Case cases[] = {
      {"no displays", Value::array({}), "SkyLight census returned zero displays"},
      {"a display entry that is no dictionary", Value::array({Value::integer(1)}), "non-dict display entry"},
      {"no identifier", Value::array({Value::dictionary({})}), "missing Display Identifier"},
      {"an identifier that is no text", Value::array({display(Value::integer(1), Value::integer(1), {space(1)})}),
       "missing Display Identifier"},
      {"no current Space", Value::array({Value::dictionary({{"Display Identifier", Value::string(a)}})}),
       "missing Current Space"},
      {"a current Space without id", Value::array({display(Value::string(a), Value::null(), {space(1)})}),
       "missing Current Space id64"},
      {"a floating-point current Space", Value::array({display(Value::string(a), Value::floating(1), {space(1)})}),
       "missing Current Space id64"},
      {"current Space 0", Value::array({display(Value::string(a), Value::integer(0), {space(1)})}),
       "missing Current Space id64"},
      {"an unknown identifier", Value::array({display("Elsewhere", 99, {space(99)})}),
       "unresolved display identifier 'Elsewhere'"},
      {"an unknown identifier after a good display",
       Value::array({display(a, 1, {space(1)}), display("Elsewhere", 99, {space(99)})}),
       "unresolved display identifier 'Elsewhere'"},
      {"no Spaces",
       Value::array({Value::dictionary({{"Display Identifier", Value::string(a)},
                                        {"Current Space", Value::dictionary({{"id64", Value::integer(1)}})}})}),
       "missing Spaces array"},
      {"a Space that is no dictionary", Value::array({display(a, 1, {Value::string("x")})}), "non-dict space entry"},
      {"Space id 0", Value::array({display(a, 1, {space(0)})}), "invalid space id64"},
      {"a floating-point Space id",
       Value::array({display(a, 1, {Value::dictionary({{"id64", Value::floating(1)}, {"type", Value::integer(0)}})})}),
       "invalid space id64"},
      {"no type", Value::array({display(a, 1, {Value::dictionary({{"id64", Value::integer(1)}})})}),
       "invalid space type"},
      {"a type beyond 32 bits", Value::array({display(a, 1, {space(1, Value::integer(1LL << 32))})}),
       "invalid space type"},
      {"a floating-point type", Value::array({display(a, 1, {space(1, Value::floating(0))})}), "invalid space type"},
      {"the same display twice", Value::array({display(a, 1, {space(1)}), display(a, 2, {space(2)})}),
       fmt::format("invalid or duplicate display id {} in SkyLight census", displays_[0].id)},
      {"no Space", Value::array({display(a, 1, {})}), "display in SkyLight census has empty identifier or zero spaces"},
      {"an empty identifier", Value::array({display("", current(1), {space(current(1))})}),
       "display in SkyLight census has empty identifier or zero spaces"},
      {"a Space on two displays", Value::array({display(a, 1, {space(1)}), display(uuid(1), 2, {space(2), space(1)})}),
       "duplicate space id 1 in SkyLight census"},
      {"a current Space missing from the list", Value::array({display(a, 5, {space(1), space(2)})}),
       fmt::format("display {} active space 5 missing from its Spaces list", displays_[0].id)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.tree), c.message);
  }
  // A null reply is no tree, so it cannot go through failure(). Comparing the full text covers the
  // kind, the message and the may_have_applied flag at once.
  sim::inject(sim::Fault::null("SLSCopyManagedDisplaySpaces"));
  EXPECT_EQ(manager::spaces::read_skylight_census(sys::SLSMainConnectionID(), active_).error().to_string(),
            "query_failed: SLSCopyManagedDisplaySpaces returned null (may_have_applied=false)");
}

// A uuid of the wrong type is tolerated, as a floating-point fs_wid is: the census succeeds and
// the field stays empty. A wrong id64 or type would reject the whole census.
TEST_F(Census, AUuidThatIsNoTextIsEmpty) {
  const auto census = read(Value::array({display(
      uuid(0), 1,
      {Value::dictionary({{"id64", Value::integer(1)}, {"type", Value::integer(0)}, {"uuid", Value::integer(5)}})})}));
  ASSERT_TRUE(census.has_value());
  EXPECT_EQ((*census)[0].spaces[0].uuid, "");
}

// The result is a plain list without an error, so a caller cannot tell a failed query from a
// desktop without displays: both come back empty.
TEST_F(Census, ActiveDisplays) {
  EXPECT_EQ(manager::spaces::active_display_ids(), active_);
  for (const char* step : {"count", "fill"}) {
    SCOPED_TRACE(step);
    // The list is fetched in two steps, first the count and then the ids. The detail limits the
    // fault to one step, so that each failure is seen on its own.
    sim::inject(sim::Fault::error("CGGetActiveDisplayList", sys::kCGErrorFailure).for_detail(step));
    EXPECT_THAT(manager::spaces::active_display_ids(), IsEmpty());
    sim::clear_faults();
  }
  sim::remove_display(displays_[1].id);
  sim::remove_display(displays_[0].id);
  EXPECT_THAT(manager::spaces::active_display_ids(), IsEmpty());
}

// Needs no simulated desktop, only a dictionary, and so uses no fixture.
TEST(SessionFlag, ReadsBooleansAndIntegersOnly) {
  struct Case {
    const char* name;
    std::optional<Value> value;
    // Three outcomes are kept apart: a flag that was read, a key that is absent (a success holding
    // an empty optional) and a value of another type (an error).
    std::expected<std::optional<bool>, std::string> flag;
  };
  const Case cases[] = {
      {"true", Value::boolean(true), std::optional<bool>(true)},
      {"false", Value::boolean(false), std::optional<bool>(false)},
      {"1", Value::integer(1), std::optional<bool>(true)},
      {"0", Value::integer(0), std::optional<bool>(false)},
      {"a float", Value::floating(1.0), std::unexpected("unparseable session flag CGSSessionScreenIsLocked")},
      {"a string", Value::string("yes"), std::unexpected("unparseable session flag CGSSessionScreenIsLocked")},
      {"absent", std::nullopt, std::optional<bool>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::Dictionary entries;
    // For the absent case the dictionary is built without the key.
    if (c.value) entries.emplace_back("CGSSessionScreenIsLocked", *c.value);
    // The dictionary is held by its owner for the whole loop pass, because the reader is only
    // handed the bare reference from get().
    const auto dictionary = util::Retained<sys::CFDictionaryRef>::adopt(
        static_cast<sys::CFDictionaryRef>(Value::dictionary(entries).build()));
    const auto flag = manager::spaces::read_session_flag(dictionary.get(), sys::CFSTR("CGSSessionScreenIsLocked"));
    // This tests whether a success is expected, not whether the flag is true. An expected false
    // and an absent flag take this branch as well.
    if (c.flag) {
      ASSERT_TRUE(flag.has_value()) << flag.error().to_string();
      EXPECT_EQ(*flag, *c.flag);
    } else {
      ASSERT_FALSE(flag.has_value());
      EXPECT_EQ(flag.error().message, c.flag.error());
      EXPECT_EQ(flag.error().kind, BridgeError::Kind::QueryFailed);
    }
  }
}

}  // namespace census_test
}  // namespace
