// Quit, restart, the menu-bar visibility and the state report.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/menubar/preference.h"
#include "sys/sim/control.h"
#include "tests/src/commands/command_world.h"

namespace {
namespace daemon_commands_test {

using namespace lumvik;
using command_world::CommandWorld;
using ::testing::ElementsAre;

// Tests send commands into a CommandWorld, advance it with frame(), and then look at what the
// handlers left behind. Quit is read from the exit count of the fake window manager, restart from
// the simulator's list of started programs, the menu-bar choice from its resource, and the state
// report from captured log records. Handling happens inside frame(), so a check made before it
// would see only the queue. The log checks filter on the target below, which keeps records of
// other targets out of the counts.
constexpr std::string_view kTarget = "lumvik::commands";

TEST(Quit, TwoInOneFrameSendExitOncePerFrame) {
  CommandWorld w;
  w.send(Command{Command::Quit{}});
  w.send(Command{Command::Quit{}});
  w.frame();
  EXPECT_EQ(w.wm->exits, 1);
  w.frame();
  EXPECT_EQ(w.wm->exits, 2) << "the second waits for the next frame";
}

// Commands wait in the inbox for their handlers, one per handler and frame; commands that
// other parts of the daemon answer are not kept.
TEST(CommandInbox, KeepsWhatWaitsForAHandlerOfItsOwn) {
  // Four commands go in and two are left after one frame: the equalize and the second quit. The
  // first quit has been handled, and the overview is not kept because its answer comes from
  // elsewhere.
  CommandWorld w;
  w.send(Command{Command::Overview{}});
  w.command(Operation{Operation::Equalize{}});  // no focused window, no active strip: it waits
  w.send(Command{Command::Quit{}});
  w.send(Command{Command::Quit{}});
  w.frame();
  EXPECT_EQ(w.wm->exits, 1);
  EXPECT_EQ(w.world().resource<commands::CommandInbox>().size(), 2u);
  // The second quit needs one frame only. The further frames show that the equalize is neither
  // dropped with time nor blocks the quit queued behind it.
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.wm->exits, 2);
  EXPECT_EQ(w.world().resource<commands::CommandInbox>().size(), 1u) << "the equalize still waits";
}

// The simulator's state is shared by the whole process, so it is reset for each test. The
// constructor body runs after w and log are built, which means the reset also covers anything that
// building the world did to the simulator.
class Restart : public ::testing::Test {
 protected:
  Restart() { sys::sim::reset(); }
  void restart() {
    w.send(Command{Command::Restart{}});
    w.frame();
  }
  CommandWorld w;
  logging::Capture log;
};

TEST_F(Restart, SpawnsTheProgramDetachedWithNullStreams) {
  // An empty script lets the start succeed. No executable path is set here, so the test relies on
  // the one the simulator reports after a reset, and the script has to name that same path.
  sys::sim::script_command("/usr/local/bin/lumvik", {});
  restart();
  const auto runs = sys::sim::commands_run();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].program, "/usr/local/bin/lumvik");
  EXPECT_THAT(runs[0].arguments, ElementsAre("restart"));
  // The simulator describes the spawn options as text. Both words matter: the output is thrown
  // away and the child is detached from the daemon that starts it.
  EXPECT_EQ(runs[0].output, "discard detached");
  EXPECT_TRUE(log.records(logging::Level::error, kTarget).empty());
}

TEST_F(Restart, WithoutItsOwnPathNothingIsSpawned) {
  // Two ways to have no usable path: one that is too long, since 4096 characters and the
  // terminating zero need 4097 bytes, and none at all. Both must end in the same message.
  for (const std::optional<std::string>& path : {std::optional(std::string(4096, 'x')), std::optional<std::string>()}) {
    // Without this the second round could pass on the error logged by the first.
    log.clear();
    sys::sim::set_executable_path(path);
    restart();
    EXPECT_TRUE(sys::sim::commands_run().empty());
    EXPECT_TRUE(log.contains(logging::Level::error, kTarget,
                             "failed to restart service: Cannot find current executable path."));
  }
  // 4095 bytes and the terminating zero fit the buffer.
  const std::string longest = "/" + std::string(4094, 'x');
  sys::sim::set_executable_path(longest);
  sys::sim::script_command(longest, {});
  restart();
  // One run in total: the two rounds without a path added none, and the path of 4095 characters
  // was passed on uncut, as the script is registered under its full length.
  EXPECT_EQ(sys::sim::commands_run().size(), 1U);
}

