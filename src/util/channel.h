// An unbounded channel between threads: many senders, one receiver.
//
// `send` never blocks and fails (handing the value back) once the receiver is gone. The
// receiver tells "empty" from "closed" (every sender gone and nothing left) without blocking,
// and can also block for the next value. Blocking goes through the platform layer's
// WaitPoint, so on the simulated desktop's virtual clock a thread waiting for a value counts
// as idle.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "sys/threads.h"

namespace lumvik::util {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  sys::WaitPoint ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { add_sender(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
  }

  // Queues `value`; when the receiver is gone the value comes back as the error.
  std::optional<T> send(T value) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return std::optional<T>(std::move(value));
      shared_->queue.push_back(std::move(value));
    }
    shared_->ready.notify_all();
    return std::nullopt;
  }
  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { add_sender(); }
  void add_sender() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// What a receive without waiting found.
struct Empty {};
struct Closed {};
template <class T>
using TryReceive = std::variant<T, Empty, Closed>;

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or Empty, or Closed (every sender gone and the queue drained).
  TryReceive<T> try_receive() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }
  // Blocks for the next value; nothing once every sender is gone and the queue is drained,
  // or when `stop` is requested.
  std::optional<T> receive(std::stop_token stop = {}) { return receive_before(std::nullopt, std::move(stop)); }
  // As receive, and nothing once the uptime clock reaches `deadline`.
  std::optional<T> receive_until(sys::UptimeClock::time_point deadline, std::stop_token stop = {}) {
    return receive_before(deadline, std::move(stop));
  }
  std::size_t len() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  std::optional<T> receive_before(std::optional<sys::UptimeClock::time_point> deadline, std::stop_token stop) {
    std::unique_lock lock(shared_->mutex);
    while (true) {
      TryReceive<T> got = take_locked();
      if (auto* value = std::get_if<T>(&got)) return std::move(*value);
      if (std::holds_alternative<Closed>(got) || stop.stop_requested()) return std::nullopt;
      if (deadline && sys::UptimeClock::now() >= *deadline) return std::nullopt;
      shared_->ready.wait(lock, deadline, stop);
    }
  }
  TryReceive<T> take_locked() {
    if (!shared_->queue.empty()) {
      T value = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      return value;
    }
    if (shared_->senders == 0) return Closed{};
    return Empty{};
  }
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;  // values still queued go with the receiver, outside the lock
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    dropped.swap(shared_->queue);
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace lumvik::util
