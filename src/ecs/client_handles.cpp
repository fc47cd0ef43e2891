/*
 * Passes a single answer from a sender to a receiver or a continuation, through one mutex-guarded
 * slot shared by both halves. Sender copies share one token, whose destructor marks that no answer
 * can come any more; the receiver's destructor marks that none is wanted. Continuations are moved
 * out under the lock and called after its release, so they may use the channel without deadlock.
 */
#include "src/ecs/client_handles.h"

#include "src/types/debug_text.h"

namespace lumvik {

namespace reply_detail {

SenderToken::~SenderToken() {
  std::function<void(std::optional<Response>)> continuation;
  {
    std::lock_guard lock(slot->mutex);
    slot->senders_gone = true;
    // A moved-from std::function may still test as set, so the answered flag is what keeps a used
    // continuation from running twice.
    if (!slot->answered) continuation = std::move(slot->continuation);
  }
  slot->ready.notify_all();
  if (continuation) continuation(std::nullopt);
}

}  // namespace reply_detail

bool ReplySender::send(Response answer) const {
  reply_detail::Slot& slot = *token_->slot;
  std::function<void(std::optional<Response>)> continuation;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.answered || slot.receiver_gone) return false;
    slot.answered = true;
    continuation = std::move(slot.continuation);
    if (!continuation) slot.answer = std::move(answer);
  }
  if (continuation) {
    continuation(std::move(answer));
    return true;
  }
  slot.ready.notify_all();
  return true;
}

bool ReplySender::is_closed() const {
  std::lock_guard lock(token_->slot->mutex);
  return token_->slot->answered || token_->slot->receiver_gone;
}

ReplyReceiver::~ReplyReceiver() {
  // A receiver that was moved from holds no slot, and its destruction must not close the channel.
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
}

std::optional<Response> ReplyReceiver::wait() {
  std::unique_lock lock(slot_->mutex);
  // The predicate also catches an answer sent before the wait began. Once that answer is taken,
  // another wait blocks until the senders are gone.
  slot_->ready.wait(lock, [&] { return slot_->answer.has_value() || slot_->senders_gone; });
  // Moving out of an optional leaves it engaged, so the exchange empties it and the answer is
  // handed out once.
  return std::exchange(slot_->answer, std::nullopt);
}

std::optional<Response> ReplyReceiver::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(slot_->mutex);
  // A timeout and a closed channel both come back as nothing.
  slot_->ready.wait_for(lock, timeout, [&] { return slot_->answer.has_value() || slot_->senders_gone; });
  return std::exchange(slot_->answer, std::nullopt);
}

std::optional<Response> ReplyReceiver::try_receive() {
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->answer, std::nullopt);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto slot = std::make_shared<reply_detail::Slot>();
  return {ReplySender(std::make_shared<reply_detail::SenderToken>(slot)), ReplyReceiver(slot)};
}

ReplySender make_reply_channel(std::function<void(std::optional<Response>)> continuation) {
  auto slot = std::make_shared<reply_detail::Slot>();
  slot->continuation = std::move(continuation);
  return ReplySender(std::make_shared<reply_detail::SenderToken>(slot));
}

void write_debug(DebugWriter& w, const ReplySender&) { w.record("ReplySender").finish_non_exhaustive(); }

void write_debug(DebugWriter& w, const SendRight& right) { w.tuple("SendRight").item(right.name).finish(); }

void write_debug(DebugWriter& w, const SubscriberPort& port) {
  w.record("Subscriber").field("right", port.right()).finish_non_exhaustive();
}

}  // namespace lumvik
