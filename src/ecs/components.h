// Components of the entity model.
//
// Two trees: a display entity is the parent of its strips (and floating layer); a process
// entity is the parent of its application entity, which is the parent of its windows.
// A strip's columns name window entities, but windows are not children of strips.
// Geometry is in whole screen points (signed 32-bit) of the global display space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/entity.h"
#include "ecs/task_pool.h"
#include "ecs/time.h"
#include "src/geometry.h"
#include "src/manager/application_api.h"
#include "src/manager/process_api.h"
#include "src/manager/window_api.h"
#include "src/types/describe.h"

namespace lumvik {

class DebugWriter;

// ---- geometry ----------------------------------------------------------------------------

// Origin of a window's frame, or the origin from which a strip lays out its columns.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// Size of a window.
struct Bounds {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Bounds&) const = default;
};

// A window's place relative to its strip's origin, as the layout computes it.
struct LayoutPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LayoutPosition&) const = default;
};

// Window width divided by its display's width.
struct WidthRatio {
  double ratio = 0.0;
  bool operator==(const WidthRatio&) const = default;
};

// ---- requests: work asked of later systems -----------------------------------------------

// Target origin of a window or strip: the position is animated towards it and committed.
struct RepositionMarker {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const RepositionMarker&) const = default;
};

// Target size of a window.
struct ResizeMarker {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ResizeMarker&) const = default;
};

// Re-lay the window's strip out around this window.
struct ReshuffleAroundMarker {};

// Scroll the window's strip until the window is visible; jump instead of animating when
// `snap`.
struct EnsureVisibleMarker {
  bool snap = false;
  bool operator==(const EnsureVisibleMarker&) const = default;
};

// Screen x that stays in place while the strip is re-laid out after the window's size
// changes.
struct ResizeAnchor {
  std::int32_t x = 0;
  bool operator==(const ResizeAnchor&) const = default;
};

// A resize that has not fully landed yet, waited for before the strip is re-laid out.
struct AwaitResize {
  // One-shot, 1 s.
  ecs::Timer timer{ecs::Duration::seconds(1), ecs::TimerMode::Once};
  // The size asked for.
  ISize expected_size;
  // The window's x when the mismatch was seen: its pending RepositionMarker target, else its
  // Position.
  std::int32_t target_x = 0;
  // The anchor's x minus `target_x`.
  std::int32_t anchor_offset = 0;
};

// The window is at full display width; `previous_ratio` is the width ratio to go back to.
struct FullWidthMarker {
  double previous_ratio = 0.5;
  bool operator==(const FullWidthMarker&) const = default;
};

// ---- state markers -----------------------------------------------------------------------

// The one focused window.
struct FocusedMarker {};
// The one strip the user is on.
struct ActiveWorkspaceMarker {};
// The shown row of one native Space.
struct SelectedVirtualMarker {};
// The display whose menu bar is active.
struct ActiveDisplayMarker {};

// The edge of a display that the Dock occupies, with the points it takes from that edge.
// Absent until the display's geometry is first measured.
struct DockPosition {
  struct Bottom {
    std::int32_t size = 0;
    bool operator==(const Bottom&) const = default;
  };
  struct Left {
    std::int32_t size = 0;
    bool operator==(const Left&) const = default;
  };
  struct Right {
    std::int32_t size = 0;
    bool operator==(const Right&) const = default;
  };
  struct Hidden {
    bool operator==(const Hidden&) const = default;
  };

  std::variant<Bottom, Left, Right, Hidden> value;
  bool operator==(const DockPosition&) const = default;
};

constexpr auto describe(desc::type_t<DockPosition>) {
  using D = DockPosition;
  using desc::tuple_variant;
  return desc::variants<D>("DockPosition", &D::value, tuple_variant<D::Bottom>("Bottom", "bottom", &D::Bottom::size),
                           tuple_variant<D::Left>("Left", "left", &D::Left::size),
                           tuple_variant<D::Right>("Right", "right", &D::Right::size),
                           desc::unit_variant<D::Hidden>("Hidden", "hidden"));
}

// A fullscreen row: a strip that stands for a native full-screen Space; it names the row
// the window came from, that row's Space id at the time and the window's column index there.
struct NativeFullscreenMarker {
  ecs::Entity from_strip;
  std::uint64_t from_space = 0;
  std::uint64_t from_index = 0;
  bool operator==(const NativeFullscreenMarker&) const = default;
};

// Why a window is outside every strip.
enum class Unmanaged : std::uint8_t { Floating, Minimized, Hidden };

constexpr auto describe(desc::type_t<Unmanaged>) {
  using U = Unmanaged;
  return desc::enumeration<U>("Unmanaged", desc::value(U::Floating, "Floating", "floating"),
                              desc::value(U::Minimized, "Minimized", "minimized"),
                              desc::value(U::Hidden, "Hidden", "hidden"));
}

// A floating window that was minimized or hidden: it stays floating when it comes back.
struct FloatsWhenRestored {};

// Where a window was before it left its strip.
struct PreviousManagedStrip {
  std::uint64_t space_id = 0;
  // The column the window had, or the strip's column count when it was not found.
  std::uint64_t column_index = 0;
  std::uint32_t virtual_index = 0;
  // True when the window left by becoming floating, false when minimized or hidden.
  bool was_floating = false;
  bool operator==(const PreviousManagedStrip&) const = default;
};

