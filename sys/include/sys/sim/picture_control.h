// The picture of the simulated screens kept current in a file, for a person whose viewer
// reloads it. When LUMVIK_SIM_SVG names a file as the simulated desktop starts, the picture is
// kept there for the life of the process. Tests and scenarios only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace sys::sim {

class PictureFile {
 public:
  // Writes the picture (render_svg) to `path` at once and after every change, from a thread
  // of its own: a change of the desktop, or of what the program's windows and status items
  // show once a display pass ran, wakes the thread; it lets `settle` pass so that a burst of
  // changes makes one picture, takes one look at the screens, and draws and writes only when
  // that look differs from the last one. Writing replaces the file atomically (a temporary
  // file beside it, synced, then renamed over it).
  explicit PictureFile(std::string path, std::chrono::milliseconds settle = std::chrono::milliseconds(100));
  ~PictureFile();  // stops the thread
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // Returns once every change made before the call is in the file (without the settling
  // wait). On the main thread a display pass runs first.
  void catch_up();
  // The same, waiting at most `limit` of real time: false when it ran out first.
  bool catch_up(std::chrono::milliseconds limit);

  struct Counts {
    std::uint64_t looks = 0;     // looks at the screens
    std::uint64_t drawings = 0;  // pictures drawn: looks that differed from the one before
    std::uint64_t writes = 0;    // files written: drawings that differed from the file
  };
  Counts counts() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace sys::sim
