// The daemon's whole schedule as the assembled app holds it: every system's stage, sets and
// conditions, the orders between them, and what runs in which frame, read from the runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ecs/app.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/resize_anchor.h"
#include "src/ecs/resources.h"
#include "src/ecs/timeout.h"
#include "src/manager/display.h"
#include "src/overview/phase.h"
#include "tests/support/harness.h"

namespace {
namespace schedule_tables_test {

using namespace lumvik;
using lumvik::test::Harness;
using lumvik::test::HarnessOptions;

// "lumvik::ecs::focus::x" reads "x", "resource_absent<lumvik::Initializing>" reads
// "resource_absent<Initializing>", a timer's period "on_timer(0.2s)".
std::string unqualified(const std::string& name) {
  // Matches a whole run of qualifiers at once. The replacement is global, so names inside template
  // arguments and joined conditions are shortened too.
  static const std::regex kQualifier(R"((?:\{anonymous\}::|\b[A-Za-z_][A-Za-z_0-9]*::)+)");
  // The lazy group leaves the zeros to the part that is dropped: "0.200000s" becomes "0.2s", while
  // "1.000000s" becomes "1.s" and needs the next pattern to read "1s". The two replacements
  // therefore have to run in this order.
  static const std::regex kTrailingZeros(R"((\d+)\.(\d*?)0+s)");
  static const std::regex kBarePoint(R"((\d+)\.s)");
  std::string out = std::regex_replace(name, kQualifier, "");
  out = std::regex_replace(out, kTrailingZeros, "$1.$2s");
  return std::regex_replace(out, kBarePoint, "$1s");
}

// One system as a row: "stage | sets | group conditions | own conditions".
struct Placement {
  // For the row "Update | Events | not_swiping | " this holds "Update", sets "Events", group
  // "not_swiping", and own stays empty. Conditions within one column are joined by " & ".
  std::string stage;
  std::string sets;
  std::string group;
  std::string own;
  std::size_t position = 0;  // in the stage's run order
};

// Every system as the stages were built in the first frame, by short name.
std::map<std::string, Placement> placements(const ecs::ScheduleTrace& trace) {
  // Keyed by short name, so a second system with the same short name would overwrite the first.
  // The fixture keeps a separate list of names to notice that.
  std::map<std::string, Placement> out;
  std::map<std::string, std::size_t> positions;
  for (const ecs::TraceEntry& entry : trace.entries()) {
    // Build entries carry the stage's name with " build" appended; the others report runs, skips
    // and observers and say nothing about placement. The 6 below is the length of that suffix.
    if (!entry.stage.ends_with(" build")) continue;
    const std::string stage = entry.stage.substr(0, entry.stage.size() - 6);
    const std::string detail = unqualified(entry.detail);
    // The detail reads "sets | group | own", and empty columns keep their separators. In "Events |
    // | x" the first separator is at 6 and the search resumes at 9, where the second one starts.
    // The group then has length 9 - 6 - 3 = 0, and own starts at 12.
    const std::size_t first = detail.find(" | ");
    const std::size_t second = detail.find(" | ", first + 3);
    // The counter starts at zero for each new stage and grows by one per build entry, so positions
    // compare only within one stage.
    out[unqualified(entry.system)] = Placement{stage, detail.substr(0, first), detail.substr(first + 3, second - first - 3),
                                               detail.substr(second + 3), positions[stage]++};
  }
  return out;
}

// The systems whose conditions held in one frame (they ran, or their parameters were
// missing), and the observers that ran, by their short names.
std::vector<std::string> passed(const ecs::ScheduleTrace& trace, std::uint64_t frame, std::string_view stage) {
  // Keeps trace order and repeats: an observer that ran twice is listed twice, which the window
  // observer test relies on. The stage is compared whole, so "observer" selects observers and
  // never a build entry.
  std::vector<std::string> out;
  for (const ecs::TraceEntry& entry : trace.entries()) {
    if (entry.frame == frame && entry.stage == stage && entry.outcome != ecs::TraceOutcome::SkippedByCondition) {
      out.push_back(unqualified(entry.system));
    }
  }
  return out;
}

// Looks across the stages, so callers need just the short name. Build entries are left out because
// they carry a frame number too: in the frame that builds the schedule they would make a skipped
// system look as if it had run.
bool passed_in(const ecs::ScheduleTrace& trace, std::uint64_t frame, std::string_view system) {
  for (const ecs::TraceEntry& entry : trace.entries()) {
    if (entry.frame == frame && !entry.stage.ends_with(" build") && unqualified(entry.system) == system &&
        entry.outcome != ecs::TraceOutcome::SkippedByCondition) {
      return true;
    }
  }
  return false;
}

// A started daemon, settled, with the trace on from here.
Harness traced(const HarnessOptions& options = {}) {
  // The order matters: the daemon settles first, leftover events are taken out, and the trace is
  // emptied before it is switched on. Entries then start with the caller's own actions, and the
  // build entries of the first frame are not among them.
  auto h = Harness::start(options);
  h.settle();
  h.take_events();
  h.world().trace().clear();
  h.world().trace().enable();
  return h;
}

// The number belongs to the frame run last. Work done directly on the world between frames is
// traced under the same number, so tests can insert a component and read the observers without
// running a frame.
std::uint64_t last_frame(Harness& h) { return h.world().trace().frame(); }

// Systems as rows "stage | sets | group conditions | own conditions".
using Table = std::vector<std::pair<std::string, std::string>>;

// Checks in one direction: each row must match, but a scheduled system that has no row goes
// unnoticed. A missing system is reported and skipped, so the remaining rows are still compared.
void expect_table(const std::map<std::string, Placement>& placed, const Table& table) {
  for (const auto& [system, expected] : table) {
    const auto it = placed.find(system);
    if (it == placed.end()) {
      ADD_FAILURE() << system << " is not scheduled";
      continue;
    }
    const Placement& p = it->second;
    // Joins the columns with the same separators the expected text uses, so an empty column shows
    // as two adjacent spaces: a start-up system without sets or conditions reads "Startup |  |  |
    // ".
    EXPECT_EQ(p.stage + " | " + p.sets + " | " + p.group + " | " + p.own, expected) << system;
  }
}

// `first` runs before `then` in their stage.
void expect_before(const std::map<std::string, Placement>& placed, const std::string& first, const std::string& then) {
  // These guard the lookups with at(), which throw on an unknown name. A failed ASSERT leaves just
  // this helper, so the calling test goes on with its other checks.
  ASSERT_TRUE(placed.contains(first)) << first;
  ASSERT_TRUE(placed.contains(then)) << then;
  // The positions below mean something only when both systems share a stage, since counting
  // restarts in each one.
  EXPECT_EQ(placed.at(first).stage, placed.at(then).stage) << first << " / " << then;
  EXPECT_LT(placed.at(first).position, placed.at(then).position) << first << " before " << then;
}

// Compares neighbours, and the rest of the order follows from them. A chain of fewer than two
// names checks nothing.
void expect_chain(const std::map<std::string, Placement>& placed, const std::vector<std::string>& chain) {
  for (std::size_t i = 1; i < chain.size(); ++i) expect_before(placed, chain[i - 1], chain[i]);
}

// One daemon runs one traced frame for the whole suite, and the tests then read the resulting
// tables without changing them. The harness is gone once the set-up returns, so what the tests
// need is copied into the two static containers.
class ScheduleTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto h = Harness::start();
    // Has to come before the frame, because the stages are built during the first one and the
    // build entries would otherwise not be recorded.
    h.world().trace().enable();
    h.frame();
    placed_ = new std::map<std::string, Placement>(placements(h.world().trace()));
    // Collected apart from the map and with repeats kept, so that a system scheduled twice can be
    // counted.
    std::vector<std::string> names;
    for (const ecs::TraceEntry& entry : h.world().trace().entries()) {
      if (entry.stage.ends_with(" build")) names.push_back(unqualified(entry.system));
    }
    all_names_ = new std::vector<std::string>(std::move(names));
  }
  // The suite owns both containers: they are allocated in the set-up and released here, after its
  // last test.
  static void TearDownTestSuite() {
    delete placed_;
    delete all_names_;
  }
  // Dereferences without a check, so it may be called only between the suite's set-up and
  // tear-down.
  static const std::map<std::string, Placement>& placed() { return *placed_; }

