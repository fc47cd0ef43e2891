// The Event message: the one message type through which producers outside the app's systems
// (operating-system callbacks, worker threads, the configuration watcher, the client request
// reader, the overview and the status menu) hand work to the main loop; and the two queues
// derived from it each frame.
//
// Copying an Event duplicates its texts and lists, retains its platform objects once more and
// shares its configuration handle, reply channel and subscriber port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ecs/fwd.h"
#include "src/config/config.h"
#include "src/config/modifiers.h"
#include "src/ecs/client_handles.h"
#include "src/geometry.h"
#include "src/manager/file_watcher.h"
#include "src/manager/platform_types.h"
#include "src/overview/phase.h"
#include "src/platform/workspace_observer.h"
#include "src/types/commands.h"
#include "src/types/describe.h"
#include "src/types/frame.h"
#include "src/types/messages.h"
#include "src/types/script_value.h"
#include "src/util/ax_ui_wrapper.h"
#include "sys/core_graphics.h"

namespace lumvik {

// Named only by reference in this header, so a declaration is enough here.
class DebugWriter;

// Left is the default of the button field in MouseDown, MouseUp and MouseDragged, so an event
// built without naming a button counts as one of the left button.
enum class MouseButton : std::uint8_t { Left, Right };

// Pairs each enumerator with two names, one spelled as in the code and one in lower case. The list
// is written by hand, so a new button needs an entry here as well.
constexpr auto describe(desc::type_t<MouseButton>) {
  return desc::enumeration<MouseButton>("MouseButton", desc::value(MouseButton::Left, "Left", "left"),
                                        desc::value(MouseButton::Right, "Right", "right"));
}

// What reported a window's disappearance.
enum class DestroySource : std::uint8_t { Accessibility, SpaceNotification };

// The second name is the snake_case form: SpaceNotification goes with space_notification. A new
// source needs its own entry, since nothing here derives the list from the enum.
constexpr auto describe(desc::type_t<DestroySource>) {
  return desc::enumeration<DestroySource>(
      "DestroySource", desc::value(DestroySource::Accessibility, "Accessibility", "accessibility"),
      desc::value(DestroySource::SpaceNotification, "SpaceNotification", "space_notification"));
}

namespace event_detail {

// Declared without a definition, so a V that is not a std::variant yields no position at all
// instead of a misleading one.
template <class T, class V>
struct index_in;
// Unpacks the variant's alternatives into the pack A, which the search below walks in declaration
// order.
template <class T, class... A>
struct index_in<T, std::variant<A...>> {
  // The lambda is called on the spot at compile time and gives the zero-based position of T. With
  // T = char in a variant of int, char and bool, the flags are false, true, false and the result
  // is 1.
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    for (std::size_t i = 0; i < sizeof...(A); ++i) {
      // The comparison is exact, so a const or reference form of an alternative does not match;
      // Event's constructor strips those before asking. Were a type listed twice, its first
      // position would win.
      if (same[i]) return i;
    }
    // One past the last position means "not found": 3 for a variant of three alternatives. It is
    // an ordinary number and no compile error, so code that uses the position must compare it with
    // the variant's size, as Alternative does.
    return sizeof...(A);
  }();
};

// True when the position found is below the variant's size: 1 < 3 passes, while the not-found
// value 3 < 3 fails. This keeps Event's converting constructor to the real variants. Event is no
// alternative of itself, so that constructor cannot take over the copying of a non-const Event
// from the copy constructor.
template <class T, class V>
concept Alternative = index_in<T, V>::value < std::variant_size_v<V>;

}  // namespace event_detail

