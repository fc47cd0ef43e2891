// The app: a world, its stages, the main order, plugins and the runner.
//
// Stages: Startup (once, on the first update, before the others), then the main order
// First, PreUpdate, Update, PostUpdate, Last. More stages can be created and the main
// order edited. In First, the runtime's sets MessageUpdate (rotates every message queue)
// and TimeUpdate (advances the clocks) run in that order, so a system placed between them
// sees fresh messages and makes its wait part of the frame's delta.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/conditions.h"
#include "ecs/schedule.h"
#include "ecs/task_pool.h"
#include "ecs/time.h"
#include "ecs/world.h"

namespace ecs {

enum class CoreStage : std::uint8_t { Startup, First, PreUpdate, Update, PostUpdate, Last };
inline constexpr CoreStage Startup = CoreStage::Startup;
inline constexpr CoreStage First = CoreStage::First;
inline constexpr CoreStage PreUpdate = CoreStage::PreUpdate;
inline constexpr CoreStage Update = CoreStage::Update;
inline constexpr CoreStage PostUpdate = CoreStage::PostUpdate;
inline constexpr CoreStage Last = CoreStage::Last;

// The runtime's own sets in First.
enum class RuntimeSet : std::uint8_t { MessageUpdate, TimeUpdate };

// Resource: frames completed, wrapping; incremented in Last.
struct FrameCount {
  std::uint32_t value = 0;
};

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void build(App& app) = 0;
  // False while the plugin still waits for something (the runner keeps waiting).
  virtual bool ready(App&) { return true; }
  virtual void finish(App&) {}
  virtual void cleanup(App&) {}
  virtual std::string name() const { return "plugin"; }
};

enum class PluginsState : std::uint8_t { Adding, Ready, Finished, Cleaned };

class App {
 public:
  // A runner takes the app over (it is passed as an rvalue: the runner owns it).
  using Runner = std::function<AppExit(App&&)>;

  App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  World& world() { return *world_; }
  const World& world() const { return *world_; }

  // Adds plugins (objects derived from Plugin, or functions taking App&); each one's build
  // runs when it is added.
  template <class... P>
  App& add_plugins(P&&... plugins) {
    (add_plugin(std::forward<P>(plugins)), ...);
    return *this;
  }
  PluginsState plugins_state();
  // The names of the plugins, in the order they were added (and built).
  std::vector<std::string> plugin_names() const;
  // Each runs the plugins' step once.
  void finish();
  void cleanup();

  App& add_systems(Label stage, Configs configs);
  App& configure_sets(Label stage, Configs configs);
  template <class F>
  App& add_observer(F observer) {
    world_->add_observer(std::move(observer));
    return *this;
  }

  template <class T>
  App& insert_resource(T value) {
    world_->insert_resource(std::move(value));
    return *this;
  }
  template <class T>
  App& init_resource() {
    world_->init_resource<T>();
    return *this;
  }
  template <class T>
  App& insert_main_resource(T value) {
    world_->insert_main_resource(std::move(value));
    return *this;
  }
  template <class T>
  App& init_main_resource() {
    world_->init_main_resource<T>();
    return *this;
  }
  // Registers a message queue (idempotent); it rotates in First every frame.
  template <class T>
  App& add_message() {
    world_->add_messages<T>();
    return *this;
  }

  // The stage with this label, created when absent (it runs only once placed in an order).
  Schedule& stage(Label label);
  bool has_stage(Label label) const;
  std::vector<Label>& main_order() { return main_order_; }
  std::vector<Label>& startup_order() { return startup_order_; }

  void set_runner(Runner runner) { runner_ = std::move(runner); }
  // Hands the app to its runner and returns what the runner returns.
  AppExit run();
  // One frame: the startup stages the first time, then the main order. Plugins not yet
  // finished and cleaned up are, first.
  void update();
  // The exit requested by the messages of the last two frames: the first error exit, else
  // success; nothing when there is no exit message.
  std::optional<AppExit> should_exit() const;
  std::uint64_t frames() const { return frames_; }

 private:
  template <class P>
  void add_plugin(P&& plugin) {
    using T = std::decay_t<P>;
    if constexpr (std::is_base_of_v<Plugin, T>) {
      adopt(std::make_unique<T>(std::forward<P>(plugin)));
    } else {
      static_assert(std::is_invocable_v<T&, App&>, "a plugin is a Plugin or a function taking App&");
      adopt(std::make_unique<FunctionPlugin<T>>(std::forward<P>(plugin)));
    }
  }
  template <class F>
  class FunctionPlugin final : public Plugin {
   public:
    explicit FunctionPlugin(F f) : f_(std::move(f)) {}
    void build(App& app) override { f_(app); }
    std::string name() const override { return std::string(type_name<F>()); }

   private:
    F f_;
  };
  void adopt(std::unique_ptr<Plugin> plugin);
  void run_stage(const Label& label);

  // The world is declared first and so destroyed last: systems point into it.
  std::unique_ptr<World> world_;
  std::vector<std::unique_ptr<Schedule>> stages_;
  std::vector<Label> main_order_;
  std::vector<Label> startup_order_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  bool finished_ = false;
  bool cleaned_ = false;
  bool started_ = false;
  std::uint64_t frames_ = 0;
  Runner runner_;
};

// Loops update() until an exit is requested; finishes the plugins first, running pending
// main-thread pool work while a plugin is not ready.
AppExit run_until_exit(App app);
// One update, then the requested exit (success when none).
AppExit run_once(App app);

// Task pools sized by the options (inserted unless present).
struct TaskPoolPlugin : Plugin {
  TaskPoolOptions options;
  void build(App& app) override;
  std::string name() const override { return "ecs::TaskPoolPlugin"; }
};
// Runs pending main-thread work of the three pools; returns how many jobs ran.
std::size_t run_pending_pool_work(World& world);

// FrameCount, incremented in Last.
struct FrameCountPlugin : Plugin {
  void build(App& app) override;
  std::string name() const override { return "ecs::FrameCountPlugin"; }
};

// TimeSource (the monotonic clock unless one is present), RealTime, VirtualTime and Time,
// updated in First, set TimeUpdate.
struct TimePlugin : Plugin {
  void build(App& app) override;
  std::string name() const override { return "ecs::TimePlugin"; }
};

// Installs run_until_exit as the runner.
struct ScheduleRunnerPlugin : Plugin {
  void build(App& app) override;
  std::string name() const override { return "ecs::ScheduleRunnerPlugin"; }
};

// Task pools, frame count, time and the looping runner.
struct MinimalPlugins : Plugin {
  TaskPoolOptions task_pools;
  void build(App& app) override;
  std::string name() const override { return "ecs::MinimalPlugins"; }
};

}  // namespace ecs