// The window that held the focus when this window was placed right after it.
struct OpenedFrom {
  ecs::Entity opener;
  bool operator==(const OpenedFrom&) const = default;
};

// A window the layout keeps parked out of sight (a tab that is not the shown one).
struct ParkedTabMarker {};

// Momentum scrolling of a strip by trackpad swipes; read and written by the scroll systems.
struct Scrolling {
  struct Range {
    double min = 0.0;
    double max = 0.0;
    bool operator==(const Range&) const = default;
  };
  // The lowest and highest strip origin x the strip may rest at; absent until computed.
  std::optional<Range> bounds;
  // Frame-clock elapsed time of the last touch-down or swipe input.
  ecs::Duration last_input;
  // Trackpad widths per second, already multiplied by the swipe gain.
  double velocity = 0.0;
  // The strip's unrounded origin x.
  double position = 0.0;
  // A finger rests on the trackpad.
  bool touching = false;
  // The last frame that moved the strip contained swipe events.
  bool swiped = false;
  bool operator==(const Scrolling&) const = default;
};

// A parked (hidden) strip: the origin it takes and the window to focus when it is shown.
struct PreviousStripPosition {
  IVec2 origin;
  std::optional<ecs::Entity> focus;
  bool operator==(const PreviousStripPosition&) const = default;
};

// ---- verification markers ----------------------------------------------------------------

// A focus request that the system has not confirmed yet; `asked_again` is set once the focus
// has been asked for a second time. Always inserted together with a Timeout.
struct VerifyFocus {
  bool asked_again = false;
  bool operator==(const VerifyFocus&) const = default;
};

// The window's size is applied again the next time it gets the focus.
struct VerifyWindowSize {};

// The window's frame is re-read and its position committed again on the next passes.
struct VerifyWindowPosition {
  std::uint8_t passes_left = 3;
  bool operator==(const VerifyWindowPosition&) const = default;
};

// The window's destruction report was deferred; checks left before it is given up.
struct PendingDestroyCheck {
  std::uint8_t checks_left = 3;
  bool operator==(const PendingDestroyCheck&) const = default;
};

// ---- operating-system objects and process life cycle -------------------------------------

// One window: its operation table. Main thread only.
struct Window {
  std::unique_ptr<manager::WindowApi> api;

  manager::WindowApi& operator*() const { return *api; }
  manager::WindowApi* operator->() const { return api.get(); }
};

// One running application: its operation table. Main thread only.
struct Application {
  std::unique_ptr<manager::ApplicationApi> api;

  manager::ApplicationApi& operator*() const { return *api; }
  manager::ApplicationApi* operator->() const { return api.get(); }
};

// A running process seen by the daemon: its operation table. Main thread only.
struct BProcess {
  std::unique_ptr<manager::ProcessApi> api;

  manager::ProcessApi& operator*() const { return *api; }
  manager::ProcessApi* operator->() const { return api.get(); }
};

// The process or application was already running when the daemon started.
struct ExistingMarker {};
// Launched while the daemon runs and not settled yet.
struct FreshMarker {};

// The times left to ask a launched application (or its process) for its windows once it is
// no longer fresh and still has none.
struct PendingWindowRecovery {
  std::uint32_t attempts_left = 60;
  bool operator==(const PendingWindowRecovery&) const = default;
};
// The application's accessibility observers are not all registered yet.
struct PendingApplicationObservation {};

// A brute-force scan for an application's windows on other Spaces; dropping it cancels the
// task.
struct BruteforceWindows {
  ecs::Task<std::vector<std::unique_ptr<manager::WindowApi>>> task;
};

// The floating windows of one native Space on one display, brought to the front or sent
// back as one layer; a child of its display entity.
struct FloatingLayer {
  std::uint64_t space_id = 0;
  bool front = true;
  bool operator==(const FloatingLayer&) const = default;
};

// ---- markers of short-lived entities (each with a Timeout) -------------------------------

// A text shown on screen while the entity lives.
struct FlashMessage {
  std::string text;
  bool operator==(const FlashMessage&) const = default;
};

// The focus came from a click on `window`; mouse-follows-focus leaves the pointer alone.
struct ClickFocusMarker {
  ecs::Entity window;
  bool operator==(const ClickFocusMarker&) const = default;
};

// A mouse button is held over `window`; focus-time auto-centring is skipped.
struct MouseHeldMarker {
  ecs::Entity window;
  bool operator==(const MouseHeldMarker&) const = default;
};

// A focus report for a window id that has no entity yet.
struct StrayFocusEvent {
  WindowId window_id = 0;
  bool operator==(const StrayFocusEvent&) const = default;
};

// A pending retry of bringing `application` to the front.
struct RetryFrontSwitch {
  ecs::Entity application;
  bool operator==(const RetryFrontSwitch&) const = default;
};

// ---- resources ---------------------------------------------------------------------------

// Present from the start-up assembly until the initial window census is done.
struct Initializing {};

// A desktop rule sent the window to another native desktop: it is neither placed in a strip
// nor focused when it appears.
struct SentToInactiveDesktop {};

// The window server shows the window on every Space (or the program pinned it to Desktops):
// it floats outside the strips.
struct StickyWindowMarker {};

}  // namespace lumvik
