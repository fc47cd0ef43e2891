// The overview's place in the frame: its event queue and resources, the main system in
// PreUpdate, the upkeep in Update and the refresh in Last, with their run conditions.
#pragma once

#include <optional>

#include "ecs/app.h"
#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/layout.h"
#include "src/overview/phase.h"
#include "src/overview/view.h"

namespace lumvik {

// True while a scrub may need releasing or the view has pending work: retired panels, a build
// not yet revealed, a live-preview re-request, or streams being stopped.
bool overview_needs_upkeep(ecs::Res<OverviewPhase> phase, std::optional<ecs::MainRes<OverviewViewState>> view);

// Strips whose layout, target or selection changed, and other entities that moved, resized or
// took the focus, since the condition's last evaluation.
using OverviewStripChanges =
    ecs::Query<ecs::Entity, ecs::With<LayoutStrip>,
               ecs::Or<ecs::Changed<LayoutStrip>, ecs::Changed<RepositionMarker>, ecs::Added<ActiveWorkspaceMarker>,
                       ecs::Added<PreviousStripPosition>>>;
using OverviewWindowChanges =
    ecs::Query<ecs::Entity, ecs::Without<LayoutStrip>,
               ecs::Or<ecs::Changed<LayoutPosition>, ecs::Changed<Bounds>, ecs::Added<FocusedMarker>>>;

// True in the frames in which the shown overview must follow a layout change: at once while
// it is open; changes seen while it opens or follows a gesture in its first open frame;
// never while it is closed or closing (those changes are forgotten).
bool overview_layout_changed(ecs::Res<OverviewPhase> phase, ecs::RemovedComponents<Window> removed,
                             OverviewStripChanges strips, OverviewWindowChanges windows, ecs::Local<bool> remembered);

// The overview plugin: the OverviewEvent queue, OverviewPhase and OverviewSession, and the
// three systems.
void add_overview_systems(ecs::App& app);

}  // namespace lumvik