  static std::map<std::string, Placement>* placed_;
  static std::vector<std::string>* all_names_;
};
std::map<std::string, Placement>* ScheduleTables::placed_ = nullptr;
std::vector<std::string>* ScheduleTables::all_names_ = nullptr;

// Rows are compared as text, so a condition added, dropped or reordered changes the row and fails
// the test. The order between systems is not part of a row; the chains after the table check it.
TEST_F(ScheduleTables, TheCoreSchedule) {
  // Spelled the way unqualified() leaves it, without the namespace, and spliced into the rows that
  // wait for the start-up to end.
  const std::string not_init = "resource_absent<Initializing>";
  expect_table(placed(),
               {
                   {"spawn_initial_strip", "Startup |  |  | "},
                   {"gather_existing_processes", "Startup |  |  | "},
                   {"spawn_default_workspaces", "Startup |  |  | "},
                   {"pump_events", "First | Pump |  | no_exit_requested"},
                   {"route_events", "PreUpdate | Demux |  | "},
                   {"window_creation_event", "PreUpdate | Dispatch |  | "},
                   {"window_resized_update_frame", "Update | Events | not_swiping | "},
                   {"window_moved_update_frame", "Update | Events | not_swiping | "},
                   {"user_height_drag", "Update | Events | not_swiping | "},
                   {"resolve_deferred_destroys", "Update | Events |  | " + not_init + " & on_timer(1s)"},
                   {"drop_unordered_windows", "Update | Events |  | " + not_init + " & on_timer(5s)"},
                   {"fold_stray_native_tabs", "Update | Events |  | native_tabs_enabled & " + not_init +
                                                  " & resource_absent<SessionRestore> & display_retry_idle & "
                                                  "on_timer(1s)"},
                   {"discover_focused_window", "Update | Events |  | "},
                   {"retry_front_switch", "Update | Events |  | any_with_component<RetryFrontSwitch>"},
                   {"mark_observers_ready", "Update | Spawn |  | on_timer(1s)"},
                   {"retry_window_recovery", "Update | Spawn |  | " + not_init + " & on_timer(1s)"},
                   {"create_fresh_applications", "Update | Spawn |  | on_timer(0.2s)"},
                   {"spawn_polled_windows", "Update | Spawn |  | on_timer(0.2s)"},
                   {"add_existing_process", "Update | Spawn | resource_exists<Initializing> | "},
                   {"add_existing_application", "Update | Spawn | resource_exists<Initializing> | "},
                   {"apply_window_defaults", "Update | Spawn |  | "},
                   {"detect_tabbed_windows", "Update | Spawn |  | native_tabs_enabled"},
                   {"apply_window_positions", "Update | Spawn |  | "},
                   {"finish_setup", "Update | Spawn |  | resource_exists<Initializing> & no_exit_requested"},
                   {"clear_timeouts", "Update | Housekeeping |  | "},
                   {"expire_component_timers", "Update | Housekeeping |  | "},
                   {"poll_low_power_mode", "Update | Housekeeping |  | resource_exists<LowPowerMode> & on_timer(60s)"},
                   {"end_restore_grace_period", "Update | Housekeeping |  | "},
                   {"save_state_periodically",
                    "Update | Housekeeping |  | resource_exists<StateFile> & " + not_init + " & on_timer(300s)"},
                   {"save_state_on_exit",
                    "Update | Housekeeping |  | resource_exists<StateFile> & " + not_init + " & on_message<AppExit>"},
                   {"save_script_state_periodically", "Update | Housekeeping |  | on_timer(300s)"},
                   {"save_script_state_on_exit", "Update | Housekeeping |  | on_message<AppExit>"},
                   {"animate_entities", "PostUpdate | Animate |  | "},
                   {"commit_window_position", "PostUpdate | Animate |  | " + not_init},
                   {"verify_window_position", "PostUpdate | Animate |  | " + not_init},
                   {"animate_resize_entities", "PostUpdate | Animate |  | "},
                   {"commit_window_size", "PostUpdate | Animate |  | " + not_init},
                   {"run_deferred_ui_restore", "PostUpdate | Animate |  | uptime_registry_sweep"},
                   {"rebuild_focus_overlays", "PostUpdate | Ui |  | focus_overlay_changed"},
                   {"show_flash_messages", "PostUpdate | Ui |  | "},
                   {"refresh_menu_bar", "PostUpdate | Ui |  | menu_bar_stale"},
                   {"update_tab_indicators", "PostUpdate | Ui |  | tab_indicators_changed"},
                   {"exit_cleanup", "Last |  |  | on_message<AppExit>"},
               });
  expect_chain(placed(), {"spawn_initial_strip", "gather_existing_processes", "spawn_default_workspaces"});
  expect_chain(placed(), {"window_resized_update_frame", "window_moved_update_frame", "user_height_drag"});
  expect_chain(placed(), {"add_existing_process", "add_existing_application", "apply_window_defaults",
                          "detect_tabbed_windows", "apply_window_positions", "finish_setup"});
  // Kept out of the chain above because the polled windows are tied to this one step: the defaults
  // are applied after such windows are spawned, with no claim about the two add_existing systems.
  expect_before(placed(), "spawn_polled_windows", "apply_window_defaults");
  expect_chain(placed(), {"animate_entities", "commit_window_position", "verify_window_position",
                          "animate_resize_entities", "commit_window_size", "run_deferred_ui_restore"});
  expect_before(placed(), "rebuild_focus_overlays", "show_flash_messages");
  // The sets in their order, whoever added the systems.
  expect_chain(placed(), {"route_events", "window_creation_event"});
  // One system stands for each set of Update here: Input, Events, Spawn, Focus, Workspace, Layout,
  // Housekeeping. A set moved out of this sequence breaks one of the pairs.
  expect_chain(placed(), {"swipe_gesture", "window_resized_update_frame", "mark_observers_ready",
                          "window_focused_trigger", "show_active_workspace", "layout_sizes_changed", "clear_timeouts"});
  // The same for PostUpdate: Animate, then Ui, then Bookkeeping.
  expect_chain(placed(), {"commit_window_size", "refresh_menu_bar", "recover_lost_focus"});
}

