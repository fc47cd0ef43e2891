// File System Events streams on the host's inotify: each watched file is followed through a
// watch of its folder (filtered by name), so a file that an editor replaces by renaming a new
// one over it stays watched; a watched folder reports the files inside it. One reader thread
// per started stream calls the callback; a batch read from the host is delivered while a
// BackgroundWork token lives, so the virtual clock cannot pass a notice in transit.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal.h"
#include "sys/clock.h"
#include "sys/fsevents.h"

namespace sys::sim {
namespace {

// Turns inotify records into stream callbacks through a fixed life cycle. Create only checks and
// copies its arguments; Start, which needs a queue set first, opens the descriptors, resolves each
// path to a Target and starts the reader. The reader sleeps in poll, reads a batch and hands it to
// deliver, which matches records to targets and makes one callback for the batch. Stop clears the
// running flag, waits out a callback, wakes and joins the reader, and only then closes the
// descriptors.
struct DispatchQueue {
  std::string label;
};

// One watched path: the folder inotify watches and the file name it stands for (empty: every
// file of a watched folder).
struct Target {
  std::string folder;
  std::string name;
  int descriptor = -1;
};

// The inotify events that stand for each kind of change; a batch is read whole.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Change flags add up, while exactly one of the three type flags is set. A path that is already
// gone fails lstat and counts as a file, so a deleted link is reported as a file. Example:
// IN_MOVED_TO for a plain file gives ItemRenamed and ItemIsFile.
FSEventStreamEventFlags flags_of(std::uint32_t mask, const std::string& path) {
  FSEventStreamEventFlags flags = 0;
  if ((mask & IN_CLOSE_WRITE) != 0) flags |= kFSEventStreamEventFlagItemModified;
  if ((mask & IN_ATTRIB) != 0) flags |= kFSEventStreamEventFlagItemInodeMetaMod;
  if ((mask & IN_CREATE) != 0) flags |= kFSEventStreamEventFlagItemCreated;
  if ((mask & IN_DELETE) != 0) flags |= kFSEventStreamEventFlagItemRemoved;
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) flags |= kFSEventStreamEventFlagItemRenamed;
  struct stat st {};
  if ((mask & IN_ISDIR) != 0) {
    flags |= kFSEventStreamEventFlagItemIsDir;
  } else if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    flags |= kFSEventStreamEventFlagItemIsSymlink;
  } else {
    flags |= kFSEventStreamEventFlagItemIsFile;
  }
  return flags;
}

}  // namespace
}  // namespace sys::sim

// The descriptors and targets are written before the reader starts and cleared after it is joined,
// so the reader uses them without the mutex. The mutex only orders the callback against Stop.
struct sys::__FSEventStream {
  FSEventStreamCallback callback = nullptr;
  FSEventStreamContext context{};
  std::vector<std::string> paths;
  FSEventStreamCreateFlags flags = 0;
  // Start demands it, but callbacks run on the reader thread and not on this queue.
  dispatch_queue_t queue = nullptr;

  std::mutex mutex;
  std::atomic<bool> running{false};
  int inotify = -1;
  // Read end, then write end; -1 means not open, as for inotify, which lets close_all run after a
  // Start that got only part of the way.
  std::array<int, 2> wake{-1, -1};
  std::vector<sim::Target> targets;
  std::thread reader;
  // Not reset by Stop, so ids keep rising when the stream is started again.
  std::atomic<std::uint64_t> next_id{1};

  void read_loop();
  void deliver(const char* buffer, ssize_t length);
  void close_all();
};

