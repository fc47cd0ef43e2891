/*
 * Ties one world to the schedules that run over it and the plugins that fill both. A plugin is
 * built as soon as it is adopted, while finish and cleanup come later, at the latest in the first
 * update. Each update then runs the stages of main_order_, preceded the first time by those of
 * startup_order_. A runner takes over the App and decides how many updates happen; run_until_exit
 * polls plugins for readiness first and loops until an AppExit message shows up. The plugins at
 * the end supply task pools, a frame counter, clocks and that looping runner.
 */
#include "ecs/app.h"

#include <algorithm>
#include <thread>

namespace ecs {

namespace {

void update_message_queues(World& world) { world.update_messages(); }

void advance_frame_count(ResMut<FrameCount> count) { count->value += 1; }  // u32: wraps

// The order matters: the virtual clock advances by the delta the real clock has just computed, and
// Time then takes over the virtual clock's state, so systems reading Time follow virtual time.
void update_time(Res<TimeSource> source, ResMut<RealTime> real, ResMut<VirtualTime> virt, ResMut<Time> time) {
  real->update(source->now());
  virt->advance_with_real_delta(real.get().delta());
  time->assign(virt.get());
}

}  // namespace

App::App() : world_(std::make_unique<World>()) {
  world_->add_messages<AppExit>();
  startup_order_ = {Label(Startup)};
  main_order_ = {Label(First), Label(PreUpdate), Label(Update), Label(PostUpdate), Label(Last)};
  // Creates the built-in stages up front. The order they run in comes from the two label lists,
  // not from their place in stages_.
  for (const Label& label : startup_order_) stage(label);
  for (const Label& label : main_order_) stage(label);
  // Chained, so within First the clocks move only after the message queues were updated.
  configure_sets(First, chain(RuntimeSet::MessageUpdate, RuntimeSet::TimeUpdate));
  add_systems(First, Configs(sys<update_message_queues>).in_set(RuntimeSet::MessageUpdate));
}

App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    // The old stages and plugins must go while the old world still exists; assigning world_ first
    // would destroy it under them.
    stages_.clear();
    plugins_.clear();
    world_ = std::move(other.world_);
    stages_ = std::move(other.stages_);
    main_order_ = std::move(other.main_order_);
    startup_order_ = std::move(other.startup_order_);
    plugins_ = std::move(other.plugins_);
    finished_ = other.finished_;
    cleaned_ = other.cleaned_;
    started_ = other.started_;
    frames_ = other.frames_;
    runner_ = std::move(other.runner_);
  }
  return *this;
}

App::~App() {
  // Systems go before the world whose data they point into.
  stages_.clear();
  plugins_.clear();
}

void App::adopt(std::unique_ptr<Plugin> plugin) {
  // The reference outlives the move because only the pointer changes hands, even if build adds
  // plugins and plugins_ reallocates. Storing before building puts such nested plugins after their
  // parent.
  Plugin& added = *plugin;
  plugins_.push_back(std::move(plugin));
  added.build(*this);
}

PluginsState App::plugins_state() {
  if (cleaned_) return PluginsState::Cleaned;
  if (finished_) return PluginsState::Finished;
  // Plugins may add plugins while asked; index rather than iterate.
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (!plugins_[i]->ready(*this)) return PluginsState::Adding;
  }
  return PluginsState::Ready;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  names.reserve(plugins_.size());
  for (const auto& plugin : plugins_) names.push_back(plugin->name());
  return names;
}

void App::finish() {
  if (finished_) return;
  // Set before the loop, so a plugin that calls finish again returns at once. The index loop also
  // reaches plugins added meanwhile.
  finished_ = true;
  for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->finish(*this);
}

void App::cleanup() {
  if (cleaned_) return;
  // Does nothing if finish already ran, so no plugin is cleaned up before the finish pass.
  finish();
  cleaned_ = true;
  for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->cleanup(*this);
}

// Finds the schedule or creates an empty one. References stay valid as more stages are added,
// since each schedule is allocated on its own.
Schedule& App::stage(Label label) {
  for (auto& s : stages_) {
    if (s->label() == label) return *s;
  }
  stages_.push_back(std::make_unique<Schedule>(label));
  return *stages_.back();
}

bool App::has_stage(Label label) const {
  return std::ranges::any_of(stages_, [&](const auto& s) { return s->label() == label; });
}

App& App::add_systems(Label stage_label, Configs configs) {
  stage(stage_label).add_systems(std::move(configs));
  return *this;
}

App& App::configure_sets(Label stage_label, Configs configs) {
  stage(stage_label).configure_sets(std::move(configs));
  return *this;
}