TEST_F(ScheduleTables, TheCommandHandlers) {
  // Handlers with a run condition, or outside the Dispatch set, are written out; the long list
  // below shares a single row text and is appended to this table.
  Table table = {
      {"menu_bar_visibility_handler", "PreUpdate | Dispatch |  | on_message<Event>"},
      {"layout_ops_system", "PreUpdate | Dispatch |  | on_message<Event>"},
      {"reset_resize_anchor", "PreUpdate |  |  | or_eager(on_message<Event>, on_message<InputEvent>)"},
      {"save_menu_bar_preference", "PostUpdate | Bookkeeping |  | resource_exists_and_changed<MenuBarVisibility>"},
      {"broadcast_state_system", "PostUpdate | Bookkeeping |  | has_state_subscribers"},
  };
  // These have neither group nor own conditions, so the schedule calls them in each frame and
  // whether there is work is left to the handler.
  const std::vector<std::string> unconditioned = {
      "state_subscribe_system",     "state_query_system",           "script_state_request_system",
      "command_quit_handler",       "command_restart_handler",      "print_internal_state_handler",
      "mouse_to_next_display",      "resize_window_handler",        "resize_window_vertical_handler",
      "center_window_handler",      "full_width_handler",           "move_window_to_display_handler",
      "equalize_handler",           "balance_handler",              "toggle_managed_handler",
      "stack_windows_handler",      "focus_window_handler",         "focus_unmanaged_handler",
      "focus_managed_handler",      "raise_floating_handler",       "toggle_floating_layer_handler",
      "command_swap_focus",         "snap_window_handler",          "copy_window_rule",
      "toggle_tabbed_display_handler", "consume_windows_handler",   "expel_windows_handler",
      "arrange_strip_handler"};
  for (const std::string& handler : unconditioned) table.emplace_back(handler, "PreUpdate | Dispatch |  | ");
  expect_table(placed(), table);
  // The anchors are judged after every handler of the frame.
  for (const auto& [system, p] : placed()) {
    // Walks the real schedule and not the table above, so a handler added to Dispatch later is
    // covered without touching this test. reset_resize_anchor belongs to no set, which also keeps
    // it from being compared with itself.
    if (p.stage == "PreUpdate" && p.sets == "Dispatch") expect_before(placed(), system, "reset_resize_anchor");
  }
  // Both sit in Bookkeeping, so the order of the sets says nothing about them and the pair needs
  // its own check.
  expect_before(placed(), "workspace_destroyed_handler", "broadcast_state_system");
}

