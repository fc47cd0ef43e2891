/*
 * Turns changes of a set of watched paths into ChangeNotice values for a callback, in two
 * interchangeable ways. The event-stream watcher builds a new FSEvents stream whenever its path
 * set changes and calls back on its dispatch queue; the polling watcher remembers a modification
 * time per path and compares it at intervals on its own thread. Both refuse a path that does not
 * exist when watch is called, and both look at a symbolic link itself, not at its target. The
 * callback must expect to run on another thread than the one that called watch.
 */
#include "src/manager/file_watchers.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/util/cf.h"
#include "sys/fsevents.h"
#include "sys/threads.h"

namespace lumvik::manager {

namespace {

constexpr std::string_view kPathNotFound = "No path was found.";
constexpr std::string_view kWatchNotFound = "Watch not found.";

// A dangling link counts as existing, since lstat does not follow it; any lstat failure counts as
// absent.
bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One event of the stream as a notice. A rename onto the watched name leaves a file there:
// its contents changed. A removal is reported only once the path is really gone.
ChangeNotice notice_of_event(std::string path, sys::FSEventStreamEventFlags flags) {
  // Looked up when the event is handled, so it tells the path's state now, not at the moment of
  // the change.
  const bool present = path_exists(path);
  ChangeKind kind = ChangeKind::Unspecified;
  // One event can carry several flags, so the order of the tests decides. Removed and Created on a
  // path that exists again falls through to Created; Created and Modified together give
  // ModifiedData. Flags that match no test leave the kind Unspecified.
  if ((flags & sys::kFSEventStreamEventFlagItemRemoved) != 0 && !present) {
    kind = ChangeKind::Removed;
  } else if ((flags & sys::kFSEventStreamEventFlagItemRenamed) != 0) {
    kind = present ? ChangeKind::ModifiedData : ChangeKind::Renamed;
  } else if ((flags & sys::kFSEventStreamEventFlagItemModified) != 0) {
    kind = ChangeKind::ModifiedData;
  } else if ((flags & (sys::kFSEventStreamEventFlagItemInodeMetaMod | sys::kFSEventStreamEventFlagItemXattrMod |
                       sys::kFSEventStreamEventFlagItemChangeOwner | sys::kFSEventStreamEventFlagItemFinderInfoMod)) !=
             0) {
    kind = ChangeKind::ModifiedOther;
  } else if ((flags & sys::kFSEventStreamEventFlagItemCreated) != 0) {
    kind = ChangeKind::Created;
  }
  return ChangeNotice{kind, {std::move(path)}, {fmt::format("flags {:#x}", flags)}};
}

// paths_ is the wanted set and stream_ the stream running over it, null while there is none. Both
// are used without a lock, so calls of watch, unwatch and the destructor must not overlap; the
// callback on the queue touches neither.
class EventStreamWatcher final : public FileWatcher {
 public:
  // A null attribute makes the queue serial, so notices arrive one at a time.
  explicit EventStreamWatcher(WatchCallback callback)
      : callback_(std::make_unique<WatchCallback>(std::move(callback))),
        queue_(sys::dispatch_queue_create("lumvik.config-watcher", nullptr)) {}
  EventStreamWatcher(const EventStreamWatcher&) = delete;
  EventStreamWatcher& operator=(const EventStreamWatcher&) = delete;
  ~EventStreamWatcher() override {
    stop();
    sys::dispatch_release(queue_);
  }

  std::expected<void, std::string> watch(const std::filesystem::path& path) override {
    if (!path_exists(path)) return std::unexpected(std::string(kPathNotFound));
    // Watching a path twice succeeds without a new stream, so a single unwatch removes it.
    if (std::ranges::find(paths_, path.string()) != paths_.end()) return {};
    paths_.push_back(path.string());
    auto started = restart();
    // Without this, a later attempt with the same path would find it listed and report success
    // with no stream behind it.
    if (!started) paths_.pop_back();
    return started;
  }

  std::expected<void, std::string> unwatch(const std::filesystem::path& path) override {
    const auto it = std::ranges::find(paths_, path.string());
    if (it == paths_.end()) return std::unexpected(std::string(kWatchNotFound));
    paths_.erase(it);
    return restart();
  }

 private:
  static void on_events(sys::ConstFSEventStreamRef, void* info, std::size_t count, void* paths,
                        const sys::FSEventStreamEventFlags flags[], const sys::FSEventStreamEventId[]) {
    // The info pointer is the one put into the stream's context by restart().
    const auto& callback = *static_cast<const WatchCallback*>(info);
    // Plain C strings, because the stream is created without the flag that asks for CF types.
    const auto* texts = static_cast<const char* const*>(paths);
    for (std::size_t i = 0; i < count; ++i) callback(notice_of_event(texts[i], flags[i]));
  }

  void stop() {
    if (stream_ == nullptr) return;
    // The order is fixed: stop the events, detach the stream from its queue, then give up the
    // reference.
    sys::FSEventStreamStop(stream_);
    sys::FSEventStreamInvalidate(stream_);
    sys::FSEventStreamRelease(stream_);
    stream_ = nullptr;
  }