// Variants in declaration order; the routing selects them by ranges of these positions.
struct Event {
  // 0
  struct Exit {};
  // 1
  struct ProcessesLoaded {};
  // 2
  struct InitialConfig {
    // Described below as a tuple variant, that is without a field name, as is the notice of
    // ConfigRefresh; the other variants with data name their fields.
    config::Config config;
  };
  // 3
  struct ConfigRefresh {
    manager::ChangeNotice notice;
  };
  // 4
  struct ApplicationLaunched {
    // Has no initializer of its own, unlike the pid fields further down, so build the event with
    // braces and a value: ApplicationLaunched needs both its psn and its observer to mean
    // anything.
    ProcessSerialNumber psn;
    WorkspaceObserver observer;
  };
  // 5
  struct ApplicationTerminated {
    ProcessSerialNumber psn;
  };
  // 6
  struct ApplicationFrontSwitched {
    ProcessSerialNumber psn;
  };
  // 7
  struct ApplicationActivated {
    // From here to ApplicationHidden the application is named by process id, whereas launch,
    // termination and front switch carry a ProcessSerialNumber. The two cannot be compared
    // directly, so a reader that follows one application through both groups has to map one to the
    // other.
    std::int32_t pid = 0;
  };
  // 8
  struct ApplicationDeactivated {
    std::int32_t pid = 0;
  };
  // 9
  struct ApplicationVisible {
    std::int32_t pid = 0;
  };
  // 10
  struct ApplicationHidden {
    std::int32_t pid = 0;
  };
  // 11
  struct WindowCreated {
    // This is the one window event without a window id: it carries the accessibility element
    // instead, so it cannot be matched by id with the events that follow.
    util::AXUIWrapper element;
  };
  // 12
  struct WindowSpawned {
    // Fields are filled in this order by positional braces, so inserting one in the middle shifts
    // the arguments of such callers; two neighbours of convertible types would then swap without
    // an error.
    WindowId window_id = 0;
    std::int32_t pid = 0;
    std::string app_name;
    std::string bundle_id;
    std::string title;
    // An empty optional means that no role was given, which stays distinct from a role that is an
    // empty string; the same holds for subrole.
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    Frame frame;
    // Independent of managed: the type rules out none of the four combinations, and both are false
    // unless the producer sets them.
    bool floating = false;
    bool managed = false;
  };
  // 13
  struct WindowDestroyed {
    WindowId window_id = 0;
    // Defaults to Accessibility, so WindowDestroyed{7} claims that source. A producer acting on a
    // Space notification has to name SpaceNotification explicitly.
    DestroySource source = DestroySource::Accessibility;
  };
  // 14
  struct WindowFocused {
    WindowId window_id = 0;
  };
  // 15
  struct WindowMoved {
    // Only the id travels, not the new position, and WindowResized likewise omits the size. A
    // reader has to look up the frame, which may have changed again since the event was queued.
    WindowId window_id = 0;
  };
  // 16
  struct WindowResized {
    WindowId window_id = 0;
  };
  // 17
  struct WindowMinimized {
    WindowId window_id = 0;
  };
  // 18
  struct WindowDeminimized {
    WindowId window_id = 0;
  };
  // 19
  struct WindowTitleChanged {
    // The new title is not included, unlike in WindowSpawned, so it has to be read from the
    // window.
    WindowId window_id = 0;
  };
  // 20
  struct MouseDown {
    // The braces zero the point, which as a plain C structure would otherwise hold indeterminate
    // values in a default-initialized event. MouseDown at 20 also opens the range that
    // route_events copies to InputEvent, so it has to remain the first input variant.
    sys::CGPoint point{};
    config::Modifiers modifiers;
    MouseButton button = MouseButton::Left;
  };
  // 21
  struct MouseUp {
    sys::CGPoint point{};
    config::Modifiers modifiers;
    MouseButton button = MouseButton::Left;
  };
  // 22
  struct MouseDragged {
    sys::CGPoint point{};
    config::Modifiers modifiers;
    MouseButton button = MouseButton::Left;
  };
  // 23
  struct CancelDrag {};
  // 24
  struct MouseMoved {
    // No button is carried here, so code shared with MouseDragged has to treat the button as
    // absent rather than read a default.
    sys::CGPoint point{};
    config::Modifiers modifiers;
  };
  // 25
  struct Swipe {
    double delta = 0.0;
    std::uint64_t fingers = 0;
    double distance_cm = 0.0;
    // Empty means that no elapsed time was supplied, which differs from a time of 0.0. Check it
    // before dividing a distance by it to get a speed.
    std::optional<double> elapsed_secs;
  };
  // 26
  struct VerticalSwipe {
    double delta = 0.0;
    std::uint64_t fingers = 0;
  };
  // 27
  struct VerticalScrollTick {
    double delta = 0.0;
  };
  // 28
  struct Scroll {
    // A single amount without a pointer position or an axis; OverviewScroll is the variant that
    // has a point and separate dx and dy.
    double delta = 0.0;
  };
  // 29
  struct TouchpadDown {};
  // 30
  struct TouchpadUp {};
  // 31
  struct OverviewClick {
    // Position 31 opens the overview's own range, 31 to 39. These variants are forwarded whatever
    // the phase, and the first one in a run makes route_events treat the overview as open for the
    // events after it.
    sys::CGPoint point{};
  };
  // 32
  struct OverviewScroll {
    sys::CGPoint point{};
    double dx = 0.0;
    double dy = 0.0;
  };
  // 33
  struct OverviewDismiss {};
  // 34
  struct OverviewAccept {};
  // 35
  struct OverviewTransitionDone {
    std::uint64_t generation = 0;
  };
  // 36
  struct OverviewSwipe {
    double delta = 0.0;
    // A plain number, unlike the optional in Swipe: 0.0 stands both for no time given and for no
    // time passed, so a division by it needs a guard.
    double elapsed_secs = 0.0;
  };
  // 37
  struct OverviewSwipeEnd {};
  // 38
  struct OverviewTouchDown {};
  // 39
  struct OverviewCaptureLanded {};
  // 40
  struct SpaceCreated {
    // Position 40 lies just past the overview's range and is not among the extra events sent while
    // it is open, so the overview's queue does not receive SpaceCreated. The same goes for
    // SpaceMembershipChanged at 43.
    std::uint64_t space_id = 0;
  };
  // 41
  struct SpaceDestroyed {
    // Forwarded to an open overview through a test of its own, as is SpaceCurrentChanged, because
    // 41 and 42 lie outside the contiguous block 44 to 53.
    std::uint64_t space_id = 0;
  };
  // 42
  struct SpaceCurrentChanged {
    std::uint64_t space_id = 0;
  };
  // 43
  struct SpaceMembershipChanged {};
  // 44
  struct SpaceChanged {};
  // 45
  struct DisplayAdded {
    // The six display variants sit together at 45 to 50, inside the block 44 to 53 that
    // route_events tests with a single range check. A display variant added outside that block
    // would not reach an open overview.
    std::uint32_t display_id = 0;
  };
  // 46
  struct DisplayRemoved {
    std::uint32_t display_id = 0;
  };
  // 47
  struct DisplayMoved {
    std::uint32_t display_id = 0;
  };
  // 48
  struct DisplayResized {
    std::uint32_t display_id = 0;
  };
  // 49
  struct DisplayConfigured {
    std::uint32_t display_id = 0;
  };
  // 50
  struct DisplayChanged {};
  // 51
  struct MissionControlShowAllWindows {};
  // 52
  struct MissionControlShowFrontWindows {};
  // 53
  struct MissionControlShowDesktop {};
  // 54
  struct MissionControlExit {};
  // 55
  struct DockDidChangePref {
    std::string msg;
  };
  // 56
  struct DockDidRestart {
    std::string msg;
  };
  // 57
  struct MenuOpened {
    WindowId window_id = 0;
  };
  // 58
  struct MenuClosed {
    WindowId window_id = 0;
  };
  // 59
  struct MenuBarHiddenChanged {
    std::string msg;
  };
  // 60
  struct SystemWoke {
    std::string msg;
  };
  // 61
  struct ThemeChanged {};
  // 62
  struct Command {
    // Needs the namespace: inside this struct the bare name Command means the struct itself, which
    // is still incomplete and cannot be its own member. Readers therefore go through two levels,
    // first Event::Command in value, then the variant within this command, as the routing does to
    // tell overview and desktop commands apart.
    lumvik::Command command;
  };
  // 63
  struct TabIndicatorClicked {
    // Names the window whose indicator was clicked rather than a point. At position 63 it is
    // outside the input range, so readers of InputEvent do not see it, though it stems from a
    // click.
    WindowId window_id = 0;
  };
  // 64
  struct StateQuery {
    QueryTarget kind = QueryTarget::State;
    // Copies of the event share this channel, so if several systems read the query, just one of
    // them should answer. The routing does not duplicate the request, as 64 is in none of its
    // ranges.
    ReplySender respond_to;
  };
  // 65
  struct Apply {
    // The operations and the channel for their outcome travel in one event, so a reader can tie
    // the reply to exactly this list. The list may be empty, which is the default.
    std::vector<LayoutOp> ops;
    ReplySender respond_to;
  };
  // 66
  struct WindowSetQuery {
    ReplySender respond_to;
  };
  // 67
  struct StateSubscribe {
    // A port rather than a one-off reply channel, and shared by the copies of the event: storing
    // it from two readers would register the same subscriber twice.
    SubscriberPort subscriber;
  };
  // 68
  struct ScriptState {
    // ScriptState is the last variant, at 68. Further variants are best appended after it, since
    // that leaves the existing positions as they are.
    ScriptStateRequest request;
    ReplySender respond_to;
  };