TEST_F(ScheduleTables, TheObserverRegistrationsSystems) {
  expect_table(placed(),
               {
                   {"refresh_window_padding",
                    "Update | Events |  | resource_changed<Config> & resource_absent<Initializing>"},
                   {"resolve_awaited_resize", "Update | Events |  | "},
                   {"front_switch_trigger", "Update | Events |  | "},
                   {"mission_control_trigger", "Update | Events |  | "},
                   {"process_lifecycle_trigger", "Update | Events |  | "},
                   {"application_visibility_trigger", "Update | Events |  | "},
                   {"retry_window_returns",
                    "Update | Events |  | any_with_component<AwaitingStrip> & resource_absent<Initializing>"},
                   {"window_destroyed_trigger", "Update | Events |  | "},
                   {"update_window_title", "Update | Events |  | "},
                   {"theme_change_trigger", "Update | Events |  | "},
                   {"verify_window_resize", "Update | Events |  | "},
                   {"config_reload_system", "Update | Events |  | "},
                   {"window_focused_trigger", "Update | Focus |  | "},
               });
  // Both are in Events. With the reload first, a Config it changes can be seen by the
  // resource_changed condition of the padding system later in the same frame.
  expect_before(placed(), "config_reload_system", "refresh_window_padding");
  expect_before(placed(), "verify_window_resize", "resolve_awaited_resize");
  // Both are in the Focus set, and they come from different tables here, so the order inside the
  // set is checked explicitly.
  expect_before(placed(), "window_focused_trigger", "fix_window_size_on_focus");
}

TEST_F(ScheduleTables, TheOverview) {
  // The empty second column is intended: the last two systems belong to no set, so no order of
  // sets applies to them.
  expect_table(placed(), {
                             {"overview_system", "PreUpdate | Dispatch |  | on_message<OverviewEvent>"},
                             {"release_quiet_scrub", "Update |  |  | overview_needs_upkeep"},
                             {"update_overview_captures", "Last |  |  | overview_layout_changed"},
                         });
}

TEST_F(ScheduleTables, TheMousePlugin) {
  // Ends inside the group column. A row may append further group conditions with " & " before it
  // closes the column with " | ", and whatever follows that is the system's own condition.
  const std::string input = "Update | Input | on_message<InputEvent>";
  // The first three rows carry the Mission Control and overview checks as group conditions, the
  // release handler needs input alone, and the warp has the overview check as its own. The run
  // test for the pointer systems shows the effect of these differences.
  expect_table(placed(), {
                             {"focus_window_under_mouse", input + " & mission_control_inactive & overview_closed | "},
                             {"mouse_modifier_resize", input + " & mission_control_inactive & overview_closed | "},
                             {"mouse_button_handler", input + " & mission_control_inactive & overview_closed | "},
                             {"mouse_up_reshuffle", input + " | "},
                             {"warp_mouse_horizontally", input + " | overview_closed"},
                             {"edge_scroll", "Update | Workspace | window_drag_active | "},
                             {"tiled_titlebar_drag", "Update | Workspace | window_drag_active | "},
                         });
  // Each of the three must precede the release handler and the warp. No order among the three
  // themselves is checked, which is why they are not written as one chain.
  for (const char* first : {"focus_window_under_mouse", "mouse_modifier_resize", "mouse_button_handler"}) {
    expect_chain(placed(), {first, "mouse_up_reshuffle", "warp_mouse_horizontally"});
  }
  expect_before(placed(), "edge_scroll", "tiled_titlebar_drag");
}

TEST_F(ScheduleTables, TheNativeDesktopsPlugin) {
  expect_table(placed(),
               {
                   {"sync_desktop_census",
                    "PreUpdate | Dispatch |  | or_eager(on_message<Event>, display_added_or_changed)"},
                   {"desktop_command_system", "PreUpdate | Dispatch |  | on_message<Event>"},
                   {"track_pending_desktop_ops", "Update | Events |  | pending_desktop_ops_exist"},
                   {"mark_sticky_windows", "Update | Events |  | "},
                   {"auto_join_pinned_windows",
                    "Update | Events |  | resource_changed<DesktopCensus> & native_desktops_enabled"},
                   {"apply_desktop_rules", "Update | Spawn |  | resource_absent<Initializing> & native_desktops_enabled"},
                   {"clear_sent_to_inactive_desktop",
                    "PostUpdate | Bookkeeping |  | any_with_component<SentToInactiveDesktop>"},
               });
  // The census is brought up to date before desktop commands are handled in the same frame.
  expect_before(placed(), "sync_desktop_census", "desktop_command_system");
  expect_before(placed(), "track_pending_desktop_ops", "auto_join_pinned_windows");
  // The handler on the right is listed with the workspace plugin. All the systems here are in
  // Events, so only an explicit order across the two plugins keeps them in front of it.
  for (const char* system : {"track_pending_desktop_ops", "mark_sticky_windows", "auto_join_pinned_windows"}) {
    expect_before(placed(), system, "workspace_change_handler");
  }
  // Extends the chain of the core schedule: the desktop rules fall after the tab detection and
  // before the window positions are applied.
  expect_chain(placed(), {"apply_window_defaults", "detect_tabbed_windows", "apply_desktop_rules",
                          "apply_window_positions"});
}

