// A small app for the window and mouse command handlers: displays, strips built from columns,
// windows with fake operation tables and a fake window manager, the handlers in the Dispatch
// set, synthesized events fed back into the Event queue. No layout systems run, so the
// requests the handlers make (markers, messages, triggers) stay to be looked at.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/app.h"
#include "ecs/ecs.h"
#include "src/commands/handlers.h"
#include "src/ecs/commands.h"
#include "src/ecs/components.h"
#include "src/ecs/events.h"
#include "src/ecs/focus.h"
#include "src/ecs/layout_ops.h"
#include "src/ecs/params.h"
#include "src/ecs/resources.h"
#include "src/ecs/scroll.h"
#include "src/ecs/timeout.h"
#include "src/types/debug_text.h"
#include "tests/support/config_text.h"
#include "tests/support/fake_platform.h"

namespace command_world {

using namespace lumvik;

// What the handlers asked for by trigger, in order.
struct Seen {
  // Debug texts of the synthesized events.
  std::vector<std::string> synthesized;
  // The windows asked to be focused, with the raise flag.
  std::vector<std::pair<ecs::Entity, bool>> focus;
};

class CommandWorld {
 public:
  // The configuration always has an [options] table, so the option lists have their defaults.
  explicit CommandWorld(std::string_view config_text = "") {
    app.insert_resource(ecs::TimeSource(clock));
    app.add_plugins(ecs::TimePlugin{});
    std::string text(config_text);
    if (text.find("[options]") == std::string::npos) text.insert(0, "[options]\n");
    app.insert_resource(test::config_of(text));
    auto manager = fakes::FakeWindowManager::make();
    wm = manager->shared_state();
    app.insert_resource(WindowManagerHandle{std::move(manager)});
    app.add_message<Event>();
    app.add_message<InputEvent>();
    app.add_message<LayoutOpsProcessed>();
    app.add_message<PageFocusRequest>();
    app.add_message<PageHapticRequest>();
    app.init_resource<PageGestureState>();
    app.init_resource<FocusHistory>();
    app.init_resource<TimeoutMessageSystems>();
    app.init_resource<Seen>();
    app.init_resource<SnippetDialect>();
    add_timeout_observers(app.world());
    app.add_observer(ecs::sys<synthesized_event_trigger>);
    app.add_observer([](ecs::Trigger<SynthesizedEvent> trigger, ecs::ResMut<Seen> seen) {
      seen->synthesized.push_back(debug_string(trigger->event));
    });
    app.add_observer([](ecs::Trigger<FocusRequest> trigger, ecs::ResMut<Seen> seen) {
      seen->focus.emplace_back(trigger->entity, trigger->raise);
    });
    app.add_observer([](ecs::Trigger<ecs::Add<FocusedMarker>> trigger,
                        ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> focused, ecs::Commands commands) {
      for (const ecs::Entity other : focused) {
        if (other != trigger.entity()) commands.entity(other).remove<FocusedMarker>();
      }
    });
    commands::add_command_handlers(app);
    application = world().spawn(Application{fakes::FakeApplication::make(1)});
  }

  ecs::World& world() { return app.world(); }

  // A display with its menu bar, showing Space `space`; the active one when `active`.
  ecs::Entity display(DisplayId id, IRect bounds, std::int32_t menubar, SpaceId space, bool active = true) {
    manager::Display display;
    display.id = id;
    display.bounds = bounds;
    display.menubar_height = menubar;
    wm->current_spaces[id] = space;
    const ecs::Entity entity = world().spawn(display);
    if (active) world().insert(entity, ActiveDisplayMarker{});
    return entity;
  }
  // The usual display: (0,0)–(1920,1080) with a 25-point menu bar, Space 1.
  ecs::Entity main_display() { return display(1, {{0, 0}, {1920, 1080}}, 25, 1); }

