// Carrying the model's frames to the windows: the commits of changed positions and sizes
// (spread over the compute task pool, one task per window), the verification of positions
// that applications may have ignored, and the frame-side half of the enhanced user-interface
// switch-back.
#pragma once

#include <optional>

#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/layout.h"
#include "src/ecs/params.h"
#include "src/ecs/size_fit.h"

namespace lumvik {

// Calls `reposition` on every window whose Position changed since the last run, except the
// windows a title-bar drag carries (their change is dropped).
void commit_window_position(
    std::optional<ecs::Res<WindowDrag>> drag,
    ecs::Query<ecs::Entity, const Window&, const Position&, ecs::Changed<Position>> windows,
    ecs::Res<ecs::ComputeTaskPool> pool);

using CommittedSizeQuery = ecs::Query<ecs::Entity, const Window&, const Bounds&, WidthRatio&, ecs::Has<SizeFit>,
                                      ecs::Has<SizeAsk>, ecs::Has<ResizeMarker>, ecs::Changed<Bounds>>;

// Calls `resize` on every window whose Bounds changed since the last run and refreshes its
// WidthRatio against the display of the strip that holds it (the active display for a window
// in no strip). The read the window layer makes right after a write decides what follows: a
// window that showed no change gets a SizeAsk to wait for its application's answer; one that
// answered with another size, outside an animated resize (whose end is verified on its own),
// gets a SizeAsk holding that answer, taken by answer_size_asks in the next frame (as is the
// answer of a window whose size the layout fits). Skipped, keeping the changes for later,
// unless exactly one strip and one display are active.
void commit_window_size(std::optional<ecs::Res<WindowDrag>> drag, ActiveWorkspace active,
                        ecs::Query<const LayoutStrip&, ecs::Opt<const ecs::ChildOf&>, ecs::Without<Window>> strips,
                        ecs::Query<const manager::Display&> displays, CommittedSizeQuery windows,
                        ecs::Res<ecs::ComputeTaskPool> pool, ecs::Res<ecs::Time> time, ecs::Commands commands);

using AskedSizeQuery =
    ecs::Query<ecs::Entity, const Window&, Bounds&, const SizeAsk&, ecs::Opt<const SizeFit&>, ecs::Has<ResizeMarker>>;

// Takes the answers to size writes: those in hand (a changed read right after the write, or a
// resize report at the size written) at once, the others by a read of the window once their
// wait is over (the reads spread over the compute pool as the commits are). The answer
// (answer_size) goes into Bounds and into the window's SizeFit, from which the layout takes the
// next shorter height to ask of a window that came out taller than its row. An ask whose
// window is being resized again, or whose Bounds moved on to another size, is dropped.
void answer_size_asks(AskedSizeQuery windows, ecs::Res<ecs::ComputeTaskPool> pool, ecs::Res<ecs::Time> time,
                      ecs::Commands commands);

// Re-reads the frame of every window under verification: in place, the marker goes; else
// the position is committed again and one check is used up (the marker goes with the last).
void verify_window_position(ecs::Query<ecs::Entity, const Window&, const Position&, VerifyWindowPosition&> windows,
                            ecs::Commands commands);

// Run condition: some application's enhanced user interface is due to be switched back on
// (entries busy right now are looked at in a later frame).
bool uptime_registry_sweep();
// Switches back on the enhanced user interface of every application whose time has come.
void run_deferred_ui_restore();

}  // namespace lumvik
