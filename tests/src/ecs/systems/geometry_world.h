// A small daemon world over the simulated desktop for the geometry systems: the real
// schedule (register_triggers and register_systems), the frame clock on the simulator's
// virtual uptime clock, and display, strip and window entities whose windows are real window
// records, so that commits land on the simulated windows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ecs/app.h"
#include "src/ecs/components.h"
#include "src/ecs/drag.h"
#include "src/ecs/events.h"
#include "src/ecs/layout.h"
#include "src/ecs/plugins.h"
#include "src/ecs/resources.h"
#include "src/ecs/systems.h"
#include "src/manager/display.h"
#include "src/manager/resolver.h"
#include "src/manager/window_manager.h"
#include "src/platform/event_sender.h"
#include "src/platform/pool_threads.h"
#include "sys/clock.h"
#include "sys/objc.h"
#include "sys/skylight.h"
#include "tests/src/manager/manager_fixture.h"

namespace lumvik::systems_test {

namespace sim = sys::sim;
using namespace std::chrono_literals;

// One frame of a 60 Hz display.
inline constexpr std::chrono::nanoseconds kFrame{16'666'667};

struct WorldOptions {
  std::string config;               // lumvik.toml text
  std::size_t compute_threads = 0;  // 0: every task inline
  std::function<void(ecs::App&)> extra;  // further systems of a test

  static WorldOptions with_config(std::string text) {
    WorldOptions o;
    o.config = std::move(text);
    return o;
  }
  static WorldOptions with_threads(std::size_t n) {
    WorldOptions o;
    o.compute_threads = n;
    return o;
  }
  static WorldOptions with_extra(std::function<void(ecs::App&)> fn) {
    WorldOptions o;
    o.extra = std::move(fn);
    return o;
  }
};

class GeometryWorld : public manager_test::ManagerTest {
 protected:
  ~GeometryWorld() override {
    sys::objc::AutoreleasePool pool;
    app_.reset();
  }

  // The app with the real schedule; no Initializing (the start-up phase is over).
  void build(WorldOptions options = {}) {
    app_ = std::make_unique<ecs::App>();
    app_->insert_resource(ecs::TimeSource::from_function(
        [] { return ecs::Duration::nanos(static_cast<std::int64_t>(sys::uptime_nanoseconds())); }));
    ecs::MinimalPlugins minimal;
    if (options.compute_threads == 0) {
      minimal.task_pools.inline_tasks = true;
    } else {
      minimal.task_pools.compute = ecs::ThreadPolicy{options.compute_threads, options.compute_threads, 1.0};
      minimal.task_pools.hooks = platform_thread_hooks();
    }
    app_->add_plugins(std::move(minimal));
    ecs::VirtualTime virtual_time;
    virtual_time.set_max_delta(ecs::Duration::seconds(10));
    app_->insert_resource(virtual_time);
    app_->add_message<Event>();
    auto [sender, receiver] = make_event_channel();
    receiver_.emplace(std::move(receiver));
    auto [resolver, resolver_receiver] = manager::resolver_channel();
    resolver_receiver_.emplace(std::move(resolver_receiver));
    app_->insert_resource(WindowManagerHandle{
        std::make_unique<manager::WindowManagerOS>(sender, std::move(resolver), sys::SLSMainConnectionID())});
    app_->insert_resource(manager_test::config_of(options.config));
    app_->add_plugins(MouseEventsPlugin{});
    app_->add_plugins(FunctionPlugin("register_triggers", register_triggers),
                      FunctionPlugin("register_systems", register_systems));
    if (options.extra) options.extra(*app_);
    app_->finish();
    app_->cleanup();
    frame(0ns);  // Startup, and the first frame's zero delta
    forget_startup_displays();
  }

  // Start-up spawned the simulated displays with their strips; each test builds the displays,
  // strips and windows it needs itself, so those go (with everything under them).
  void forget_startup_displays() {
    std::vector<ecs::Entity> displays;
    for (auto [entity, display] : world().query<ecs::Entity, const manager::Display&>()) displays.push_back(entity);
    for (const ecs::Entity e : displays) world().despawn(e);
  }