AppExit App::run() {
  Runner runner = std::move(runner_);
  // Cleared so that the App handed to the runner no longer carries one; *this is moved from
  // afterwards.
  runner_ = nullptr;
  if (!runner) runner = run_once;
  return runner(std::move(*this));
}

// Unlike stage, an unknown label creates nothing and is skipped.
void App::run_stage(const Label& label) {
  for (auto& s : stages_) {
    if (s->label() == label) {
      s->run(*world_);
      return;
    }
  }
}

void App::update() {
  // Covers callers that update without a runner; it does not wait for plugins to be ready.
  if (!cleaned_) cleanup();
  world_->trace().set_frame(frames_);
  if (!started_) {
    // Set before the stages run, so a startup system that throws does not make the next update
    // repeat startup.
    started_ = true;
    for (const Label& label : startup_order_) run_stage(label);
  }
  for (const Label& label : main_order_) run_stage(label);
  ++frames_;
}

// The first error in the message window wins, otherwise the last success: success, error 3, error
// 4 gives error 3.
std::optional<AppExit> App::should_exit() const {
  const auto* exits = world_->get_resource<Messages<AppExit>>();
  if (!exits || exits->is_empty()) return std::nullopt;
  std::optional<AppExit> result;
  for (AppExit exit : exits->since(exits->window_start())) {
    if (exit.is_error()) return exit;
    result = exit;
  }
  return result;
}

AppExit run_until_exit(App app) {
  if (app.plugins_state() != PluginsState::Cleaned) {
    while (app.plugins_state() == PluginsState::Adding) {
      // Plugins may be waiting on pool tasks, so these are run here; the thread yields only after
      // a pass that ran none.
      if (run_pending_pool_work(app.world()) == 0) std::this_thread::yield();
    }
    app.finish();
    app.cleanup();
  }
  while (true) {
    app.update();
    if (auto exit = app.should_exit()) return *exit;
  }
}

// Runs one frame without polling readiness; no exit message counts as success.
AppExit run_once(App app) {
  app.update();
  return app.should_exit().value_or(AppExit::success());
}

void TaskPoolPlugin::build(App& app) {
  // May report 0 when the number is unknown, which is then treated as one core.
  unsigned cores = std::thread::hardware_concurrency();
  TaskPoolOptions::Counts counts =
      options.inline_tasks ? TaskPoolOptions::Counts{0, 0, 0} : options.thread_counts(cores == 0 ? 1 : cores);
  World& world = app.world();
  const ThreadHooks& hooks = options.hooks;
  // A pool already in the world is kept, and the options do not affect it.
  if (!world.has_resource<IoTaskPool>()) world.insert_resource(IoTaskPool(counts.io, hooks));
  if (!world.has_resource<AsyncComputeTaskPool>()) {
    world.insert_resource(AsyncComputeTaskPool(counts.async_compute, hooks));
  }
  if (!world.has_resource<ComputeTaskPool>()) world.insert_resource(ComputeTaskPool(counts.compute, hooks));
}

std::size_t run_pending_pool_work(World& world) {
  std::size_t ran = 0;
  if (const auto* pool = world.get_resource<ComputeTaskPool>()) ran += pool->run_local_tasks();
  if (const auto* pool = world.get_resource<AsyncComputeTaskPool>()) ran += pool->run_local_tasks();
  if (const auto* pool = world.get_resource<IoTaskPool>()) ran += pool->run_local_tasks();
  return ran;
}

void FrameCountPlugin::build(App& app) {
  app.init_resource<FrameCount>();
  // Counting in Last lets the earlier stages of a frame all read the same number.
  app.add_systems(Last, sys<advance_frame_count>);
}

void TimePlugin::build(App& app) {
  World& world = app.world();
  // A source inserted beforehand is kept, so a program can supply its own clock.
  if (!world.has_resource<TimeSource>()) world.insert_resource(TimeSource::monotonic());
  world.init_resource<RealTime>();
  world.init_resource<VirtualTime>();
  world.init_resource<Time>();
  app.add_systems(First, Configs(sys<update_time>).in_set(RuntimeSet::TimeUpdate));
}

void ScheduleRunnerPlugin::build(App& app) { app.set_runner(run_until_exit); }

void MinimalPlugins::build(App& app) {
  TaskPoolPlugin pools;
  pools.options = task_pools;
  app.add_plugins(std::move(pools), FrameCountPlugin{}, TimePlugin{}, ScheduleRunnerPlugin{});
}

}  // namespace ecs