  using Value = std::variant<
      Exit, ProcessesLoaded, InitialConfig, ConfigRefresh, ApplicationLaunched, ApplicationTerminated,
      ApplicationFrontSwitched, ApplicationActivated, ApplicationDeactivated, ApplicationVisible, ApplicationHidden,
      WindowCreated, WindowSpawned, WindowDestroyed, WindowFocused, WindowMoved, WindowResized, WindowMinimized,
      WindowDeminimized, WindowTitleChanged, MouseDown, MouseUp, MouseDragged, CancelDrag, MouseMoved, Swipe,
      VerticalSwipe, VerticalScrollTick, Scroll, TouchpadDown, TouchpadUp, OverviewClick, OverviewScroll,
      OverviewDismiss, OverviewAccept, OverviewTransitionDone, OverviewSwipe, OverviewSwipeEnd, OverviewTouchDown,
      OverviewCaptureLanded, SpaceCreated, SpaceDestroyed, SpaceCurrentChanged, SpaceMembershipChanged, SpaceChanged,
      DisplayAdded, DisplayRemoved, DisplayMoved, DisplayResized, DisplayConfigured, DisplayChanged,
      MissionControlShowAllWindows, MissionControlShowFrontWindows, MissionControlShowDesktop, MissionControlExit,
      DockDidChangePref, DockDidRestart, MenuOpened, MenuClosed, MenuBarHiddenChanged, SystemWoke, ThemeChanged,
      Command, TabIndicatorClicked, StateQuery, Apply, WindowSetQuery, StateSubscribe, ScriptState>;