  ecs::World& world() { return app_->world(); }
  ecs::App& app() { return *app_; }

  // One frame `dt` after the previous one.
  void frame(std::chrono::nanoseconds dt = kFrame) {
    if (dt > 0ns) sim::advance(dt);
    sys::objc::AutoreleasePool pool;
    app_->update();
  }
  void frames(int n, std::chrono::nanoseconds dt = kFrame) {
    for (int i = 0; i < n; ++i) frame(dt);
  }
  // Sets a component without marking it changed (as if written before the systems' last run).
  template <class T>
  void set_unchanged(ecs::Entity e, T value) {
    world().store<T>().at(e.index) = std::move(value);
  }
  // Reports as the sources would: written into the Event queue before the next frame.
  void report(Event event) { world().write_message(std::move(event)); }

  // The entity of the scenario's display `index` (as the system lists it).
  ecs::Entity display(std::size_t index = 0, bool active = true) {
    const sim::DisplayState state = sim::displays().at(index);
    manager::Display d;
    d.id = state.id;
    d.bounds = rect_of(state.bounds);
    d.menubar_height = static_cast<std::int32_t>(state.menubar_height);
    const ecs::Entity e = world().spawn(d);
    if (active) world().insert(e, ActiveDisplayMarker{});
    return e;
  }
  // A strip of single columns on `display`.
  ecs::Entity strip(ecs::Entity display, std::vector<Column> columns, bool active = true) {
    LayoutStrip layout;
    layout.columns.assign(columns.begin(), columns.end());
    const ecs::Entity e = world().spawn(layout, Position{}, ecs::ChildOf{display});
    if (active) world().insert(e, ActiveWorkspaceMarker{});
    return e;
  }
  // A window entity for the simulated window: its record, Position and Bounds from its frame.
  ecs::Entity window(sys::CGWindowID id) {
    auto record = manager_test::window_os(id);
    const IRect frame = record->update_frame().value();
    return world().spawn(Window{std::move(record)}, Position{frame.min.x, frame.min.y},
                         Bounds{frame.width(), frame.height()}, WidthRatio{}, LayoutPosition{});
  }
  // The window entity of the Editor's window with that title.
  ecs::Entity window(std::string_view title) {
    return window(manager_test::window_titled(manager_test::editor_pid(), title));
  }
  const manager::WindowApi& api(ecs::Entity e) { return *world().get<Window>(e)->api; }

  // What was written to the window's frame, in order: "AXPosition point(10, 20)".
  static std::vector<std::string> writes(sys::CGWindowID id) {
    std::vector<std::string> out;
    const std::string prefix = fmt::format("window {} ", id);
    for (const auto& call : sim::journal("AXUIElementSetAttributeValue")) {
      if (!call.args.starts_with(prefix)) continue;
      const auto attribute = call.args.find("AX", prefix.size());
      if (attribute != std::string::npos && (call.args.compare(attribute, 10, "AXPosition") == 0 ||
                                             call.args.compare(attribute, 6, "AXSize") == 0)) {
        out.push_back(call.args.substr(attribute));
      }
    }
    return out;
  }
  static sys::CGRect system_frame(sys::CGWindowID id) { return sim::window(id)->frame; }
  static IRect rect_of(sys::CGRect r) {
    return IRect::from_origin_size({static_cast<std::int32_t>(r.origin.x), static_cast<std::int32_t>(r.origin.y)},
                                   static_cast<std::int32_t>(r.size.width), static_cast<std::int32_t>(r.size.height));
  }

 private:
  std::unique_ptr<ecs::App> app_;
  std::optional<EventReceiver> receiver_;
  std::optional<manager::ResolverReceiver> resolver_receiver_;
};

}  // namespace lumvik::systems_test
