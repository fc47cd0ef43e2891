// The layout pass: the six systems that turn changed strips, changed window sizes and the
// reshuffle and keep-visible requests into window positions, chained in this order in the
// Layout set of the Update stage (the commands each one queues are applied before the next
// one runs):
//
//   layout_sizes_changed      windows whose size changed mark their strips changed
//   layout_strip_changed      changed strips get each window's LayoutPosition and size
//   reshuffle_layout_strip    a strip moves so that a window with ReshuffleAroundMarker is
//                             where the user expects it
//   ensure_visible_in_strip   a strip moves the least distance that shows a window with
//                             EnsureVisibleMarker
//   position_layout_strips    every window of a strip that moved gets placed again
//   position_layout_windows   placed windows get their screen Position (animated or at once)
//
// and the strip bookkeeping of a window leaving its strip (`compensate_strip_offset`), which
// the observers call.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/world.h"
#include "src/config/config.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/ecs/layout_geometry.h"
#include "src/ecs/size_fit.h"
#include "src/ecs/user_resizing.h"
#include "src/ecs/params.h"
#include "src/ecs/workspace.h"
#include "src/manager/display.h"

namespace ecs {
class App;
}

namespace lumvik {

// ---- what the layout reads --------------------------------------------------------------

// The displays, by entity.
using LayoutDisplayQuery = ecs::Query<const manager::Display&, ecs::Opt<const DockPosition&>>;

// The usable rectangle of a display entity; none when the entity is not a display.
std::optional<IRect> usable_bounds(const LayoutDisplayQuery& displays, ecs::Entity display,
                                   const config::Config& config);

// A display's bounds with the top moved down by the larger of its menu bar and its notch: the
// frame the strips are centred in (no padding, no Dock).
IRect display_frame(const manager::Display& display);

// The geometry of a window as the layout measures it; none when the window lacks a part.
std::optional<WindowGeometry> window_geometry(const WindowGeometryQuery& windows, ecs::Entity window);

// Where a strip is going: its pending RepositionMarker target; else, while a swipe left it
// outside its scroll bounds, the bound it springs back to; else its Position.
IVec2 effective_origin(const Position& position, const RepositionMarker* target, const Scrolling* scrolling);

// ---- the strip of a window --------------------------------------------------------------

// The strips as the reshuffle and keep-visible systems read them.
using StripPlaceQuery = ecs::Query<ecs::Entity, const LayoutStrip&, const Position&, ecs::Opt<const ecs::ChildOf&>,
                                   ecs::Opt<const RepositionMarker&>, ecs::Opt<const Scrolling&>,
                                   ecs::Has<PreviousStripPosition>, ecs::Without<Window>>;

// The strips, the displays and the configuration.
struct StripLookup {
  StripPlaceQuery strips;
  LayoutDisplayQuery displays;
  ecs::Res<config::Config> config;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&StripLookup::strips), ecs::field(&StripLookup::displays),
                      ecs::field("config", &StripLookup::config)};
  }
};

// A strip that holds a window, with what the layout needs to move it.
struct StripRecord {
  const LayoutStrip* layout = nullptr;
  ecs::Entity strip;
  Position position;
  // Where the strip is going (see effective_origin).
  IVec2 origin;
  // The usable rectangle of the strip's display.
  IRect usable;
  // The display's frame below its menu bar (see display_frame).
  IRect frame;
  // The strip was hidden and has not been shown again yet.
  bool returning = false;
};

// The first strip, in query order, that holds the window; none when there is none or its
// parent is no display.
std::optional<StripRecord> find_strip_of_window(const StripLookup& lookup, ecs::Entity window);

// ---- the layout pass --------------------------------------------------------------------

// Windows of a strip whose size changed or is about to: their strips are marked changed.
using ResizedWindowQuery =
    ecs::Query<ecs::Entity, ecs::Or<ecs::Changed<Bounds>, ecs::Changed<ResizeMarker>>, ecs::With<Window>>;
void layout_sizes_changed(ResizedWindowQuery resized, ecs::Query<LayoutStrip&, ecs::Without<Window>> strips,
                          ecs::Local<std::vector<ecs::Entity>> scratch);

// Scratch buffers of layout_strip_changed, kept between runs.
struct StripLayoutScratch {
  StripWindowSizes sizes;
  std::vector<WindowRect> rects;
  std::vector<ecs::Entity> fullscreen;  // the windows of full-screen columns
};

using ChangedStripQuery = ecs::Query<ecs::Entity, const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>,
                                     ecs::Changed<LayoutStrip>, ecs::Without<Window>>;
using LaidOutWindowQuery =
    ecs::Query<const Position&, Bounds&, LayoutPosition&, ecs::Opt<ResizeMarker&>, ecs::Opt<SizeFit&>,
               ecs::Has<UserResizing>, ecs::With<Window>, ecs::Without<LayoutStrip>>;

// Every changed strip on a display is laid out again: each window's LayoutPosition is set (and
// marked changed, also when equal) and its size goes to its pending ResizeMarker, else to Bounds.
// A size the window's application does not take goes in the form it does (SizeFit), which
// forgets a length the layout no longer asks for. A window the user is resizing keeps its
// place and size; the others are laid out around it. The window of a full-screen column is
// left as the system frames it.
void layout_strip_changed(ChangedStripQuery strips, LayoutDisplayQuery displays, ecs::Res<config::Config> config,
                          LaidOutWindowQuery windows, ecs::Res<ecs::Time> time, ecs::Local<StripLayoutScratch> scratch);