namespace sys {
using namespace sys::sim;

void __FSEventStream::read_loop() {
  // Aligned for inotify_event because deliver reads the records in place. A record takes at most
  // 16 + 256 bytes, so even the longest names fit about 60 times.
  alignas(inotify_event) char buffer[16 * 1024];
  while (running.load()) {
    std::array<pollfd, 2> fds{pollfd{inotify, POLLIN, 0}, pollfd{wake[0], POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at before inotify: once Stop has written to it, changes still
    // waiting are dropped.
    if (fds[1].revents != 0 || !running.load()) return;
    const ssize_t length = ::read(inotify, buffer, sizeof buffer);
    // The descriptor does not block, so a read that finds nothing returns -1 and the loop goes
    // back to poll.
    if (length <= 0) continue;
    // Lives to the end of this turn of the loop, thus until the callback has returned.
    BackgroundWork in_transit;
    deliver(buffer, length);
  }
}

void __FSEventStream::deliver(const char* buffer, ssize_t length) {
  std::vector<std::string> changed;
  std::vector<FSEventStreamEventFlags> flags;
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    // The length includes the padding after the name: a 16-byte header with len 16 moves on by 32.
    // It is added before the matching, so a skipped record cannot stall the loop.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    const std::string name = event->len > 0 ? std::string(event->name) : std::string();
    // inotify gives one descriptor per folder, so two watched files in the same folder share it
    // and the name tells them apart. A record can match several targets and is then reported once
    // for each.
    for (const Target& target : targets) {
      // Records without a name concern the watched folder itself or the inotify queue, not a file
      // inside.
      if (target.descriptor != event->wd || name.empty()) continue;
      if (!target.name.empty() && target.name != name) continue;
      std::string path = target.folder + "/" + name;
      flags.push_back(flags_of(event->mask, path));
      changed.push_back(std::move(path));
    }
  }
  if (changed.empty()) return;
  // The pointers are taken only once the list of paths is complete; a growing vector would move
  // its strings and leave them dangling.
  std::vector<const char*> texts;
  std::vector<FSEventStreamEventId> ids;
  for (const std::string& path : changed) {
    texts.push_back(path.c_str());
    ids.push_back(next_id.fetch_add(1));
  }
  // Stop waits for a delivery under way and none starts after it.
  std::lock_guard lock(mutex);
  // Asked again under the mutex, since Stop may have cleared the flag while the batch was being
  // sorted.
  if (!running.load()) return;
  callback(this, context.info, texts.size(), texts.data(), flags.data(), ids.data());
}

// Call it only when no reader runs. Closing the inotify descriptor also removes its watches, and
// the reset members let Start begin afresh.
void __FSEventStream::close_all() {
  for (int fd : {inotify, wake[0], wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
  inotify = -1;
  wake = {-1, -1};
  targets.clear();
}

// The handle is the owning pointer itself, so each queue needs one dispatch_release.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
  auto queue = std::make_unique<DispatchQueue>(DispatchQueue{label != nullptr ? label : ""});
  return reinterpret_cast<dispatch_queue_t>(queue.release());
}

void dispatch_release(dispatch_queue_t queue) {
  std::unique_ptr<DispatchQueue> owned(reinterpret_cast<DispatchQueue*>(queue));
}

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback, FSEventStreamContext* context,
                                     CFArrayRef paths_to_watch, FSEventStreamEventId since_when, CFTimeInterval,
                                     FSEventStreamCreateFlags flags) {
  if (callback == nullptr || paths_to_watch == nullptr || since_when != kFSEventStreamEventIdSinceNow ||
      (flags & kFSEventStreamCreateFlagUseCFTypes) != 0) {
    return nullptr;
  }
  auto stream = std::make_unique<__FSEventStream>();
  stream->callback = callback;
  if (context != nullptr) stream->context = *context;
  stream->flags = flags;
  for (CFIndex i = 0; i < CFArrayGetCount(paths_to_watch); ++i) {
    const auto text = static_cast<CFStringRef>(CFArrayGetValueAtIndex(paths_to_watch, i));
    // An early return here frees the stream through its unique_ptr; the context has not been
    // retained yet, so there is nothing to undo.
    if (text == nullptr || CFGetTypeID(text) != CFStringGetTypeID()) return nullptr;
    std::vector<char> bytes(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                                CFStringGetLength(text), kCFStringEncodingUTF8)) + 1);
    if (!CFStringGetCString(text, bytes.data(), static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8)) {
      return nullptr;
    }
    stream->paths.emplace_back(bytes.data());
  }
  // Done last, when no failure can follow; FSEventStreamRelease gives this reference back.
  if (stream->context.retain != nullptr) {
    stream->context.info = const_cast<void*>(stream->context.retain(stream->context.info));
  }
  journal_record("FSEventStreamCreate", std::to_string(stream->paths.size()) + " paths", "ok");
  return stream.release();
}

void FSEventStreamSetDispatchQueue(FSEventStreamRef stream, dispatch_queue_t queue) {
  if (stream != nullptr) stream->queue = queue;
}

Boolean FSEventStreamStart(FSEventStreamRef stream) {
  if (stream == nullptr || stream->queue == nullptr || stream->running.load()) return false;
  stream->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (stream->inotify < 0 || ::pipe2(stream->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    stream->close_all();
    return false;
  }
  for (const std::string& path : stream->paths) {
    std::error_code error;
    // The status does not follow links, so a link to a folder is watched by name like a file. A
    // missing path also counts as a file and can be noticed when it appears.
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
    const std::filesystem::path p(path);
    // "/a/b.txt" becomes folder "/a" and name "b.txt"; a bare "b.txt" has no parent and gets
    // folder ".".
    Target target{folder ? path : p.parent_path().string(), folder ? std::string() : p.filename().string(), -1};
    if (target.folder.empty()) target.folder = ".";
    target.descriptor = ::inotify_add_watch(stream->inotify, target.folder.c_str(), kMask | IN_ONLYDIR);
    // One path that cannot be watched fails the whole start and undoes the watches already made.
    if (target.descriptor < 0) {
      stream->close_all();
      return false;
    }
    stream->targets.push_back(std::move(target));
  }
  // Set before the thread exists, or the reader could see false and end at once.
  stream->running.store(true);
  stream->reader = std::thread([stream] { stream->read_loop(); });
  return true;
}

// The exchange lets one caller through; a repeated Stop returns at once.
void FSEventStreamStop(FSEventStreamRef stream) {
  if (stream == nullptr || !stream->running.exchange(false)) return;
  {
    // A delivery under way ends before Stop returns.
    std::lock_guard lock(stream->mutex);
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(stream->wake[1], &byte, 1);
  // Joined before the descriptors close, because the reader may still be polling them.
  if (stream->reader.joinable()) stream->reader.join();
  stream->close_all();
}

void FSEventStreamInvalidate(FSEventStreamRef stream) {
  if (stream != nullptr) stream->queue = nullptr;
}

// Stopping comes first, so that no callback can use the context's info after its release.
void FSEventStreamRelease(FSEventStreamRef stream) {
  if (stream == nullptr) return;
  FSEventStreamStop(stream);
  if (stream->context.release != nullptr) stream->context.release(stream->context.info);
  std::unique_ptr<__FSEventStream> owned(stream);
}

}  // namespace sys
