/*
 * Follows one process from its serial number until it is a running application with the regular
 * activation policy. The factory records what the system knows at that moment; is_ready then does
 * the waiting: a call that finds the application still launching or not regular subscribes to the
 * matching key path and returns false, so it must be called again after the change. Two atomic
 * flags keep each registration paired with one removal.
 */
#include "src/manager/process.h"

#include "log/log.h"
#include "src/util/cf.h"
#include "sys/foundation.h"
#include "sys/processes.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kManagerProcessTarget = "lumvik::manager::process";
// The new value, and one change at once with the current value.
constexpr sys::NSKeyValueObservingOptions kObservingOptions =
    sys::NSKeyValueObservingOptionNew | sys::NSKeyValueObservingOptionInitial;

util::Retained<sys::id> running_application(pid_t pid) {
  if (pid < 1) return {};
  sys::objc::AutoreleasePool pool;
  // The lookup returns an autoreleased object, so it is retained before the pool drains.
  return util::Retained<sys::id>::retain(sys::NSRunningApplication_runningApplicationWithProcessIdentifier(pid));
}

}  // namespace

std::unique_ptr<ProcessOS> ProcessOS::make(ProcessSerialNumber psn, WorkspaceObserver observer) {
  const sys::ProcessSerialNumber number = psn.to_sys();
  // Stays 0 when the lookup gives no pid; running_application then yields no application.
  pid_t pid = 0;
  sys::GetProcessPID(&number, &pid);
  sys::CFStringRef name = nullptr;
  sys::CopyProcessName(&number, &name);
  const auto owned_name = util::Retained<sys::CFStringRef>::adopt(name);
  return std::make_unique<ProcessOS>(Key{}, psn, pid, util::text_or_empty(owned_name.get()), std::move(observer));
}

ProcessOS::ProcessOS(Key, ProcessSerialNumber psn, pid_t pid, std::string name, WorkspaceObserver observer)
    : psn_(psn), pid_(pid), name_(std::move(name)), app_(running_application(pid)), observer_(std::move(observer)) {}

// The observations carry this address as their context, so both must be gone before the memory is.
ProcessOS::~ProcessOS() {
  stop_watching(kFinishedLaunching);
  stop_watching(kActivationPolicy);
}

std::atomic<bool>& ProcessOS::flag(std::string_view key_path) {
  return key_path == kFinishedLaunching ? watching_finished_launching_ : watching_activation_policy_;
}

bool ProcessOS::watching(std::string_view key_path) const {
  return (key_path == kFinishedLaunching ? watching_finished_launching_ : watching_activation_policy_).load();
}

void ProcessOS::start_watching(std::string_view key_path) {
  // The exchange lets one caller register, however often this is called. The flag is set first
  // because the Initial option delivers a change before the registration call returns.
  if (!flag(key_path).exchange(true)) observe_process_key_path(key_path);
}

void ProcessOS::stop_watching(std::string_view key_path) {
  if (flag(key_path).exchange(false)) remove_process_observers(key_path);
}

void ProcessOS::observe_process_key_path(std::string_view key_path) {
  if (!app_) return;
  const auto path = util::make_string(key_path);
  try {
    sys::NSObject_addObserver_forKeyPath_options_context(app_.get(), observer_.get(), path.get(), kObservingOptions,
                                                         this);
  } catch (const sys::objc::Exception& e) {
    // Not registered: nothing to remove later.
    flag(key_path).store(false);
    logging::error(kManagerProcessTarget, "observing {} for {} raised: {}", key_path, name_, e.what());
    return;
  }
  logging::debug(kManagerProcessTarget, "observing {} for {}", key_path, name_);
}

void ProcessOS::remove_process_observers(std::string_view key_path) {
  if (!app_) return;
  const auto path = util::make_string(key_path);
  try {
    sys::NSObject_removeObserver_forKeyPath_context(app_.get(), observer_.get(), path.get(), this);
  } catch (const sys::objc::Exception& e) {
    logging::error(kManagerProcessTarget, "removing {} observers for {} raised: {}", key_path, name_, e.what());
    return;
  }
  logging::debug(kManagerProcessTarget, "removed {} observers for {}", key_path, name_);
}

bool ProcessOS::is_observable() {
  // Without a running application the policy counts as prohibited, so the answer is false.
  const long policy =
      app_ ? sys::NSRunningApplication_activationPolicy(app_.get()) : sys::NSApplicationActivationPolicyProhibited;
  policy_.store(policy);
  return policy == sys::NSApplicationActivationPolicyRegular;
}

std::optional<std::string> ProcessOS::bundle_id() const {
  if (!app_) return std::nullopt;
  sys::objc::AutoreleasePool pool;
  return util::string_text(sys::NSRunningApplication_bundleIdentifier(app_.get()));
}

// For example, a first call during launch subscribes to finishedLaunching; a later one drops that,
// finds an accessory policy and subscribes to activationPolicy; once the policy is regular, the
// next call drops that too and returns true.
bool ProcessOS::is_ready() {
  if (!app_) {
    if (pid_ < 1) return false;
    app_ = running_application(pid_);
    if (!app_) return false;
  }
  if (!sys::NSRunningApplication_isFinishedLaunching(app_.get())) {
    logging::debug(kManagerProcessTarget, "{} ({}) is not finished launching, subscribing to finishedLaunching changes",
                   name_, pid_);
    start_watching(kFinishedLaunching);
    return false;
  }
  stop_watching(kFinishedLaunching);
  // When observability is assumed, the policy is not read and policy_ keeps its last value.
  if (!assume_observable_ && !is_observable()) {
    logging::debug(kManagerProcessTarget, "{} ({}) is not observable, subscribing to activationPolicy changes", name_,
                   pid_);
    start_watching(kActivationPolicy);
    return false;
  }
  stop_watching(kActivationPolicy);
  return true;
}

}  // namespace lumvik::manager