void reshuffle_layout_strip(ecs::Query<ecs::Entity, const LayoutPosition&, ecs::With<ReshuffleAroundMarker>> marked,
                            StripLookup lookup, ecs::Query<const ManualStripOffset&> manual,
                            ecs::Query<const ResizeAnchor&> anchors, WindowGeometryQuery windows,
                            ecs::Commands commands);

void ensure_visible_in_strip(ecs::Query<ecs::Entity, const EnsureVisibleMarker&, const LayoutPosition&> marked,
                             StripLookup lookup, WindowGeometryQuery windows,
                             ecs::Query<Position&, ecs::With<LayoutStrip>, ecs::Without<Window>> strip_positions,
                             ecs::Commands commands);

void position_layout_strips(
    ecs::Query<const LayoutStrip&, ecs::Or<ecs::Changed<Position>, ecs::Changed<RepositionMarker>>,
               ecs::Without<Window>>
        moved,
    ecs::Query<LayoutPosition&, ecs::With<Window>, ecs::Without<LayoutStrip>> windows);

// How one window of a strip is placed (built for every window of every strip per run).
struct Placement {
  IVec2 origin;
  std::optional<ecs::Entity> display;
  bool fullscreen = false;  // the system frames a full-screen window: it is not placed
  bool scrolling = false;
  bool in_stack = false;
  bool snap = false;
  bool tabbed = false;
  bool hidden_tab = false;
};
using PlacementRecords = std::unordered_map<ecs::Entity, Placement>;

using PlacedWindowQuery =
    ecs::Query<ecs::Entity, const Window&, const LayoutPosition&, Position&, Bounds&, ecs::Opt<const ResizeMarker&>,
               ecs::Has<ParkedTabMarker>, ecs::Changed<LayoutPosition>, ecs::Without<LayoutStrip>,
               ecs::Without<UserResizing>>;
using PlacedStripQuery = ecs::Query<ecs::Entity, const LayoutStrip&, const Position&, ecs::Opt<const RepositionMarker&>,
                                    ecs::Has<Scrolling>, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>>;

void position_layout_windows(PlacedWindowQuery windows, PlacedStripQuery strips,
                             ecs::Query<const SnapStripMarker&> snaps, LayoutDisplayQuery displays,
                             ecs::Res<config::Config> config, ecs::Commands commands,
                             ecs::Local<PlacementRecords> records);

// Adds the six systems to the Update stage, set Layout, as one chain that runs only once
// Initializing is gone.
void add_layout_systems(ecs::App& app);

// ---- a window leaving its strip ---------------------------------------------------------

// Strips with what the edits that take windows out of them, or move columns between them,
// read and write.
using RemovableStripQuery =
    ecs::Query<ecs::Entity, LayoutStrip&, Position&, ecs::Opt<RepositionMarker&>, ecs::Opt<Scrolling&>,
               ecs::Opt<const ecs::ChildOf&>, ecs::Has<ActiveWorkspaceMarker>, ecs::Has<PreviousStripPosition>,
               ecs::Has<ManualStripOffset>, ecs::Without<Window>>;
using RemovableStrip = RemovableStripQuery::Item;

// The parts of a RemovableStrip by name.
struct StripParts {
  ecs::Entity entity;
  ecs::Mut<LayoutStrip> layout;
  ecs::Mut<Position> position;
  ecs::Mut<RepositionMarker> target;
  ecs::Mut<Scrolling> scrolling;
  const ecs::ChildOf* parent = nullptr;
  bool active = false;
  bool returning = false;
  bool manual_offset = false;

  explicit StripParts(const RemovableStrip& item);
  std::optional<ecs::Entity> display() const;
};

// Moves a strip right by `width`: its Position x, its pending target x and its scroll
// position. When `free`, by the whole width; otherwise each value goes no further right than
// the larger of where it was and `left_edge`, so a strip at or right of that edge stays.
// Each value present is marked changed.
void shift_strip_right(StripParts& strip, std::int32_t width, bool free, std::int32_t left_edge);

// Whether the window's whole column went and, when that column stood left of the anchor
// window, its width.
struct RemovedColumn {
  bool vanished = false;
  std::int32_t width = 0;
  bool operator==(const RemovedColumn&) const = default;
};

// Takes the window out of the strip. When the anchor is given and stands in a column right of
// the window's, the window's column is measured first (the widest target width of its
// windows): vanished tells that it was measured and the strip lost a column.
RemovedColumn remove_and_measure(LayoutStrip& strip, ecs::Entity window, std::optional<ecs::Entity> anchor,
                                 const WindowGeometryQuery& windows);

// Takes the window out of the strip and, when its whole column vanished left of the anchor
// (used only on the active strip that is not returning), shifts the strip right by that
// column's width so the anchor stays where it is on screen.
void compensate_strip_offset(RemovableStrip strip, ecs::Entity window, std::optional<ecs::Entity> anchor,
                             const WindowGeometryQuery& windows, const LayoutDisplayQuery& displays,
                             const config::Config& config);

}  // namespace lumvik