TEST_F(ScheduleTables, TheWorkspacePlugin) {
  // A complete row shared by two systems, so both must have the same conditions in the same order.
  // They are held back during the start-up and while a session restore is present.
  const std::string reaping =
      "Update | Events |  | reap_empty_workspaces_enabled & resource_absent<Initializing> & "
      "resource_absent<SessionRestore>";
  expect_table(placed(),
               {
                   {"switch_virtual_workspace_bind", "PreUpdate | Dispatch |  | "},
                   {"move_virtual_workspace_bind", "PreUpdate | Dispatch |  | "},
                   {"find_orphaned_workspaces", "PreUpdate | Dispatch |  | on_timer(1s)"},
                   {"deduplicate_virtual_indices", "Update | Events |  | "},
                   {"cleanup_space_virtual_workspaces", reaping},
                   {"reap_empty_virtual_workspaces", reaping},
                   {"workspace_change_handler", "Update | Events |  | "},
                   {"workspace_created_handler", "Update | Events |  | "},
                   {"apply_virtual_moves", "Update | Events |  | "},
                   {"detect_moved_windows",
                    "Update | Events |  | resource_absent<Initializing> & no_display_setup_restore_pending"},
                   {"show_active_workspace", "Update | Workspace |  | "},
                   {"workspace_destroyed_handler", "PostUpdate | Bookkeeping |  | any_with_component<LayoutStrip>"},
                   {"flash_virtual_workspace_label", "PostUpdate | Ui |  | workspace_marker_activated"},
               });
  // Both are in Dispatch, but the first belongs to the display events. Orphaned workspaces are
  // looked for after the displays have been reconciled in that frame.
  expect_before(placed(), "reconcile_displays", "find_orphaned_workspaces");
  expect_before(placed(), "flash_virtual_workspace_label", "show_flash_messages");
}

TEST_F(ScheduleTables, TheScrollPlugin) {
  // Used as the system's own condition, not a group one, so it comes after the empty third column.
  const std::string closed = "mission_control_and_overview_closed";
  expect_table(placed(),
               {
                   {"page_swipe_gesture", "PreUpdate | Demux |  | " + closed +
                                              " & paging_in_use & or_else(on_message<InputEvent>, page_gesture_pending)"},
                   {"vertical_swipe_gesture", "Update | Input |  | " + closed + " & on_message<InputEvent>"},
                   {"swipe_gesture", "Update | Input |  | " + closed + " & on_message<InputEvent>"},
                   {"update_scrolling_bounds", "Update | Input |  | "},
                   {"apply_inertia", "Update | Input |  | "},
                   {"apply_snap_force", "Update | Input |  | "},
                   {"scrolling_integrator", "Update | Input |  | "},
                   {"apply_scrolling_constraints", "Update | Input |  | "},
                   {"swiping_timeout", "Update | Input |  | "},
               });
  // Both share the Demux set, so the set alone would not put the routing of events ahead of the
  // page gesture.
  expect_before(placed(), "route_events", "page_swipe_gesture");
  // Starts at the gesture and ends at the timeout, with the constraints after the integrator. The
  // middle steps have no run conditions, so they also run in frames without input.
  expect_chain(placed(), {"swipe_gesture", "update_scrolling_bounds", "apply_inertia", "apply_snap_force",
                          "scrolling_integrator", "apply_scrolling_constraints", "swiping_timeout"});
}

TEST_F(ScheduleTables, TheFocusPlugin) {
  expect_table(placed(), {
                             {"detect_focus_rejection", "Update | Events |  | any_with_component<VerifyFocus>"},
                             {"tab_indicator_click_handler", "Update | Events |  | on_message<Event>"},
                             {"fix_window_size_on_focus", "Update | Focus |  | "},
                             {"autocenter_window_on_focus", "Update | Layout |  | "},
                             {"page_haptic_feedback", "PostUpdate | Ui |  | page_gesture_active"},
                             {"play_haptic_feedback", "PostUpdate | Ui |  | on_message<PageHapticRequest>"},
                             {"mouse_follows_focus", "PostUpdate | Ui |  | "},
                             {"clear_pending_focus_layout",
                              "PostUpdate | Bookkeeping |  | any_with_component<PendingFocusLayout>"},
                             {"recover_lost_focus", "PostUpdate | Bookkeeping |  | on_timer(1s)"},
                         });
  // The autocentre is placed between two systems of the layout chain, though its row lacks their
  // group condition. It can therefore run while that chain is still held back, which a run test
  // below confirms.
  expect_chain(placed(), {"layout_strip_changed", "autocenter_window_on_focus", "reshuffle_layout_strip"});
  expect_before(placed(), "page_haptic_feedback", "play_haptic_feedback");
}

TEST_F(ScheduleTables, TheLayoutPlugin) {
  const std::vector<std::string> chain = {"layout_sizes_changed",    "layout_strip_changed",   "reshuffle_layout_strip",
                                          "ensure_visible_in_strip", "position_layout_strips", "position_layout_windows"};
  Table table;
  for (const std::string& system : chain) {
    // The condition is the same in meaning as resource_absent<Initializing> but is registered in
    // another form, and the rows compare text. It stands in the group column since it covers the
    // whole chain.
    table.emplace_back(system, "Update | Layout | not(resource_exists<Initializing>) | ");
  }
  expect_table(placed(), table);
  expect_chain(placed(), chain);
}

TEST_F(ScheduleTables, TheDisplayEventsPlugin) {
  expect_table(placed(), {
                             {"display_change_handler", "PreUpdate | Dispatch |  | "},
                             {"reconcile_displays", "PreUpdate | Dispatch |  | "},
                         });
  // Both are in Dispatch and run without conditions, so this order holds in each frame.
  expect_before(placed(), "display_change_handler", "reconcile_displays");
}

