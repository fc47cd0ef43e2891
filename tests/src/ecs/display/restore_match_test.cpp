// Pairing saved windows with live ones and rebuilding the saved columns from them.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/src/ecs/display/restore_world.h"

namespace {
namespace restore_match_test {

using namespace lumvik;
using restore_world::RestoreWorld;
using testing::ElementsAre;
using S = std::vector<std::string>;

constexpr std::string_view kEditor = "com.example.editor";

class Matching : public ::testing::Test {
 protected:
  Matching() {
    display = w.display(1, {{0, 0}, {1920, 1080}});
    editor = w.application_of(40, std::string(kEditor));
  }
  SavedWindow saved(WindowId id, const std::string& title = "", std::int32_t pid = 40) {
    return RestoreWorld::saved(id, pid, std::string(kEditor), title);
  }
  // A saved state of one workspace (Space 10) with one row of these columns.
  static LumvikState one_row(std::vector<SavedColumn> columns) {
    return RestoreWorld::state_of({RestoreWorld::workspace(10, {RestoreWorld::row(0, std::move(columns))})});
  }

  RestoreWorld w;
  ecs::Entity display;
  ecs::Entity editor;
};

TEST_F(Matching, EachSavedWindowFindsItsLiveWindow) {
  // Window 1 kept its id and process (its title changed); the relaunched application shows
  // 2 and 3 under new ids with the saved texts; 4 was saved without a title; 5 and 6 both look
  // like the saved 50; a live window named exactly by a saved record (7) is not taken by the
  // texts of another (70).
  const ecs::Entity relaunched = w.application_of(41, std::string(kEditor));
  w.window(editor, 1, 40, "Renamed");
  w.window(relaunched, 12, 41, "Two");
  w.window(relaunched, 13, 41, "Three");
  w.window(relaunched, 14, 41, "");
  w.window(relaunched, 15, 41, "Twin");
  w.window(relaunched, 16, 41, "Twin");
  w.window(editor, 7, 40, "Seven");
  const RestorePlan plan = w.plan(one_row({RestoreWorld::single(saved(1, "Old title")),
                                           RestoreWorld::single(saved(2, "Two")),
                                           RestoreWorld::single(saved(3, "Three")),
                                           RestoreWorld::single(saved(4)),
                                           RestoreWorld::single(saved(50, "Twin")),
                                           RestoreWorld::single(saved(70, "Seven")),
                                           RestoreWorld::single(saved(7, "Seven"))}));
  EXPECT_THAT(w.text(plan), ElementsAre("10/0: 1 12 13 7"));
  EXPECT_EQ(plan.claimed.size(), 4u);
  EXPECT_EQ(plan.missing, 2u);  // 4 (no title) and 70 (7 is its own record's)
  EXPECT_EQ(plan.ambiguous, 1u);
  // Texts are read once per candidate, and not of a candidate a saved record names exactly.
  EXPECT_EQ(w.reads(1), 0);
  EXPECT_EQ(w.reads(7), 0);
  for (WindowId id : {12, 13, 14, 15, 16}) EXPECT_EQ(w.reads(id), 4) << id;
}

TEST_F(Matching, NothingIsReadWhenNoSavedWindowHasATitle) {
  const ecs::Entity relaunched = w.application_of(41, std::string(kEditor));
  w.window(relaunched, 12, 41, "Two");
  const RestorePlan plan = w.plan(one_row({RestoreWorld::single(saved(2))}));
  EXPECT_TRUE(plan.strips.empty());
  EXPECT_EQ(plan.missing, 1u);
  EXPECT_EQ(w.reads(12), 0);
}

TEST_F(Matching, WhichWindowsAreCandidates) {
  // Floating windows, windows without an application and windows whose process cannot be read
  // are never candidates; a window in a strip of another Space is one only when a display
  // setup is restored.
  w.window(editor, 1, 40);
  w.world().insert(w.window(editor, 2, 40), Unmanaged::Floating);
  w.window(w.world().spawn_empty(), 3, 40);
  w.fake(w.window(editor, 4, 40)).pid = std::unexpected(Error::not_found("gone"));
  const ecs::Entity elsewhere = w.window(editor, 5, 40);
  w.add_strip(display, 99, 0, RestoreWorld::singles({elsewhere}), false);
  const LumvikState state =
      one_row({RestoreWorld::single(saved(1)), RestoreWorld::single(saved(2)), RestoreWorld::single(saved(3)),
               RestoreWorld::single(saved(4)), RestoreWorld::single(saved(5))});
  EXPECT_THAT(w.text(w.plan(state)), ElementsAre("10/0: 1"));
  EXPECT_THAT(w.text(w.plan(state, true)), ElementsAre("10/0: 1 5"));
}

TEST_F(Matching, AWindowClaimedByAnEarlierWorkspaceIsNotMatchedAgain) {
  w.window(editor, 1, 40, "One");
  w.window(editor, 2, 40, "Two");
  const LumvikState state = RestoreWorld::state_of(
      {RestoreWorld::workspace(10, {RestoreWorld::row(0, {RestoreWorld::single(saved(1, "One"))})}),
       RestoreWorld::workspace(11, {RestoreWorld::row(0, {RestoreWorld::single(saved(1, "One")),
                                                          RestoreWorld::single(saved(2, "Two"))})})});
  const RestorePlan plan = w.plan(state);
  EXPECT_THAT(w.text(plan), ElementsAre("10/0: 1", "11/0: 2"));
  EXPECT_EQ(plan.missing, 1u);
}

TEST_F(Matching, SavedColumnsComeBackWithTheWindowsLeft) {
  // Only some windows of each saved column exist now (numbers 1..9 exist, 90+ do not).
  for (WindowId id = 1; id <= 9; ++id) w.window(editor, id, 40);
  SavedWindow nan_shown = saved(6);
  nan_shown.width_ratio = std::numeric_limits<double>::quiet_NaN();
  SavedWindow other_ratio = saved(8);
  other_ratio.width_ratio = 0.5;
  const auto stack = [](std::vector<SavedStackCell> rows, std::optional<SavedWindow> shown = std::nullopt) {
    return SavedColumn{SavedColumn::Stack{std::move(rows), std::move(shown)}};
  };
  const auto cell = [](SavedWindow window) { return SavedStackCell{SavedStackCell::Single{std::move(window)}}; };
  const auto tabs = [](std::vector<SavedWindow> windows) { return SavedColumn{SavedColumn::Tabs{std::move(windows)}}; };
  const LumvikState state = one_row({
      // A stack of three of which only the middle window is left, then one with two left.
      stack({cell(saved(90)), cell(saved(1)), cell(saved(91))}),
      stack({cell(saved(2)), cell(saved(92)), cell(saved(3))}),
      // Tabbed display survives only with a shown record equal in every field that matched.
      stack({cell(saved(4)), cell(saved(5))}, saved(5)),
      stack({cell(nan_shown), cell(saved(7))}, nan_shown),
      stack({cell(saved(8)), cell(saved(9))}, other_ratio),
      // A saved tab pair of which one is left.
      tabs({saved(93), saved(94)}),
  });
  EXPECT_THAT(w.text(w.plan(state)), ElementsAre("10/0: 1 K2|3 K4|5>5 K6|7 K8|9"));

  RestoreWorld again;
  const ecs::Entity app = again.application_of(40, std::string(kEditor));
  again.window(app, 1, 40);
  for (bool from_setup : {false, true}) {
    EXPECT_THAT(again.text(again.plan(one_row({tabs({saved(1), saved(95)})}), from_setup)),
                ElementsAre("10/0: 1"))
        << from_setup;
  }
}

TEST_F(Matching, AMatchBringsItsLiveTabGroup) {
  // A matches exactly and is the first tab of the live group A, B, C: the column comes back as
  // that group; B, later named by its own record, is already placed and gives no column.
  for (WindowId id = 1; id <= 4; ++id) w.window(editor, id, 40);
  w.add_strip(display, 10, 0, {Column::tabs({w.by_id[1], w.by_id[2], w.by_id[3]}), Column::single(w.by_id[4])}, true);
  const LumvikState state = one_row({RestoreWorld::single(saved(1)), RestoreWorld::single(saved(4)),
                                     RestoreWorld::single(saved(2))});
  const RestorePlan plan = w.plan(state);
  EXPECT_THAT(w.text(plan), ElementsAre("10/0: T1,2,3 4"));
  EXPECT_EQ(plan.claimed.size(), 4u);
  EXPECT_FALSE(plan.group_claimed.contains(w.by_id[2]));
  EXPECT_TRUE(plan.group_claimed.contains(w.by_id[3]));
  EXPECT_EQ(plan.missing + plan.ambiguous, 0u);

  // A saved fullscreen window that now sits in a live tab group comes back as the group.
  const LumvikState fullscreen = one_row({SavedColumn{SavedColumn::Fullscreen{saved(2)}}});
  EXPECT_THAT(w.text(w.plan(fullscreen)), ElementsAre("10/0: T1,2,3"));
}

TEST_F(Matching, TheShownRowOfAStackIsChosenNearTheSavedOne) {
  // Rows 0, 2 and 5 saved, only 0 and 2 get windows back: the saved active row 3 shows row 2,
  // the saved 1 shows row 0 (a tie goes to the smaller), none shows the smallest.
  w.window(editor, 1, 40);
  w.window(editor, 2, 40);
  for (auto [active, shown] : std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>>{
           {3, 2}, {1, 0}, {std::nullopt, 0}, {9, 2}}) {
    const LumvikState state = RestoreWorld::state_of({RestoreWorld::workspace(
        10,
        {RestoreWorld::row(0, {RestoreWorld::single(saved(1))}), RestoreWorld::row(2, {RestoreWorld::single(saved(2))}),
         RestoreWorld::row(5, {RestoreWorld::single(saved(90))}), RestoreWorld::row(6, {})},
        std::nullopt, active)});
    const RestorePlan plan = w.plan(state);
    EXPECT_THAT(w.text(plan), ElementsAre("10/0: 1", "10/2: 2"));
    EXPECT_EQ(plan.active_rows, (std::map<std::uint64_t, std::uint32_t>{{10, shown}}));
  }
}

}  // namespace restore_match_test
}  // namespace
