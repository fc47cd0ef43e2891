/*
 * Starts a POSIX thread with an enlarged stack and hands it a heap copy of the body to run. The
 * constructor keeps ownership of that copy until the thread exists, then run_body owns and frees
 * it. joinable_ records whether handle_ still has to be joined, and moves carry that duty along
 * with the handle.
 */
#include "src/codec/decoder_thread.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace lumvik::codec {
namespace {

void* run_body(void* argument) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

// The attributes of a new decoder thread, released when dropped.
class StackAttributes {
 public:
  StackAttributes() {
    if (int error = pthread_attr_init(&attributes_); error != 0) fail(error);
    if (int error = pthread_attr_setstacksize(&attributes_, kDecoderStackBytes); error != 0) {
      // The destructor does not run when a constructor throws, so the attributes are released by
      // hand here.
      pthread_attr_destroy(&attributes_);
      fail(error);
    }
  }
  StackAttributes(const StackAttributes&) = delete;
  StackAttributes& operator=(const StackAttributes&) = delete;
  ~StackAttributes() { pthread_attr_destroy(&attributes_); }
  const pthread_attr_t* get() const { return &attributes_; }

  [[noreturn]] static void fail(int error) {
    throw std::system_error(error, std::system_category(), "starting a decoder thread");
  }

 private:
  pthread_attr_t attributes_{};
};

}  // namespace

DecoderThread::DecoderThread(std::function<void()> body) {
  const StackAttributes attributes;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  if (int error = pthread_create(&handle_, attributes.get(), run_body, owned.get()); error != 0) {
    StackAttributes::fail(error);
  }
  // Releasing before pthread_create had succeeded would leak the body on the throw above.
  owned.release();  // the thread owns it now
  joinable_ = true;
}

DecoderThread::DecoderThread(DecoderThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

DecoderThread& DecoderThread::operator=(DecoderThread&& other) noexcept {
  if (this != &other) {
    // Blocks until the current thread ends; overwriting its handle first would leave it unjoined.
    join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

DecoderThread::~DecoderThread() { join(); }

void DecoderThread::join() {
  // Clearing the flag first makes a second call a no-op.
  if (!std::exchange(joinable_, false)) return;
  pthread_join(handle_, nullptr);
}

}  // namespace lumvik::codec