  // An Event holding one of the variants: Event{Event::WindowFocused{5}}.
  template <class T>
  requires event_detail::Alternative<std::remove_cvref_t<T>, Value> Event(T&& variant)  // NOLINT: implicit by design
      : value(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(variant)) {}
  // Holds Exit, because a default-built std::variant takes its first alternative. A placeholder
  // Event must be given its real value before it is queued, or readers see a request to exit.
  Event() = default;
  // Copies, moves and destruction are compiled once, in src/ecs/events.cpp: a std::variant of
  // this many alternatives costs every file that instantiates them several seconds.
  Event(const Event& other);
  // Starts out as Exit and then takes the other's alternative by move assignment. The source keeps
  // its alternative, with its contents moved out: a moved-from WindowSpawned still reports
  // position 12, so do not queue it again. Being noexcept lets a growing std::vector move its
  // events instead of copying them.
  Event(Event&& other) noexcept;
  // Replaces the held alternative even if it is of another kind; what the old one owned is
  // released. This one may throw, since texts and lists are duplicated.
  Event& operator=(const Event& other);
  // Also serves assignments such as event = Event::WindowFocused{5}: the implicit constructor
  // first builds a temporary Event, which is then moved in.
  Event& operator=(Event&& other) noexcept;
  // Destroys just the alternative held at that moment, and with it its texts, platform objects and
  // share of a channel.
  ~Event();

  // Read with std::get_if or by value.index(), the position in Value. Inserting or reordering
  // alternatives shifts the ranges that routing relies on; the static_asserts in
  // src/ecs/events.cpp stop the build then, and also when one is merely appended, as they check
  // the count of 69. A new variant needs its struct, its place in Value, its entry in describe and
  // those numbers updated.
  Value value;
};

// Writes the diagnostic text of an Event (src/ecs/event_text*.cpp).
void write_debug(DebugWriter& w, const Event& event);

