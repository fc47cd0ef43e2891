// The two file watchers: one over the system's file-system event stream, one that polls the
// watched paths' modification times on a thread of its own.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/manager/file_watcher.h"

namespace lumvik::manager {

// What a watcher hands its owner: a change notice, or a watcher error text.
using WatchCallback = std::function<void(std::expected<ChangeNotice, std::string>)>;

// The interval of the polling watcher.
inline constexpr std::chrono::seconds kPollInterval{3};

// Watches through the file-system event stream: file-level events, no coalescing delay,
// events from now on. Each event is one notice about one path. A file that something else was
// renamed over (an editor's atomic save) is reported as modified (data content); a path that
// was deleted and is gone as removed. The callback runs on the stream's queue thread.
std::expected<std::unique_ptr<FileWatcher>, std::string> make_event_stream_watcher(WatchCallback callback);

// Polls every `interval` on its own thread: a path whose modification time changed is
// reported as modified (metadata modification time), one that disappeared as removed, one that
// appeared as created. Links are not followed: a link's own status is compared.
std::expected<std::unique_ptr<FileWatcher>, std::string> make_polling_watcher(
    WatchCallback callback, std::chrono::nanoseconds interval = kPollInterval);

}  // namespace lumvik::manager
