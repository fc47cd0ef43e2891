// Threads that decode messages (the daemon's request reader, the client's answer reader).
//
// Decoding recurses once per nesting level, and the deepest message the readers accept (1023
// levels, a script value of nested lists or maps) needs close to 2 MiB of stack in the test
// build (sanitizers, no optimisation). A thread that decodes is started here, with a stack of
// kDecoderStackBytes, never with whatever a new thread gets by default (512 KiB on macOS).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace lumvik::codec {

inline constexpr std::size_t kDecoderStackBytes = std::size_t{8} << 20;

// A thread with a stack of kDecoderStackBytes, joined when dropped.
class DecoderThread {
 public:
  // Runs `body` on the new thread (an exception escaping it ends the process, as with
  // std::thread); std::system_error when the thread cannot be started.
  explicit DecoderThread(std::function<void()> body);
  DecoderThread(DecoderThread&& other) noexcept;
  DecoderThread& operator=(DecoderThread&& other) noexcept;
  DecoderThread(const DecoderThread&) = delete;
  DecoderThread& operator=(const DecoderThread&) = delete;
  ~DecoderThread();

  bool joinable() const { return joinable_; }
  // Waits for the body to return.
  void join();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace lumvik::codec
