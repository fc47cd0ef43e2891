// A restarted daemon puts the windows back as they were: the same columns and stacks in the
// same rows, the same row shown; a window of an application relaunched during the grace
// period joins its saved row, one relaunched later is placed as a new window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ecs/ecs.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/restore.h"
#include "tests/support/harness.h"
#include "tests/support/scenario_windows.h"

namespace {
namespace session_restore_test {

using namespace lumvik;
using lumvik::test::Harness;
namespace sim = sys::sim;

const std::string kDesktop = lumvik::test::editor_and_mail_desktop();

constexpr std::string_view kConfig = "[options]\n[restore]\nstartup_grace_ms = 5000\n";

std::string title_of(Harness& h, ecs::Entity window) {
  const Window* w = h.world().get<Window>(window);
  if (w == nullptr) return "?";
  auto state = sim::window(static_cast<sys::CGWindowID>(w->api->id()));
  return state ? state->title : "?";
}

// A row as "A (B C) [D E]": a stack in parentheses, a tab group in brackets; "shown" or
// "parked" after it.
std::string row_text(Harness& h, ecs::Entity entity, const LayoutStrip& strip) {
  std::string out;
  for (const Column& column : strip.columns) {
    std::string text;
    const bool stack = column.is_stack();
    const bool tabs = column.is_tabs();
    for (ecs::Entity window : column.windows()) text += (text.empty() ? "" : " ") + title_of(h, window);
    out += (out.empty() ? "" : " ") + (stack ? "(" + text + ")" : tabs ? "[" + text + "]" : text);
  }
  const bool parked = h.world().has<PreviousStripPosition>(entity);
  const bool shown = h.world().has<ActiveWorkspaceMarker>(entity) && !parked;
  return out + (shown ? " shown" : parked ? " parked" : "");
}

// Every row of the display's first Space, by virtual index.
std::map<std::uint32_t, std::string> rows(Harness& h) {
  const std::uint64_t space = sim::displays()[0].spaces[0];
  std::map<std::uint32_t, std::string> out;
  for (auto [entity, strip] : h.world().query<ecs::Entity, const LayoutStrip&>()) {
    if (strip.id == space) out[strip.virtual_index] = row_text(h, entity, strip);
  }
  return out;
}

using Rows = std::map<std::uint32_t, std::string>;

// Row 0 holds A and the stack of B and C, row 1 holds M and is shown.
Harness arranged() {
  auto h = Harness::start({.desktop = kDesktop, .config = std::string(kConfig)});
  h.settle();
  h.focus_window("M");
  h.settle();
  h.command("window virtualmove south");
  h.settle();
  h.command("window virtual north");
  h.settle();
  h.focus_window("C");
  h.settle();
  h.command("window stack");
  h.settle();
  h.command("window virtual south");
  h.settle();
  EXPECT_EQ(rows(h), (Rows{{0, "A (B C) parked"}, {1, "M shown"}}));
  return h;
}

// Mail starts again with a window titled like M (a new process, a new window number).
void relaunch_mail(Harness& h) {
  sim::AppSpec mail;
  mail.name = "Mail";
  mail.bundle_id = "com.example.mail";
  mail.windows = {sim::standard_window("M", {{400, 100}, {500, 600}})};
  h.launch(std::move(mail));
  h.frame();
  h.advance(ecs::Duration::seconds(2));  // the fresh application is polled for its windows
  h.settle();
}

// Frames until the restarted daemon has applied the saved session.
void until_restored(Harness& h) {
  ASSERT_TRUE(h.run_until([&] { return h.world().has_resource<SessionRestore>(); }, ecs::Duration::seconds(10)));
}

TEST(SessionRestore, ARestartPutsTheWindowsBackInTheirRows) {
  auto h = arranged();
  h.restart();
  h.settle();
  EXPECT_EQ(rows(h), (Rows{{0, "A (B C) parked"}, {1, "M shown"}}));
  EXPECT_TRUE(h.log().contains(logging::Level::info, "lumvik::ecs::restore",
                               "Session restore applied: matched=4, strips=2, missing=0, ambiguous=0"));
}

TEST(SessionRestore, MailRelaunchedDuringTheGracePeriodGetsItsRowBack) {
  auto h = arranged();
  h.stop();
  h.quit("Mail");
  h.restart();
  until_restored(h);
  // Without M, only row 0 came back, shown.
  EXPECT_EQ(rows(h), (Rows{{0, "A (B C) shown"}}));
  relaunch_mail(h);
  ASSERT_TRUE(h.world().has_resource<SessionRestore>());
  EXPECT_EQ(rows(h), (Rows{{0, "A (B C) parked"}, {1, "M shown"}}));
}

TEST(SessionRestore, MailRelaunchedAfterTheGracePeriodIsANewWindow) {
  auto h = arranged();
  h.stop();
  h.quit("Mail");
  h.restart();
  until_restored(h);
  h.advance(ecs::Duration::seconds(6));
  ASSERT_FALSE(h.world().has_resource<SessionRestore>());
  relaunch_mail(h);
  // Placed as any new window: into the shown row, next to the focused column.
  const Rows after = rows(h);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_THAT(after.at(0), testing::AllOf(testing::HasSubstr("(B C)"), testing::HasSubstr("M"),
                                           testing::EndsWith("shown")));
}

}  // namespace session_restore_test
}  // namespace