TEST_F(ScheduleTables, TheDisplaySetupsPlugin) {
  // Closes the group column, so a system's own conditions can be appended directly; used alone, it
  // means there are none.
  const std::string group = "Update | Housekeeping | display_setups_enabled | ";
  expect_table(placed(), {
                             {"track_strip_changes", group},
                             {"capture_display_setup", group + "on_timer(0.5s) & resource_absent<Initializing> & "
                                                               "resource_absent<SessionRestore> & display_retry_idle"},
                         });
  // Strip changes are noted in each frame in which the group condition holds, before the
  // half-second capture gets its turn.
  expect_chain(placed(), {"track_strip_changes", "capture_display_setup"});
}

// Counts in the list with repeats, as the map of placements would fold two entries into one. Names
// are compared without namespaces, so two different systems with the same short name fail here as
// well, and the other tables depend on that uniqueness.
TEST_F(ScheduleTables, EverySystemIsScheduledOnce) {
  std::map<std::string, int> count;
  for (const std::string& name : *all_names_) ++count[name];
  for (const auto& [name, n] : count) EXPECT_EQ(n, 1) << name;
}

// ---- what runs when -------------------------------------------------------------------------

TEST(ScheduleRuns, AOneSecondTimerDrivenByFramesEvery300MillisecondsKeepsItsRemainder) {
  // The harness is started but not settled, so the clock can be replaced before any frame of this
  // test has run.
  auto h = Harness::start();
  // The frames' clock from the first frame on: 300 ms a frame, the first frame's step zero.
  ecs::ManualClock clock;
  h.world().insert_resource(ecs::TimeSource(clock));
  h.world().trace().enable();
  std::vector<std::int64_t> fired_ms;
  for (int i = 0; i <= 15; ++i) {
    h.frame();
    // Any system on a one-second timer would do; this one has no other condition, so its runs show
    // the timer alone.
    if (passed_in(h.world().trace(), last_frame(h), "find_orphaned_workspaces")) {
      // Read before the clock is advanced, so the value is the time of the frame that ran the
      // system.
      fired_ms.push_back(clock.now().as_nanos() / 1'000'000);
    }
    clock.advance(ecs::Duration::millis(300));
  }
  // At 1200 ms the timer fires and keeps 200. It reaches 1100 at 2100 and keeps 100, then exactly
  // 1000 at 3000 and keeps nothing, so the next run needs four frames again, at 4200. A timer that
  // restarted from zero would fire at 1200, 2400 and 3600.
  EXPECT_THAT(fired_ms, ::testing::ElementsAre(1200, 2100, 3000, 4200));
  // A frame after a pause of 5 s runs it once.
  clock.advance(ecs::Duration::seconds(5));
  h.frame();
  // The trace is asked with the full name here, unlike the helpers above, which take short names.
  const auto runs = h.world().trace().of("lumvik::find_orphaned_workspaces");
  // Counts the runs, because passed_in() stops at the first match and could not tell one run from
  // five.
  EXPECT_EQ(std::ranges::count_if(runs, [&](const ecs::TraceEntry& e) {
              return e.frame == last_frame(h) && e.outcome != ecs::TraceOutcome::SkippedByCondition;
            }),
            1);
}

TEST(ScheduleRuns, GainingTheFocusRunsTheFocusObserversAndDropsTheResizeAnchors) {
  auto h = traced();
  // Exactly one window has to hold the focus at the start, or the later check that it lost the
  // marker would prove nothing.
  const std::vector<ecs::Entity> focus = h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().entities();
  ASSERT_EQ(focus.size(), 1u);
  const ecs::Entity focused = focus.front();
  // Another window of the active row, so that the row stays the active one.
  ecs::Entity other = focused;
  // The search starts from the focused window itself, so if the active strip has no second window
  // the assertion below stops the test.
  for (const LayoutStrip& strip : h.world().query<const LayoutStrip&, ecs::With<ActiveWorkspaceMarker>>()) {
    for (ecs::Entity e : strip.all_windows()) {
      if (e != focused) other = e;
    }
  }
  ASSERT_NE(other, focused);
  // Inserted before the trace is cleared, so the list that follows holds just what the focus
  // marker sets off.
  h.world().insert(other, ResizeAnchor{});
  h.world().trace().clear();
  h.world().insert(other, FocusedMarker{});
  // No frame has run since the insertion: the observers react during the insert itself and are
  // traced under the current frame number.
  std::vector<std::string> observers = passed(h.world().trace(), last_frame(h), "observer");
  // Sorted, so that the test fixes which observers run and not in which order.
  std::ranges::sort(observers);
  EXPECT_THAT(observers, ::testing::ElementsAre("clear_opened_from_trigger", "clear_resize_anchor",
                                                "focus_gained_trigger", "focus_lost_trigger",
                                                "maintain_focus_singleton", "show_focused_tab_trigger",
                                                "virtual_strip_activated"));
  EXPECT_FALSE(h.world().has<FocusedMarker>(focused)) << "one focused window";
  // The anchor is checked after a full frame, while the loss of the old marker was already visible
  // right after the insertion.
  h.frame();
  EXPECT_FALSE(h.world().has<ResizeAnchor>(other)) << "the new focus's own anchor goes too";

  // Inserting the marker again is no addition.
  h.world().trace().clear();
  h.world().insert(other, ResizeAnchor{});
  h.world().insert(other, FocusedMarker{});
  // The window already has the marker, so the observers of an added focus stay silent, and the
  // anchor put back just before survives.
  EXPECT_THAT(passed(h.world().trace(), last_frame(h), "observer"), ::testing::IsEmpty());
  EXPECT_TRUE(h.world().has<ResizeAnchor>(other));
}

