// The type-erased system: what schedules, observers and one-shot registries hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecs/entity.h"
#include "ecs/label.h"
#include "ecs/storage.h"
#include "ecs/type_name.h"

namespace ecs {

class World;

// What an observer is running for.
struct TriggerContext {
  Entity target;  // Entity::placeholder() for a trigger aimed at no entity
  const void* event;
  bool despawning;  // a Remove event caused by despawning the target
};

// Everything a parameter needs to fetch its value for one run.
struct SystemContext {
  World* world;
  Tick last_run;  // 0 before the first run: everything counts as added and changed
  Tick this_run;
  const TriggerContext* trigger;
};

// Why a parameter cannot be fetched. An invalid parameter (a missing resource) is told to
// the world's error handler; any other failure (no single match) quietly skips the run.
struct ParamFailure {
  std::string message;
  bool invalid = false;
};

enum class RunOutcome : std::uint8_t {
  Ran,
  SkippedByParam,  // a parameter found no single match; the system runs again next time
  InvalidParam,    // a parameter was invalid (missing resource); the error handler was told
  Reentered,       // the system was already running further up the stack
};

class System {
 public:
  virtual ~System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  const std::string& name() const { return name_; }
  bool initialized() const { return initialized_; }
  Tick last_run() const { return last_run_; }
  // A condition's answer of its last run (false when it could not run).
  bool result() const { return result_; }
  // The failure of the last run that did not happen.
  const std::optional<ParamFailure>& last_failure() const { return failure_; }
  // The label of the function the system was made from, if known.
  const std::optional<Label>& label() const { return label_; }

  void initialize(World& world);
  // Validates the parameters, runs, records the tick and applies the queued commands.
  RunOutcome run(World& world, const TriggerContext* trigger = nullptr);

 protected:
  System(std::string name, std::optional<Label> label) : name_(std::move(name)), label_(std::move(label)) {}
  virtual void init_params(World& world) = 0;
  virtual std::optional<ParamFailure> validate(SystemContext& ctx) = 0;
  virtual void call(SystemContext& ctx) = 0;  // sets result_ for conditions
  virtual void apply_deferred(World& world) = 0;

  bool result_ = true;

 private:
  std::string name_;
  std::optional<Label> label_;
  Tick last_run_ = 0;
  bool initialized_ = false;
  bool running_ = false;
  std::optional<ParamFailure> failure_;
};

}  // namespace ecs