TEST_F(Restart, AFailedSpawnIsLoggedWithTheSystemsError) {
  sys::sim::CommandScript fails;
  // The handler's own prefix is followed by the system's text for the error number, so ENOENT must
  // appear in the log as "No such file or directory".
  fails.start_error = ENOENT;
  sys::sim::script_command("/usr/local/bin/lumvik", fails);
  restart();
  EXPECT_TRUE(log.contains(logging::Level::error, kTarget, "failed to restart service: No such file or directory"));
}

// The menu-bar handler with a count of the resource's changes.
struct MenuWorld {
  // A resource of its own, so that the system in PostUpdate can count and the test can read and
  // reset the number from outside.
  struct Changes {
    int count = 0;
  };
  // The handler runs in PreUpdate and the counter in PostUpdate, so a change is counted in the
  // frame that made it.
  explicit MenuWorld(MenuBarVisibility stored) {
    w.app.insert_resource(stored);
    w.app.init_resource<Changes>();
    w.app.add_systems(ecs::PreUpdate, ecs::Configs(ecs::sys<menu_bar_visibility_handler>));
    w.app.add_systems(ecs::PostUpdate,
                      ecs::Configs([](ecs::Res<MenuBarVisibility> visibility, ecs::ResMut<Changes> changes) {
                        // The flag tells whether the resource changed since this system last ran.
                        // It therefore counts frames with a change, not single writes.
                        if (visibility.is_changed()) ++changes->count;
                      }));
    // Inserting the resource counts as a change too. One frame lets the counter see it, and the
    // reset to zero then leaves only changes caused by the test's commands.
    w.frame();
    w.world().resource_mut<Changes>().count = 0;
  }
  const MenuBarVisibility& visibility() { return w.world().resource<MenuBarVisibility>(); }
  int changes() { return w.world().resource<Changes>().count; }
  CommandWorld w;
};

// Unlike quit, both menu-bar commands are used up in one frame. Hide and then show ends as shown,
// with one changed frame.
TEST(MenuBarVisibility, TheLastCommandOfAFrameWinsAndASavedEqualChoiceIsLeftAlone) {
  MenuWorld hidden_then_shown(MenuBarVisibility{});
  hidden_then_shown.w.send(Command{Command::MenuBar{false}});
  hidden_then_shown.w.send(Command{Command::MenuBar{true}});
  hidden_then_shown.w.frame();
  EXPECT_EQ(hidden_then_shown.visibility(), (MenuBarVisibility{true, true}));
  EXPECT_EQ(hidden_then_shown.changes(), 1);

  // The stored value already agrees with the command, so the handler must not touch it. A rewrite
  // would give {true, true} as in the first case and raise the count to 1.
  MenuWorld saved(MenuBarVisibility{true, false});
  saved.w.send(Command{Command::MenuBar{true}});
  saved.w.frame();
  EXPECT_EQ(saved.visibility(), (MenuBarVisibility{true, false}));
  EXPECT_EQ(saved.changes(), 0);
}

// ---- the state report -----------------------------------------------------------------------

class PrintState : public ::testing::Test {
 protected:
  // The application is set before any window is made, so that the windows of these tests belong to
  // it and the report can print its bundle.
  PrintState() {
    auto application = fakes::FakeApplication::make(7, "com.example.editor");
    w.application = w.world().spawn(Application{std::move(application)});
  }
  ecs::Entity titled(WindowId id, IRect frame, std::string title) {
    const ecs::Entity entity = w.window(id, frame);
    w.fake(entity).frame = frame;
    w.fake(entity).title = std::move(title);
    return entity;
  }
  // Returns the info messages of one frame in the order they were logged. Clearing first drops
  // older records, but a report command already queued is still ahead of the one sent here.
  std::vector<std::string> report() {
    log.clear();
    w.send(Command{Command::PrintState{}});
    w.frame();
    std::vector<std::string> out;
    for (const logging::Record& record : log.records(logging::Level::info, kTarget)) out.push_back(record.message);
    return out;
  }
  // Builds the expected text for one window, with a leading tab and no newline at the end. The
  // extra text follows the size directly and must bring its own comma: f1 with ", focused" gives
  // "0:25, 960x1055, focused, bundle: ...".
  static std::string line(WindowId id, ecs::Entity entity, IRect frame, std::string_view extra, std::string_view title,
                          std::string_view bundle = "com.example.editor") {
    return fmt::format("\tid: {}, {}, {}:{}, {}x{}{}, bundle: {}, role: AXWindow, subrole: AXStandardWindow, title: '{}'",
                       id, entity, frame.min.x, frame.min.y, frame.width(), frame.height(), extra, bundle, title);
  }