// Being constexpr, the description is available at compile time and is built from member pointers,
// so it stores no event data and reads an Event only when applied to one.
constexpr auto describe(desc::type_t<Event>) {
  using E = Event;
  using desc::field;
  using desc::struct_variant;
  using desc::tuple_variant;
  using desc::unit_variant;
  // The entries follow Value's order one for one, from Exit to ScriptState, and the diagnostic
  // text is split by those same positions; keep the two lists in step. Empty structs are unit
  // variants, a lone unnamed payload is a tuple variant, and named fields make a struct variant. A
  // field left out here compiles, but is then missing from the description.
  return desc::variants<E>(
      "Event", &E::value, unit_variant<E::Exit>("Exit", "exit"),
      unit_variant<E::ProcessesLoaded>("ProcessesLoaded", "processes_loaded"),
      tuple_variant<E::InitialConfig>("InitialConfig", "initial_config", &E::InitialConfig::config),
      tuple_variant<E::ConfigRefresh>("ConfigRefresh", "config_refresh", &E::ConfigRefresh::notice),
      struct_variant<E::ApplicationLaunched>("ApplicationLaunched", "application_launched",
                                             field("psn", &E::ApplicationLaunched::psn),
                                             field("observer", &E::ApplicationLaunched::observer)),
      struct_variant<E::ApplicationTerminated>("ApplicationTerminated", "application_terminated",
                                               field("psn", &E::ApplicationTerminated::psn)),
      struct_variant<E::ApplicationFrontSwitched>("ApplicationFrontSwitched", "application_front_switched",
                                                  field("psn", &E::ApplicationFrontSwitched::psn)),
      struct_variant<E::ApplicationActivated>("ApplicationActivated", "application_activated",
                                              field("pid", &E::ApplicationActivated::pid)),
      struct_variant<E::ApplicationDeactivated>("ApplicationDeactivated", "application_deactivated",
                                                field("pid", &E::ApplicationDeactivated::pid)),
      struct_variant<E::ApplicationVisible>("ApplicationVisible", "application_visible",
                                            field("pid", &E::ApplicationVisible::pid)),
      struct_variant<E::ApplicationHidden>("ApplicationHidden", "application_hidden",
                                           field("pid", &E::ApplicationHidden::pid)),
      struct_variant<E::WindowCreated>("WindowCreated", "window_created", field("element", &E::WindowCreated::element)),
      struct_variant<E::WindowSpawned>(
          "WindowSpawned", "window_spawned", field("window_id", &E::WindowSpawned::window_id),
          field("pid", &E::WindowSpawned::pid), field("app_name", &E::WindowSpawned::app_name),
          field("bundle_id", &E::WindowSpawned::bundle_id), field("title", &E::WindowSpawned::title),
          field("role", &E::WindowSpawned::role), field("subrole", &E::WindowSpawned::subrole),
          field("frame", &E::WindowSpawned::frame), field("floating", &E::WindowSpawned::floating),
          field("managed", &E::WindowSpawned::managed)),
      struct_variant<E::WindowDestroyed>("WindowDestroyed", "window_destroyed",
                                         field("window_id", &E::WindowDestroyed::window_id),
                                         field("source", &E::WindowDestroyed::source)),
      struct_variant<E::WindowFocused>("WindowFocused", "window_focused",
                                       field("window_id", &E::WindowFocused::window_id)),
      struct_variant<E::WindowMoved>("WindowMoved", "window_moved", field("window_id", &E::WindowMoved::window_id)),
      struct_variant<E::WindowResized>("WindowResized", "window_resized",
                                       field("window_id", &E::WindowResized::window_id)),
      struct_variant<E::WindowMinimized>("WindowMinimized", "window_minimized",
                                         field("window_id", &E::WindowMinimized::window_id)),
      struct_variant<E::WindowDeminimized>("WindowDeminimized", "window_deminimized",
                                           field("window_id", &E::WindowDeminimized::window_id)),
      struct_variant<E::WindowTitleChanged>("WindowTitleChanged", "window_title_changed",
                                            field("window_id", &E::WindowTitleChanged::window_id)),
      struct_variant<E::MouseDown>("MouseDown", "mouse_down", field("point", &E::MouseDown::point),
                                   field("modifiers", &E::MouseDown::modifiers),
                                   field("button", &E::MouseDown::button)),
      struct_variant<E::MouseUp>("MouseUp", "mouse_up", field("point", &E::MouseUp::point),
                                 field("modifiers", &E::MouseUp::modifiers), field("button", &E::MouseUp::button)),
      struct_variant<E::MouseDragged>("MouseDragged", "mouse_dragged", field("point", &E::MouseDragged::point),
                                      field("modifiers", &E::MouseDragged::modifiers),
                                      field("button", &E::MouseDragged::button)),
      unit_variant<E::CancelDrag>("CancelDrag", "cancel_drag"),
      struct_variant<E::MouseMoved>("MouseMoved", "mouse_moved", field("point", &E::MouseMoved::point),
                                    field("modifiers", &E::MouseMoved::modifiers)),
      struct_variant<E::Swipe>("Swipe", "swipe", field("delta", &E::Swipe::delta), field("fingers", &E::Swipe::fingers),
                               field("distance_cm", &E::Swipe::distance_cm),
                               field("elapsed_secs", &E::Swipe::elapsed_secs)),
      struct_variant<E::VerticalSwipe>("VerticalSwipe", "vertical_swipe", field("delta", &E::VerticalSwipe::delta),
                                       field("fingers", &E::VerticalSwipe::fingers)),
      struct_variant<E::VerticalScrollTick>("VerticalScrollTick", "vertical_scroll_tick",
                                            field("delta", &E::VerticalScrollTick::delta)),
      struct_variant<E::Scroll>("Scroll", "scroll", field("delta", &E::Scroll::delta)),
      unit_variant<E::TouchpadDown>("TouchpadDown", "touchpad_down"),
      unit_variant<E::TouchpadUp>("TouchpadUp", "touchpad_up"),
      struct_variant<E::OverviewClick>("OverviewClick", "overview_click", field("point", &E::OverviewClick::point)),
      struct_variant<E::OverviewScroll>("OverviewScroll", "overview_scroll", field("point", &E::OverviewScroll::point),
                                        field("dx", &E::OverviewScroll::dx), field("dy", &E::OverviewScroll::dy)),
      unit_variant<E::OverviewDismiss>("OverviewDismiss", "overview_dismiss"),
      unit_variant<E::OverviewAccept>("OverviewAccept", "overview_accept"),
      struct_variant<E::OverviewTransitionDone>("OverviewTransitionDone", "overview_transition_done",
                                                field("generation", &E::OverviewTransitionDone::generation)),
      struct_variant<E::OverviewSwipe>("OverviewSwipe", "overview_swipe", field("delta", &E::OverviewSwipe::delta),
                                       field("elapsed_secs", &E::OverviewSwipe::elapsed_secs)),
      unit_variant<E::OverviewSwipeEnd>("OverviewSwipeEnd", "overview_swipe_end"),
      unit_variant<E::OverviewTouchDown>("OverviewTouchDown", "overview_touch_down"),
      unit_variant<E::OverviewCaptureLanded>("OverviewCaptureLanded", "overview_capture_landed"),
      struct_variant<E::SpaceCreated>("SpaceCreated", "space_created", field("space_id", &E::SpaceCreated::space_id)),
      struct_variant<E::SpaceDestroyed>("SpaceDestroyed", "space_destroyed",
                                        field("space_id", &E::SpaceDestroyed::space_id)),
      struct_variant<E::SpaceCurrentChanged>("SpaceCurrentChanged", "space_current_changed",
                                             field("space_id", &E::SpaceCurrentChanged::space_id)),
      unit_variant<E::SpaceMembershipChanged>("SpaceMembershipChanged", "space_membership_changed"),
      unit_variant<E::SpaceChanged>("SpaceChanged", "space_changed"),
      struct_variant<E::DisplayAdded>("DisplayAdded", "display_added",
                                      field("display_id", &E::DisplayAdded::display_id)),
      struct_variant<E::DisplayRemoved>("DisplayRemoved", "display_removed",
                                        field("display_id", &E::DisplayRemoved::display_id)),
      struct_variant<E::DisplayMoved>("DisplayMoved", "display_moved",
                                      field("display_id", &E::DisplayMoved::display_id)),
      struct_variant<E::DisplayResized>("DisplayResized", "display_resized",
                                        field("display_id", &E::DisplayResized::display_id)),
      struct_variant<E::DisplayConfigured>("DisplayConfigured", "display_configured",
                                           field("display_id", &E::DisplayConfigured::display_id)),
      unit_variant<E::DisplayChanged>("DisplayChanged", "display_changed"),
      unit_variant<E::MissionControlShowAllWindows>("MissionControlShowAllWindows", "mission_control_show_all_windows"),
      unit_variant<E::MissionControlShowFrontWindows>("MissionControlShowFrontWindows",
                                                      "mission_control_show_front_windows"),
      unit_variant<E::MissionControlShowDesktop>("MissionControlShowDesktop", "mission_control_show_desktop"),
      unit_variant<E::MissionControlExit>("MissionControlExit", "mission_control_exit"),
      struct_variant<E::DockDidChangePref>("DockDidChangePref", "dock_did_change_pref",
                                           field("msg", &E::DockDidChangePref::msg)),
      struct_variant<E::DockDidRestart>("DockDidRestart", "dock_did_restart", field("msg", &E::DockDidRestart::msg)),
      struct_variant<E::MenuOpened>("MenuOpened", "menu_opened", field("window_id", &E::MenuOpened::window_id)),
      struct_variant<E::MenuClosed>("MenuClosed", "menu_closed", field("window_id", &E::MenuClosed::window_id)),
      struct_variant<E::MenuBarHiddenChanged>("MenuBarHiddenChanged", "menu_bar_hidden_changed",
                                              field("msg", &E::MenuBarHiddenChanged::msg)),
      struct_variant<E::SystemWoke>("SystemWoke", "system_woke", field("msg", &E::SystemWoke::msg)),
      unit_variant<E::ThemeChanged>("ThemeChanged", "theme_changed"),
      struct_variant<E::Command>("Command", "command", field("command", &E::Command::command)),
      struct_variant<E::TabIndicatorClicked>("TabIndicatorClicked", "tab_indicator_clicked",
                                             field("window_id", &E::TabIndicatorClicked::window_id)),
      struct_variant<E::StateQuery>("StateQuery", "state_query", field("kind", &E::StateQuery::kind),
                                    field("respond_to", &E::StateQuery::respond_to)),
      struct_variant<E::Apply>("Apply", "apply", field("ops", &E::Apply::ops),
                               field("respond_to", &E::Apply::respond_to)),
      struct_variant<E::WindowSetQuery>("WindowSetQuery", "window_set_query",
                                        field("respond_to", &E::WindowSetQuery::respond_to)),
      struct_variant<E::StateSubscribe>("StateSubscribe", "state_subscribe",
                                        field("subscriber", &E::StateSubscribe::subscriber)),
      struct_variant<E::ScriptState>("ScriptState", "script_state", field("request", &E::ScriptState::request),
                                     field("respond_to", &E::ScriptState::respond_to)));
}