// Shows that the run conditions really gate these systems: three frames without messages must not
// let any of them through, and a single event must wake those that wait for Event.
TEST(ScheduleRuns, EventDrivenSystemsSleepThroughQuietFrames) {
  auto h = traced();
  h.frames(3);
  const ecs::ScheduleTrace& trace = h.world().trace();
  for (const char* system : {"menu_bar_visibility_handler", "layout_ops_system", "tab_indicator_click_handler",
                             "desktop_command_system", "sync_desktop_census", "reset_resize_anchor",
                             "overview_system", "focus_window_under_mouse", "mouse_up_reshuffle"}) {
    // Covers exactly the three frames just run. The names are checked frame by frame so that a
    // failure tells which one was not quiet.
    for (std::uint64_t frame = last_frame(h) - 2; frame <= last_frame(h); ++frame) {
      EXPECT_FALSE(passed_in(trace, frame, system)) << system << " in quiet frame " << frame;
    }
  }
  // Any Event wakes the ones on new events, whatever it is.
  h.send(Event{Event::ThemeChanged{}});
  h.frame();
  for (const char* system : {"menu_bar_visibility_handler", "layout_ops_system", "tab_indicator_click_handler",
                             "desktop_command_system", "sync_desktop_census", "reset_resize_anchor"}) {
    EXPECT_TRUE(passed_in(trace, last_frame(h), system)) << system;
  }
  // It waits for OverviewEvent, a different message type, so an Event alone leaves it asleep.
  EXPECT_FALSE(passed_in(trace, last_frame(h), "overview_system"));
  h.frame();
  // The condition watches both Event and InputEvent. One event may wake the system once, and the
  // next quiet frame has to find nothing unread in either.
  EXPECT_FALSE(passed_in(trace, last_frame(h), "reset_resize_anchor")) << "its positions moved to the ends";
}

TEST(ScheduleRuns, ADisplaySpawnedWithoutEventsRefreshesTheCensus) {
  auto h = traced();
  // Spawned straight into the world, so no event announces the display and just the second half of
  // the census condition can hold.
  h.world().spawn(manager::Display{});
  h.frame();
  EXPECT_TRUE(passed_in(h.world().trace(), last_frame(h), "sync_desktop_census"));
  // This system waits for Event alone. Its being skipped shows that no event arrived in the frame,
  // and so that the new display is what woke the census.
  EXPECT_FALSE(passed_in(h.world().trace(), last_frame(h), "desktop_command_system"));
}

TEST(ScheduleRuns, ThePointerSystemsFollowMissionControlAndTheOverview) {
  auto h = traced();
  const std::vector<std::string> input = {"focus_window_under_mouse", "mouse_modifier_resize", "mouse_button_handler",
                                          "mouse_up_reshuffle", "warp_mouse_horizontally"};
  struct Row {
    bool mission_control;
    OverviewPhase phase;
    std::vector<std::string> ran;
  };
  // Follows from the conditions in the plugin's table. With Mission Control active and the
  // overview closed, the three guarded systems drop out but the warp stays. Any phase other than
  // Closed also stops the warp, and the release handler runs in each row because it needs input
  // alone.
  const std::vector<Row> rows = {
      {false, OverviewPhase::Closed, input},
      {true, OverviewPhase::Closed, {"mouse_up_reshuffle", "warp_mouse_horizontally"}},
      {false, OverviewPhase::Opening, {"mouse_up_reshuffle"}},
      {false, OverviewPhase::Open, {"mouse_up_reshuffle"}},
      {false, OverviewPhase::Closing, {"mouse_up_reshuffle"}},
      {false, OverviewPhase::Tracking, {"mouse_up_reshuffle"}},
      {true, OverviewPhase::Open, {"mouse_up_reshuffle"}},
  };
  const auto ran = [&] {
    std::vector<std::string> out;
    // Keeps the order of the input list, so the expected names in a row must be written in that
    // order too.
    for (const std::string& system : input) {
      if (passed_in(h.world().trace(), last_frame(h), system)) out.push_back(system);
    }
    return out;
  };
  for (const Row& row : rows) {
    // The rows share one daemon, so each sets both resources anew and does not depend on the row
    // before it.
    h.world().insert_resource(MissionControlActive{row.mission_control});
    h.world().insert_resource(row.phase);
    // A frame without input comes first: changing the resources alone must wake nothing, and the
    // mouse event of the previous row must already be used up.
    h.frame();
    EXPECT_THAT(ran(), ::testing::IsEmpty()) << "no new input";
    // Sent as a general Event, while the systems wait for InputEvent; the input has to reach them
    // within the one frame that follows.
    h.send(Event{Event::MouseMoved{{5, 5}, {}}});
    h.frame();
    EXPECT_EQ(ran(), row.ran) << "Mission Control " << row.mission_control << ", phase "
                              << static_cast<int>(row.phase);
  }
  h.world().insert_resource(MissionControlActive{false});
  h.world().insert_resource(OverviewPhase::Closed);
}

TEST(ScheduleRuns, TheLayoutChainWaitsForTheStartUpButTheAutocentreDoesNot) {
  auto h = Harness::start();
  h.world().trace().enable();
  h.frame();
  // Without this the test could pass for the wrong reason, since the conditions below depend on
  // the resource being present.
  ASSERT_TRUE(h.world().has_resource<Initializing>());
  // Stored, because the number moves on with the frames run later.
  const std::uint64_t first = last_frame(h);
  EXPECT_TRUE(passed_in(h.world().trace(), first, "autocenter_window_on_focus"));
  // The first six are held back by the group condition of the layout chain, the last three by
  // their own check that Initializing is absent.
  for (const char* system : {"layout_sizes_changed", "layout_strip_changed", "reshuffle_layout_strip",
                             "ensure_visible_in_strip", "position_layout_strips", "position_layout_windows",
                             "commit_window_position", "commit_window_size", "verify_window_position"}) {
    EXPECT_FALSE(passed_in(h.world().trace(), first, system)) << system;
  }
  // The limit of ten seconds turns a start-up that never ends into a failure.
  ASSERT_TRUE(h.run_until([&] { return !h.world().has_resource<Initializing>(); }, ecs::Duration::seconds(10)));
  // One more frame, which begins with the start-up finished, so the chain's condition can hold
  // from its start.
  h.frame();
  EXPECT_TRUE(passed_in(h.world().trace(), last_frame(h), "position_layout_windows"));
}