  // A stream's paths are fixed: every change of the set makes a new stream.
  std::expected<void, std::string> restart() {
    stop();
    // Removing the last path ends here, with the old stream stopped and no new one made.
    if (paths_.empty()) return {};
    // Owns the strings while values holds bare pointers to them, until the array retains them
    // itself. Growth of this vector moves the holders, not the strings, so the pointers stay
    // valid.
    std::vector<util::Retained<sys::CFStringRef>> strings;
    std::vector<const void*> values;
    for (const std::string& path : paths_) {
      strings.push_back(util::make_string(path));
      values.push_back(strings.back().get());
    }
    const auto array = util::Retained<sys::CFArrayRef>::adopt(sys::CFArrayCreate(
        sys::kCFAllocatorDefault, values.data(), static_cast<sys::CFIndex>(values.size()), &sys::kCFTypeArrayCallBacks));
    // No retain or release functions are given: the stream borrows the callback, which the watcher
    // owns.
    sys::FSEventStreamContext context{0, callback_.get(), nullptr, nullptr, nullptr};
    stream_ = sys::FSEventStreamCreate(sys::kCFAllocatorDefault, &EventStreamWatcher::on_events, &context, array.get(),
                                       sys::kFSEventStreamEventIdSinceNow, 0.0,
                                       sys::kFSEventStreamCreateFlagFileEvents | sys::kFSEventStreamCreateFlagNoDefer);
    if (stream_ == nullptr) return std::unexpected(std::string("Unable to create FSEvent stream."));
    sys::FSEventStreamSetDispatchQueue(stream_, queue_);
    if (!sys::FSEventStreamStart(stream_)) {
      // The stream already has a queue, so it must be invalidated before its release; it never
      // started, so it is not stopped. Clearing stream_ keeps stop() from releasing it a second
      // time.
      sys::FSEventStreamInvalidate(stream_);
      sys::FSEventStreamRelease(stream_);
      stream_ = nullptr;
      return std::unexpected(std::string("Unable to start FSEvent stream."));
    }
    return {};
  }

  std::unique_ptr<WatchCallback> callback_;  // the stream's context: its address outlives every stream
  sys::dispatch_queue_t queue_ = nullptr;
  sys::FSEventStreamRef stream_ = nullptr;
  std::vector<std::string> paths_;
};

// A path's own modification time (links not followed); none while the path does not exist.
struct Stamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// entries_ is shared between the polling thread and the callers of watch and unwatch, under
// mutex_. The first scan comes one interval after the start.
class PollingWatcher final : public FileWatcher {
 public:
  PollingWatcher(WatchCallback callback, std::chrono::nanoseconds interval)
      : callback_(std::move(callback)), interval_(interval) {}
  PollingWatcher(const PollingWatcher&) = delete;
  PollingWatcher& operator=(const PollingWatcher&) = delete;
  ~PollingWatcher() override {
    // The thread works on this object's members, so it must have ended before they are destroyed.
    // The watcher must not be destroyed from inside its own callback, since the thread would then
    // join itself. After a failed start there is nothing to join.
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // Kept apart from the constructor so that a failure to create the thread can be returned. The
  // thread captures this, so the object must keep its address; the deleted copy operations also
  // rule out moves.
  std::expected<void, std::string> start() {
    auto thread = sys::spawn_thread("lumvik-config-poll", [this] { run(); });
    if (!thread) return std::unexpected(thread.error().message());
    thread_ = std::move(*thread);
    return {};
  }

  std::expected<void, std::string> watch(const std::filesystem::path& path) override {
    auto stamp = stamp_of(path);
    if (!stamp) return std::unexpected(std::string(kPathNotFound));
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(entries_, path, &Entry::path);
    if (it != entries_.end()) {
      // Watching a path again takes its current time as the new baseline.
      it->stamp = stamp;
    } else {
      entries_.push_back(Entry{path, stamp});
    }
    return {};
  }

  std::expected<void, std::string> unwatch(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find(entries_, path, &Entry::path);
    if (it == entries_.end()) return std::unexpected(std::string(kWatchNotFound));
    entries_.erase(it);
    return {};
  }

 private:
  struct Entry {
    std::filesystem::path path;
    std::optional<Stamp> stamp;
  };

  void run() {
    const std::stop_token stop = stop_.get_token();
    while (sys::wait_until(sys::UptimeClock::now() + interval_, stop)) {
      // scan() has released the mutex by the time the callback runs, so the callback may call
      // watch or unwatch without a deadlock.
      for (ChangeNotice& notice : scan()) callback_(std::move(notice));
    }
  }

  // One look at every watched path, in the order they were watched.
  std::vector<ChangeNotice> scan() {
    std::vector<ChangeNotice> notices;
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
      const std::optional<Stamp> now = stamp_of(entry.path);
      // Two empty stamps compare equal too, so a path that stays missing is not reported again.
      if (now == entry.stamp) continue;
      // Any difference counts, also a step back in time: from 100 s to 90 s is a modification,
      // from 100 s to missing a removal, from missing to 100 s a creation. A file deleted and made
      // anew between two scans shows up as modified, if its time differs.
      ChangeKind kind = ChangeKind::ModifiedMetadataTime;
      if (!now) {
        kind = ChangeKind::Removed;
      } else if (!entry.stamp) {
        kind = ChangeKind::Created;
      }
      // The entry stays in the list after a removal, with an empty stamp, which is how a
      // reappearing path is recognised.
      entry.stamp = now;
      notices.push_back(ChangeNotice{kind, {entry.path.string()}, {}});
    }
    return notices;
  }

  WatchCallback callback_;
  std::chrono::nanoseconds interval_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> make_event_stream_watcher(WatchCallback callback) {
  // Cannot report a failure yet: the stream is made by the first watch, which returns its own
  // errors.
  return std::make_unique<EventStreamWatcher>(std::move(callback));
}

std::expected<std::unique_ptr<FileWatcher>, std::string> make_polling_watcher(WatchCallback callback,
                                                                              std::chrono::nanoseconds interval) {
  auto watcher = std::make_unique<PollingWatcher>(std::move(callback), interval);
  if (auto started = watcher->start(); !started) return std::unexpected(std::move(started.error()));
  return watcher;
}

}  // namespace lumvik::manager
