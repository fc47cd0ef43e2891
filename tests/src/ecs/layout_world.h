// A small app for the layout systems and layout batches: one or two displays, strips built
// from columns, windows with fake operation tables, the layout chain, the layout operations
// system and the timer system, on a manual clock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/config/config.h"
#include "tests/support/config_text.h"
#include "src/ecs/client_handles.h"
#include "src/ecs/commands.h"
#include "src/ecs/drag.h"
#include "src/ecs/components.h"
#include "src/ecs/params.h"
#include "src/ecs/events.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/layout_systems.h"
#include "src/ecs/resources.h"
#include "src/ecs/timeout.h"
#include "src/manager/display.h"
#include "src/types/debug_text.h"
#include "tests/support/fake_platform.h"

namespace layout_world {

using namespace lumvik;

// The commands the layout batches sent on as synthesized events, in their debug text.
struct Synthesized {
  std::vector<std::string> events;
  // The focus requests, as "window number, raise".
  std::vector<std::pair<WindowId, bool>> focus;
};

using test::config_of;

class LayoutWorld {
 public:
  explicit LayoutWorld(std::string_view config_text = "") {
    app.insert_resource(ecs::TimeSource(clock));
    app.add_plugins(ecs::TimePlugin{});
    app.world().resource_mut<ecs::VirtualTime>().set_max_delta(ecs::Duration::seconds(10));
    app.insert_resource(config_of(config_text));
    auto manager = fakes::FakeWindowManager::make();
    wm = manager->shared_state();
    app.insert_resource(WindowManagerHandle{std::move(manager)});
    app.add_message<Event>();
    add_timeout_observers(app.world());
    app.init_resource<TimeoutMessageSystems>();
    app.init_resource<Synthesized>();
    app.add_observer([](ecs::Trigger<SynthesizedEvent> trigger, ecs::ResMut<Synthesized> seen) {
      seen->events.push_back(debug_string(trigger->event));
    });
    app.add_observer([](ecs::Trigger<FocusRequest> trigger, ecs::ResMut<Synthesized> seen, WindowQuery windows) {
      auto window = windows.get(trigger->entity);
      seen->focus.emplace_back(window ? std::get<0>(*window)->id() : -1, trigger->raise);
    });
    app.add_systems(ecs::Last, ecs::Configs(ecs::sys<expire_component_timers>));
    add_layout_systems(app);
    add_layout_ops(app);
    application = world().spawn(Application{fakes::FakeApplication::make(1)});
  }

  ecs::World& world() { return app.world(); }

  // A display of `width` × `height` points at `x`, showing Space `space`.
  ecs::Entity add_display(DisplayId id, std::int32_t x, std::int32_t width, std::int32_t height, SpaceId space) {
    manager::Display display;
    display.id = id;
    display.bounds = IRect{{x, 0}, {x + width, height}};
    wm->current_spaces[id] = space;
    return world().spawn(display);
  }

  // A display whose usable area is exactly width × height.
  ecs::Entity exact_display(DisplayId id, std::int32_t x, std::int32_t width, std::int32_t height, SpaceId space) {
    const ecs::Entity display = add_display(id, x, width, height, space);
    const IRect b = usable(display);
    auto* d = world().get_mut<manager::Display>(display);
    d->bounds.max.x += width - b.width();
    d->bounds.max.y += height - b.height();
    return display;
  }

  // The usable rectangle of a display, as the layout computes it.
  IRect usable(ecs::Entity display) {
    return manager::actual_display_bounds(*world().get<manager::Display>(display), nullptr,
                                          world().resource<config::Config>());
  }

  // A window numbered `id` with the given frame; not in any strip yet.
  ecs::Entity add_window(WindowId id, Bounds size = {400, 300}, Position position = {}) {
    auto fake = fakes::FakeWindow::make(id);
    fake->state().horizontal_padding = 0;
    const ecs::Entity window = world().spawn(Window{std::move(fake)}, ecs::ChildOf{application}, position, size,
                                                 LayoutPosition{}, WidthRatio{});
    by_id[id] = window;
    return window;
  }
  fakes::FakeWindowState& fake(ecs::Entity window) {
    return static_cast<fakes::FakeWindow&>(*world().get<Window>(window)->api).state();
  }

  // A strip of single columns of `windows` on `display`.
  ecs::Entity add_strip(ecs::Entity display, SpaceId space, std::uint32_t row, std::vector<Column> columns,
                        bool active, Position origin = {}) {
    LayoutStrip strip;
    strip.id = space;
    strip.virtual_index = row;
    strip.columns.assign(columns.begin(), columns.end());
    const ecs::Entity entity = world().spawn(std::move(strip), origin, ecs::ChildOf{display});
    if (active) world().insert(entity, ActiveWorkspaceMarker{});
    return entity;
  }
  static std::vector<Column> singles(std::initializer_list<ecs::Entity> windows) {
    std::vector<Column> out;
    for (ecs::Entity w : windows) out.push_back(Column::single(w));
    return out;
  }

  void frame(ecs::Duration after = ecs::Duration::millis(16)) {
    clock.advance(after);
    app.update();
  }
  // Frames until the layout is quiet (at most `limit`).
  void settle(int limit = 6) {
    for (int i = 0; i < limit; ++i) frame();
  }

  void send(Event event) { world().write_message(std::move(event)); }
  // Sends a request batch and returns the receiving half of its answer.
  ReplyReceiver apply(std::vector<LayoutOp> ops) {
    auto [sender, receiver] = make_reply_channel();
    send(Event{Event::Apply{std::move(ops), std::move(sender)}});
    return std::move(receiver);
  }
  void layout_command(std::vector<LayoutOp> ops) {
    send(Event{Event::Command{Command{Command::Layout{std::move(ops)}}}});
  }

  template <class T>
  T get(ecs::Entity e) {
    const T* value = world().get<T>(e);
    EXPECT_NE(value, nullptr);
    return value != nullptr ? *value : T{};
  }
  const LayoutStrip& strip(ecs::Entity e) { return *world().get<LayoutStrip>(e); }
  std::vector<std::string>& synthesized() { return world().resource_mut<Synthesized>().events; }

  // How many LayoutOpsProcessed messages are readable now.
  std::size_t processed() {
    std::size_t n = 0;
    world().run_system_once([&](ecs::MessageReader<LayoutOpsProcessed> reader) {
      for ([[maybe_unused]] const auto& m : reader.read()) ++n;
    });
    return n;
  }

  ecs::ManualClock clock;
  ecs::App app;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  std::map<WindowId, ecs::Entity> by_id;
  ecs::Entity application;
};

// The outcome texts of an answer: "ok" or the refusal text.
inline std::vector<std::string> outcomes(ReplyReceiver& receiver) {
  std::vector<std::string> out;
  auto answer = receiver.try_receive();
  if (!answer) return {"<no answer>"};
  const auto* applied = std::get_if<Response::Applied>(&answer->value);
  if (applied == nullptr) return {"<not applied>"};
  for (const OpOutcome& outcome : applied->outcomes) {
    if (const auto* refused = std::get_if<OpOutcome::Refused>(&outcome.value)) {
      out.push_back(refused->reason);
    } else {
      out.emplace_back("ok");
    }
  }
  return out;
}

}  // namespace layout_world