// A change is noticed while the start-up still blocks the system, and must not be kept for later.
// The test marks the configuration as changed, waits out the start-up, and then does the same
// again to show that the system does react once nothing blocks it.
TEST(ScheduleRuns, AConfigurationChangeDuringTheStartUpIsPassedOver) {
  auto h = Harness::start();
  h.world().trace().enable();
  h.frame();
  ASSERT_TRUE(h.world().has_resource<Initializing>());
  (void)h.world().resource_mut<config::Config>();  // as a reload marks it
  h.frame();
  ASSERT_TRUE(h.run_until([&] { return !h.world().has_resource<Initializing>(); }, ecs::Duration::seconds(10)));
  // Some frames after the start-up, in which a change that had been held over would show itself.
  h.frames(3);
  // Searches the whole trace and not one frame, as the padding system could have run at any point
  // so far. The build entry has to be excluded here too, because the trace has been on since the
  // first frame.
  for (const ecs::TraceEntry& entry : h.world().trace().entries()) {
    EXPECT_FALSE(unqualified(entry.system) == "refresh_window_padding" && !entry.stage.ends_with(" build") &&
                 entry.outcome != ecs::TraceOutcome::SkippedByCondition)
        << "frame " << entry.frame;
  }
  (void)h.world().resource_mut<config::Config>();
  h.frame();
  // The counterpart to the silence above: the same access to the configuration now lets the system
  // through, so its condition is not simply dead.
  EXPECT_TRUE(passed_in(h.world().trace(), last_frame(h), "refresh_window_padding"));
}

TEST(ScheduleRuns, TheWindowObserversReactToTheirOwnChanges) {
  auto h = traced();
  // Other observers may also react to the changes below; restricting the comparison to these six
  // keeps the lists independent of them.
  const std::vector<std::string> watched = {"window_unmanaged_trigger", "window_minimized_trigger",
                                            "window_managed_trigger",   "window_removed_trigger",
                                            "cleanup_timeout_trigger",  "anchor_resize_trigger"};
  // Returns the watched observers since the previous call, sorted and with repeats, and empties
  // the trace. Each call therefore covers one step, and calling it without using the result
  // discards a step.
  const auto fired = [&] {
    std::vector<std::string> out;
    for (const std::string& name : passed(h.world().trace(), last_frame(h), "observer")) {
      if (std::ranges::find(watched, name) != watched.end()) out.push_back(name);
    }
    std::ranges::sort(out);
    h.world().trace().clear();
    return out;
  };
  const std::vector<ecs::Entity> focus = h.world().query<ecs::Entity, ecs::With<FocusedMarker>>().entities();
  ASSERT_EQ(focus.size(), 1u);
  const ecs::Entity focused = focus.front();
  ecs::Entity window = focused;
  // Windows that are already unmanaged are left out, because adding the marker to them would not
  // count as an addition. If no other window exists, the assertion below fails.
  for (ecs::Entity e : h.world().query<ecs::Entity, ecs::With<Window>, ecs::Without<Unmanaged>>()) {
    if (e != focused) window = e;
  }
  ASSERT_NE(window, focused);
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  h.world().trace().clear();
  h.world().insert(window, Unmanaged::Floating);
  // Both observers watch the addition of the component and not its value, so the minimized one
  // runs for a floating window too.
  EXPECT_THAT(fired(), ElementsAre("window_minimized_trigger", "window_unmanaged_trigger"));
  h.world().insert(window, Unmanaged::Minimized);
  // Replaces the value on a window that already has the component, so the observers of an addition
  // stay silent.
  EXPECT_THAT(fired(), IsEmpty()) << "already unmanaged: no addition";
  h.world().remove<Unmanaged>(window);
  EXPECT_THAT(fired(), ElementsAre("window_managed_trigger"));
  h.world().insert(window, ResizeMarker{100, 100});
  h.world().insert(window, ResizeMarker{120, 100});
  // Unlike Unmanaged above, the resize marker is observed on each insertion: the second one merely
  // replaces the first and still triggers the anchor.
  EXPECT_THAT(fired(), ElementsAre("anchor_resize_trigger", "anchor_resize_trigger"));
  // Makes the window unmanaged again, so that the despawn has this component to remove. The call
  // after it drops the observers this sets off.
  h.world().insert(window, Unmanaged::Floating);
  fired();
  h.world().despawn(window);
  // Despawning takes the components away one by one for the observers: losing Unmanaged triggers
  // the managed observer even though the window itself is going, and losing the window triggers
  // the other.
  EXPECT_THAT(fired(), ElementsAre("window_managed_trigger", "window_removed_trigger"));
  const ecs::Entity timed = h.world().spawn(Timeout(ecs::Duration::seconds(5)));
  fired();
  h.world().despawn(timed);
  // The timeout is far from its five seconds, so it is the removal with its entity, not the
  // expiry, that runs the cleanup.
  EXPECT_THAT(fired(), ElementsAre("cleanup_timeout_trigger"));
}

}  // namespace schedule_tables_test
}  // namespace