  // A window numbered `id` with its frame and its place in its strip.
  ecs::Entity window(WindowId id, IRect frame, LayoutPosition layout = {}) {
    auto fake = fakes::FakeWindow::make(id);
    const ecs::Entity entity =
        world().spawn(Window{std::move(fake)}, ecs::ChildOf{application}, Position{frame.min.x, frame.min.y},
                      Bounds{frame.width(), frame.height()}, layout, WidthRatio{});
    names[entity] = id;
    return entity;
  }
  // A tiled window of `width` × `height` at the usual origin.
  ecs::Entity sized(WindowId id, std::int32_t width, std::int32_t height = 700) {
    return window(id, IRect::from_origin_size({0, 25}, width, height));
  }

  ecs::Entity strip(ecs::Entity display, SpaceId space, std::vector<Column> columns, bool active = true,
                    Position origin = {0, 25}) {
    LayoutStrip layout;
    layout.id = space;
    layout.columns.assign(columns.begin(), columns.end());
    const ecs::Entity entity = world().spawn(std::move(layout), origin, ecs::ChildOf{display});
    world().insert(entity, SelectedVirtualMarker{});
    if (active) world().insert(entity, ActiveWorkspaceMarker{});
    return entity;
  }
  static std::vector<Column> singles(std::initializer_list<ecs::Entity> windows) {
    std::vector<Column> out;
    for (const ecs::Entity w : windows) out.push_back(Column::single(w));
    return out;
  }

  // The fake behind a window's operation table, for its frame, title, role and subrole.
  fakes::FakeWindowState& fake(ecs::Entity window) {
    return dynamic_cast<fakes::FakeWindow&>(**world().get<Window>(window)).state();
  }

  void focus(ecs::Entity window) { world().insert(window, FocusedMarker{}); }
  std::optional<ecs::Entity> focused() {
    std::optional<ecs::Entity> found;
    world().run_system_once([&](ecs::Query<ecs::Entity, ecs::With<FocusedMarker>> q) {
      for (const ecs::Entity e : q) found = e;
    });
    return found;
  }

  void command(Operation operation) {
    world().write_message(Event{Event::Command{Command{Command::Window{std::move(operation)}}}});
  }
  void send(Command command) { world().write_message(Event{Event::Command{std::move(command)}}); }
  void mouse(MouseCommand command) { world().write_message(Event{Event::Command{Command{Command::Mouse{command}}}}); }

  void frame() {
    clock.advance(ecs::Duration::millis(16));
    app.update();
  }

  const LayoutStrip& layout(ecs::Entity strip) { return *world().get<LayoutStrip>(strip); }
  std::vector<Column> columns(ecs::Entity strip) {
    const auto& all = layout(strip).columns;
    return {all.begin(), all.end()};
  }
  // The pending size of a window, if a resize was asked.
  std::optional<ResizeMarker> resized(ecs::Entity window) {
    const ResizeMarker* marker = world().get<ResizeMarker>(window);
    return marker != nullptr ? std::optional(*marker) : std::nullopt;
  }
  std::optional<RepositionMarker> moved(ecs::Entity entity) {
    const RepositionMarker* marker = world().get<RepositionMarker>(entity);
    return marker != nullptr ? std::optional(*marker) : std::nullopt;
  }
  Seen& seen() { return world().resource_mut<Seen>(); }

  // How many messages of T are readable now.
  template <class T>
  std::size_t messages() {
    std::size_t n = 0;
    world().run_system_once([&](ecs::MessageReader<T> reader) {
      for ([[maybe_unused]] const auto& m : reader.read()) ++n;
    });
    return n;
  }
  // The texts of the flash messages alive now.
  std::vector<std::string> flashes() {
    std::vector<std::string> texts;
    world().run_system_once([&](ecs::Query<const FlashMessage&> q) {
      for (const FlashMessage& f : q) texts.push_back(f.text);
    });
    return texts;
  }

  ecs::ManualClock clock;
  ecs::App app;
  std::shared_ptr<fakes::FakeWindowManagerState> wm;
  ecs::Entity application;
  std::map<ecs::Entity, WindowId> names;
};

}  // namespace command_world
