// Keeping the picture of the simulated screens in a file.
//
// A change marks the picture stale by moving a counter on; the counter moves at most once
// between two looks of the picture files, so marking costs two loads while nobody looks.
// Each PictureFile's thread waits for the counter to move, lets the burst settle, remembers
// the counter, looks at the screens and draws and writes only what changed. The thread's own
// use of the model marks nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "appkit_views_sim.h"
#include "log/log.h"
#include "model.h"
#include "picture.h"
#include "sys/sim/picture_control.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

constexpr std::string_view kPictureLog = "sys::sim::picture";

// Moves on when the picture may have gone stale; `looked` is the value the latest look began at.
std::atomic<std::uint32_t> changes{0};
std::atomic<std::uint32_t> looked{0};
thread_local bool picture_thread = false;

// Whether `value` is `target` or came after it (the counter wraps).
bool reached(std::uint32_t value, std::uint32_t target) { return static_cast<std::int32_t>(value - target) >= 0; }

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes `text` to `path` through a synced temporary file beside it, renamed over it, and
// syncs the folder. The error's text when that fails (the temporary file is gone then).
std::optional<std::string> write_atomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  const Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return std::string(std::strerror(errno));
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::strerror(error));
  };
  if (::fchmod(file.get(), 0644) != 0) return fail(errno);
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return std::nullopt;
}

}  // namespace

void mark_picture_changed() {
  std::uint32_t now = changes.load();
  if (now != looked.load()) return;  // a look is due already
  if (changes.compare_exchange_strong(now, now + 1)) changes.notify_all();
}

void model_let_go() {
  if (!picture_thread) mark_picture_changed();
}

struct PictureFile::State {
  std::string path;
  std::chrono::milliseconds settle;
  mutable std::mutex mutex;
  std::condition_variable progress;  // a look ended, or catch_up or stop wants one now
  int catching_up = 0;               // callers of catch_up waiting: no settling
  bool stopping = false;
  bool looked_once = false;
  std::uint32_t done = 0;  // the counter at which the latest finished look began
  Counts counts;
  std::optional<Scene> last;
  std::string written;
  std::string last_error;

  void look(std::uint32_t at) {
    Scene scene = look_at_screens();
    std::unique_lock lock(mutex);
    ++counts.looks;
    const bool same = last && *last == scene;
    lock.unlock();
    if (!same) draw(std::move(scene));
    lock.lock();
    looked_once = true;
    done = at;
    progress.notify_all();
  }

  void draw(Scene scene) {
    std::string picture = draw_scene(scene);
    std::optional<std::string> error;
    if (picture != written) error = write_atomically(path, picture);
    std::lock_guard lock(mutex);
    ++counts.drawings;
    if (error) {  // the next change tries again
      if (*error != last_error) logging::error(kPictureLog, "cannot keep the picture at {}: {}", path, *error);
      last_error = *error;
      return;
    }
    last = std::move(scene);
    if (picture != written) ++counts.writes;
    written = std::move(picture);
    last_error.clear();
  }

  void run(const std::stop_token& stop) {
    picture_thread = true;
    std::uint32_t at = changes.load();
    looked.store(at);
    look(at);
    while (!stop.stop_requested()) {
      changes.wait(at);
      {
        std::unique_lock lock(mutex);
        progress.wait_for(lock, settle, [&] { return catching_up > 0 || stopping; });
        if (stopping) return;
      }
      at = changes.load();
      looked.store(at);
      look(at);
    }
  }
};

PictureFile::PictureFile(std::string path, std::chrono::milliseconds settle)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->settle = settle;
  ensure_initialized();
  thread_ = std::jthread([state = state_](const std::stop_token& stop) { state->run(stop); });
}

PictureFile::~PictureFile() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->progress.notify_all();
  thread_.request_stop();
  changes.fetch_add(1);
  changes.notify_all();
}

void PictureFile::catch_up() { catch_up(std::chrono::milliseconds::max()); }

bool PictureFile::catch_up(std::chrono::milliseconds limit) {
  if (is_main_thread()) display_pass();
  const std::uint32_t target = changes.load();
  std::unique_lock lock(state_->mutex);
  auto current = [&] { return (state_->looked_once && reached(state_->done, target)) || state_->stopping; };
  if (current()) return true;
  ++state_->catching_up;
  state_->progress.notify_all();
  bool done = true;
  if (limit == std::chrono::milliseconds::max()) {
    state_->progress.wait(lock, current);
  } else {
    done = state_->progress.wait_for(lock, limit, current);
  }
  --state_->catching_up;
  return done;
}

PictureFile::Counts PictureFile::counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->counts;
}

void keep_picture_from_environment() {
  const char* path = std::getenv("LUMVIK_SIM_SVG");
  if (path == nullptr || *path == 0) return;
  static PictureFile* kept = [path] {
    auto* file = new PictureFile(path);  // lives as long as the process
    // What the program did last, such as putting its windows back as it stops, is in the file
    // before the process ends; a picture that cannot be had soon does not hold the exit up.
    std::atexit([] { kept->catch_up(std::chrono::seconds(2)); });
    return file;
  }();
}

}  // namespace sys::sim
