// One operating-system process before and after it becomes an application the window
// manager can observe: the record behind ProcessApi.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/manager/process_api.h"
#include "src/platform/workspace_observer.h"
#include "src/util/retained.h"
#include "sys/appkit.h"

namespace lumvik::manager {

// The key paths of the running application that a process waits on.
inline constexpr std::string_view kFinishedLaunching = "finishedLaunching";
inline constexpr std::string_view kActivationPolicy = "activationPolicy";

// The record's address is the context of its key-value observations: it never moves (it is
// only ever made behind a unique_ptr) and removes its observations when it goes.
class ProcessOS final : public ProcessApi {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Never fails: a process without a pid, a name or a running application is still recorded.
  static std::unique_ptr<ProcessOS> make(ProcessSerialNumber psn, WorkspaceObserver observer);

  ProcessOS(Key, ProcessSerialNumber psn, pid_t pid, std::string name, WorkspaceObserver observer);
  ProcessOS(const ProcessOS&) = delete;
  ProcessOS& operator=(const ProcessOS&) = delete;
  ~ProcessOS() override;

  bool is_observable() override;
  std::string name() const override { return name_; }
  std::int32_t pid() const override { return pid_; }
  ProcessSerialNumber psn() const override { return psn_; }
  std::optional<std::string> bundle_id() const override;
  bool is_ready() override;
  void set_assume_observable(bool assume) override { assume_observable_ = assume; }

  // What the key-value change handler works with.
  long policy() const { return policy_.load(); }
  void set_policy(long policy) { policy_.store(policy); }
  const WorkspaceObserver& observer() const { return observer_; }
  // Clears the watching flag of `key_path` and, when it was set, removes that observation.
  void stop_watching(std::string_view key_path);
  bool watching(std::string_view key_path) const;

 private:
  // Sets the watching flag of `key_path` and, when it was clear, registers the observation.
  void start_watching(std::string_view key_path);
  void observe_process_key_path(std::string_view key_path);
  void remove_process_observers(std::string_view key_path);
  std::atomic<bool>& flag(std::string_view key_path);

  ProcessSerialNumber psn_;
  pid_t pid_;
  std::string name_;
  // Absent until the system knows the process.
  util::Retained<sys::id> app_;
  std::atomic<long> policy_{sys::NSApplicationActivationPolicyProhibited};
  WorkspaceObserver observer_;
  std::atomic<bool> watching_finished_launching_{false};
  std::atomic<bool> watching_activation_policy_{false};
  bool assume_observable_ = false;
};

}  // namespace lumvik::manager