// The position of variant T among Event's variants.
template <class T>
inline constexpr std::size_t event_index = event_detail::index_in<T, Event::Value>::value;

// One whole Event of the pointer, scroll and trackpad variants (MouseDown to TouchpadUp).
struct InputEvent {
  // A full copy, since route_events reads the queue through const references; the original stays
  // there for its other readers. CancelDrag, at 23, arrives here too, so a reader must not assume
  // that each event has a point.
  Event event;
};

// One whole Event for the overview: its own variants and the overview command, and, while
// the overview is open, the events that can change what it shows.
struct OverviewEvent {
  // An overview command arrives still wrapped as Event::Command, so a reader has to handle that
  // variant beside the ones from OverviewClick to OverviewCaptureLanded.
  Event event;
};

// Trigger: appends `event` to the Event queue, so that every reader sees it like any other.
struct SynthesizedEvent {
  // Copied into the queue by the observer, so it is routed like any other event: a synthesized
  // MouseDown also lands in InputEvent once route_events reads it. Left unset, it would be Exit.
  Event event;
};

// Copies this frame's input variants into InputEvent and the overview's into OverviewEvent.
// The overview counts as open when OverviewPhase exists and is not Closed, and from the first
// overview event or overview command of the run on. Only while it is open are Exit,
// SpaceDestroyed, SpaceCurrentChanged, SpaceChanged to MissionControlShowDesktop (the display
// variants among them) and native-desktop commands also copied. The Event queue is unchanged.
void route_events(ecs::MessageReader<Event> events, ecs::MessageWriter<InputEvent> input,
                  ecs::MessageWriter<OverviewEvent> overview, std::optional<ecs::Res<OverviewPhase>> phase);

// Observer of SynthesizedEvent: writes the carried event into the Event queue.
void synthesized_event_trigger(ecs::Trigger<SynthesizedEvent> trigger, ecs::MessageWriter<Event> events);

}  // namespace lumvik
