// Applications hidden and shown, windows minimized and restored: each report becomes the
// window's Unmanaged state; the observers of that component take the window out of its strip
// and bring it back.
#pragma once

#include <tuple>

#include "ecs/hierarchy.h"
#include "ecs/world.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"

namespace lumvik {

struct VisibilityParams {
  ecs::MessageReader<Event> events;
  ecs::Query<const Application&, ecs::Opt<const ecs::Children&>> applications;
  ecs::Query<const Window&, ecs::Entity, ecs::Opt<const Unmanaged&>, ecs::Has<FloatsWhenRestored>> windows;
  ecs::Commands commands;

  static constexpr auto ecs_fields() {
    return std::tuple{ecs::field(&VisibilityParams::events), ecs::field(&VisibilityParams::applications),
                      ecs::field(&VisibilityParams::windows), ecs::field(&VisibilityParams::commands)};
  }
};

// ApplicationHidden: the application's managed windows become Hidden. ApplicationVisible: its
// Hidden windows are managed again. WindowMinimized: a floating window becomes Minimized and
// floats again when restored; a managed or hidden one becomes Minimized. WindowDeminimized: a
// minimized window is managed again, or floats when it floated before.
void application_visibility_trigger(VisibilityParams params);

}  // namespace lumvik
