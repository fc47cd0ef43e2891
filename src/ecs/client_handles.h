// Handles that client requests carry into the main loop: the single-use reply channel of a
// request that expects an answer, and the port of a subscribed client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "src/types/messages.h"

namespace lumvik {

class DebugWriter;

namespace reply_detail {

// The channel's one slot.
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Response> answer;
  bool answered = false;
  bool senders_gone = false;
  bool receiver_gone = false;
  // Set on a channel made with a continuation: it takes the answer, or nothing once every
  // sender is gone unanswered, on the thread that sent or dropped the last sender.
  std::function<void(std::optional<Response>)> continuation;
};

// Closes the channel when the last copy of the sending half goes.
struct SenderToken {
  explicit SenderToken(std::shared_ptr<Slot> slot) : slot(std::move(slot)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken();
  std::shared_ptr<Slot> slot;
};

}  // namespace reply_detail

// The sending half of a single-use reply channel. Copies share it (a copy never makes a
// second channel); the channel carries at most one answer; dropping the last copy without
// answering closes it.
class ReplySender {
 public:
  // Sends the answer; false when one was sent already or the receiving half is gone.
  bool send(Response answer) const;
  // The receiving half is gone or an answer was sent.
  bool is_closed() const;
  long use_count() const { return token_.use_count(); }

 private:
  friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
  friend ReplySender make_reply_channel(std::function<void(std::optional<Response>)> continuation);
  explicit ReplySender(std::shared_ptr<reply_detail::SenderToken> token) : token_(std::move(token)) {}
  std::shared_ptr<reply_detail::SenderToken> token_;
};

// The receiving half: waits for the one answer.
class ReplyReceiver {
 public:
  ReplyReceiver(ReplyReceiver&&) = default;
  ReplyReceiver& operator=(ReplyReceiver&&) = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver();

  // The answer, or nothing once every sender is gone without answering.
  std::optional<Response> wait();
  // As wait, giving up after `timeout`.
  std::optional<Response> wait_for(std::chrono::milliseconds timeout);
  // The answer if it is there now.
  std::optional<Response> try_receive();

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
// A channel whose answer goes to `continuation` instead of a receiving half: nobody waits for
// it. The continuation runs once, with the answer or with nothing when the last sender is
// dropped unanswered.
ReplySender make_reply_channel(std::function<void(std::optional<Response>)> continuation);
  explicit ReplyReceiver(std::shared_ptr<reply_detail::Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<reply_detail::Slot> slot_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();
// A channel whose answer goes to `continuation` instead of a receiving half: nobody waits for
// it. The continuation runs once, with the answer or with nothing when the last sender is
// dropped unanswered.
ReplySender make_reply_channel(std::function<void(std::optional<Response>)> continuation);

// Prints "ReplySender { .. }".
void write_debug(DebugWriter& w, const ReplySender& sender);

// A client's right to send to one of its ports, named by its 32-bit port name.
struct SendRight {
  std::uint32_t name = 0;
  bool operator==(const SendRight&) const = default;
};

// Prints "SendRight(5)".
void write_debug(DebugWriter& w, const SendRight& right);

// A shared, reference-counted owner of a subscribed client's send right. The release action
// runs once, when the last copy goes.
class SubscriberPort {
 public:
  explicit SubscriberPort(SendRight right, std::function<void(SendRight)> release = {})
      : state_(std::make_shared<State>(right, std::move(release))) {}

  SendRight right() const { return state_->right; }
  long use_count() const { return state_.use_count(); }
  bool operator==(const SubscriberPort& other) const { return state_ == other.state_; }

 private:
  struct State {
    State(SendRight r, std::function<void(SendRight)> f) : right(r), release(std::move(f)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (release) release(right);
    }
    SendRight right;
    std::function<void(SendRight)> release;
  };
  std::shared_ptr<State> state_;
};

// Prints "Subscriber { right: SendRight(5), .. }", the name the handle has in log lines.
void write_debug(DebugWriter& w, const SubscriberPort& port);

}  // namespace lumvik