  CommandWorld w;
  logging::Capture log;
};

TEST_F(PrintState, EachStripWithItsColumnsAndWindowsThenTheRest) {
  const ecs::Entity display = w.main_display();
  const IRect f1 = IRect::from_origin_size({0, 25}, 960, 1055);
  const IRect f2 = IRect::from_origin_size({960, 25}, 960, 500);
  const IRect f3 = IRect::from_origin_size({960, 525}, 960, 555);
  const ecs::Entity w1 = titled(42, f1, "Inbox");
  const ecs::Entity w2 = titled(43, f2, "Drafts");
  const ecs::Entity w3 = titled(44, f3, "Sent");
  const ecs::Entity w4 = titled(45, f3, "Spam");
  const ecs::Entity floating = titled(50, IRect::from_origin_size({100, 100}, 300, 200), "Note");
  w.world().insert(floating, Unmanaged::Floating);
  // The nested layout checks that windows are listed in strip order, with the members of the tab
  // group after the stack row above them. The floating window is in no strip and so belongs under
  // "Remaining".
  const ecs::Entity strip = w.strip(display, 5,
                                    {Column::single(w1), Column::stack({StackCell::window(w2),
                                                                        StackCell::tab_group({w3, w4})})});
  // A second strip on the same Space, neither active nor selected. Its header must lose both
  // words, while the "active" after the display stays, because that one speaks of the display.
  const ecs::Entity empty = w.strip(display, 5, {}, false);
  w.world().remove<SelectedVirtualMarker>(empty);
  w.focus(w1);
  // The thread line depends on this resource. The other tests insert no pool and expect no such
  // line.
  w.world().insert_resource(ecs::ComputeTaskPool(2));

  const auto lines = report();
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[0],
            fmt::format("Display 1, active, workspace id 5 ({}), active, selected: [Single({}), Stack([Single({}), "
                        "Tabs([{}, {}])])]:\n{}\n{}\n{}\n{}",
                        strip, w1, w2, w3, w4, line(42, w1, f1, ", focused", "Inbox"), line(43, w2, f2, "", "Drafts"),
                        line(44, w3, f3, "", "Sent"), line(45, w4, f3, "", "Spam")));
  EXPECT_EQ(lines[1], fmt::format("Display 1, active, workspace id 5 ({}): []:\n", empty));
  EXPECT_EQ(lines[2], "Remaining:\n" + line(50, floating, IRect::from_origin_size({100, 100}, 300, 200),
                                            ", Floating", "Note"));
  EXPECT_EQ(lines[3], "Running with 2 threads");
}

TEST_F(PrintState, WithoutDisplaysOnlyTheRestAndFullscreenTitlesAndMissingTextsAreWritten) {
  EXPECT_THAT(report(), ElementsAre("Remaining:\n"));

  const ecs::Entity display = w.main_display();
  const IRect frame = IRect::from_origin_size({0, 0}, 1920, 1080);
  // 100 two-byte characters: 70 of them, never half of one.
  const ecs::Entity full = titled(7, frame, [] {
    std::string title;
    for (int i = 0; i < 100; ++i) title += "é";
    return title;
  }());
  // A role or subrole that cannot be read is written as empty text. The window keeps its line and
  // the other fields.
  w.fake(full).role = std::unexpected(Error::invalid_window());
  w.fake(full).subrole = std::unexpected(Error::invalid_window());
  const ecs::Entity strip = w.strip(display, 9, {Column::fullscreen(full)}, false);
  std::string seventy;
  // The title has 200 bytes and the expected text 140, so the limit of 70 counts characters. A cut
  // at 70 bytes would leave 35 of them.
  for (int i = 0; i < 70; ++i) seventy += "é";
  EXPECT_THAT(report(), ElementsAre(fmt::format("Display 1, active, workspace id 9 ({}), selected: [Fullscren({})]:\n"
                                                "\tid: 7, {}, 0:0, 1920x1080, bundle: com.example.editor, role: , "
                                                "subrole: , title: '{}'",
                                                strip, full, full, seventy),
                                    "Remaining:\n"));
}

// With no display and no pool a report is a single record, so counting records counts reports. The
// command sent first is answered inside report(), and the one report() sends itself waits for the
// next frame.
TEST_F(PrintState, TwoReportsInOneFrameComeOneAFrame) {
  w.send(Command{Command::PrintState{}});
  EXPECT_EQ(report().size(), 1U);
  log.clear();
  w.frame();
  EXPECT_EQ(log.records(logging::Level::info, kTarget).size(), 1U);
}

}  // namespace daemon_commands_test
}  // namespace
