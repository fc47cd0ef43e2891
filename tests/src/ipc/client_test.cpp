// Requests through the whole path: the client's socket, the daemon's reader, the frame that
// answers and the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "src/codec/codec.h"
#include "src/commands/query.h"
#include "src/ecs/params.h"
#include "src/persist/script_state.h"
#include "tests/support/harness.h"

namespace lumvik {
namespace {
namespace client_test {

Request script(ScriptStateRequest request) { return Request{Request::ScriptState{std::move(request)}}; }

constexpr std::string_view kTwoWindows = R"(
[[display]]
[[app]]
name = "Editor"
[[app.window]]
title = "one"
frame = [100, 50, 800, 600]
[[app.window]]
title = "two"
frame = [300, 200, 500, 400]
)";

// An Apply batch goes over the socket, the layout systems apply it operation by operation and
// the client gets one outcome per operation; a refused operation does not end the batch.
TEST(ClientOverSocket, ApplyRoundTrip) {
  auto h = test::Harness::start({.desktop = std::string(kTwoWindows)});
  h.settle();
  auto answer = h.client(Request{Request::Apply{{LayoutOp{LayoutOp::Focus{999999}}, LayoutOp{LayoutOp::View{1}},
                                                 LayoutOp{LayoutOp::Unstack{999998}}}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->has_value());
  const auto* applied = std::get_if<Response::Applied>(&(*answer)->value);
  ASSERT_NE(applied, nullptr);
  ASSERT_EQ(applied->outcomes.size(), 3U);
  EXPECT_EQ(applied->outcomes[0], (OpOutcome{OpOutcome::Refused{"window 999999 is gone"}}));
  EXPECT_EQ(applied->outcomes[2], (OpOutcome{OpOutcome::Refused{"window 999998 is gone"}}));
  // The same batch as a window-set apply gets no answer.
  auto unanswered = h.client(Request{Request::WindowSetApply{{LayoutOp{LayoutOp::Focus{999999}}}}});
  ASSERT_TRUE(unanswered) << unanswered.error();
  EXPECT_FALSE(unanswered->has_value());
}

// State and window-set queries are answered from the frame's world.
TEST(ClientOverSocket, StateQueries) {
  auto h = test::Harness::start({.desktop = std::string(kTwoWindows)});
  h.settle();
  auto state = h.client(Request{Request::Query{QueryTarget::State}});
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->has_value());
  const auto* query = std::get_if<Response::Query>(&(*state)->value);
  ASSERT_NE(query, nullptr);
  const auto* whole = std::get_if<QueryAnswer::State>(&query->answer.value);
  ASSERT_NE(whole, nullptr);
  ASSERT_FALSE(whole->state->virtual_workspaces.empty());
  EXPECT_EQ(whole->state->virtual_workspaces[0].number, 1U);
  EXPECT_TRUE(whole->state->active.display_id.has_value());

  auto desktops = h.client(Request{Request::Query{QueryTarget::Desktops}});
  ASSERT_TRUE(desktops) << desktops.error();
  ASSERT_TRUE(desktops->has_value());
  const auto* listed = std::get_if<Response::Query>(&(*desktops)->value);
  ASSERT_NE(listed, nullptr);
  const auto* answer = std::get_if<QueryAnswer::Desktops>(&listed->answer.value);
  ASSERT_NE(answer, nullptr);
  // The native desktops' census: every Space of the simulated display.
  EXPECT_EQ(answer->desktops.size(), sys::sim::displays().front().spaces.size());

  auto set = h.client(Request{Request::WindowSet{}});
  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(set->has_value());
  const auto* window_set = std::get_if<Response::WindowSet>(&(*set)->value);
  ASSERT_NE(window_set, nullptr);
  EXPECT_FALSE(window_set->set->displays.items().empty());
}

TEST(ClientOverSocket, ScriptStateRoundTrip) {
  auto h = test::Harness::start();
  h.settle();
  const ScriptValue one{ScriptValue::Int{1}};
  auto set = h.client(script(ScriptStateRequest{
      ScriptStateRequest::Write{ScriptStateWrite{"count", one, Expected{Expected::Exactly{std::nullopt}}}}}));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, (Response{Response::ScriptState{
                      ScriptStateReply{ScriptStateReply::Write{WriteOutcome{WriteOutcome::Applied{true}}}}}}));
  auto get = h.client(script(ScriptStateRequest{ScriptStateRequest::Get{"count"}}));
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(*get, (Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{one}}}}));
  auto refused = h.client(script(ScriptStateRequest{
      ScriptStateRequest::Write{ScriptStateWrite{"", one, Expected{Expected::Anything{}}}}}));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, (Response{Response::Error{"key must not be empty"}}));
  EXPECT_TRUE(h.world().resource<ScriptStateStore>().dirty);
}

// Frames run until `done` holds, 10 s of real time at most (the socket is real).
bool frames_until(test::Harness& h, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    h.frame();
  }
  return done();
}

// A subscriber hears of nothing before a change, then of a focus change on its own connection,
// and its stream ends when the daemon drops it.
TEST(ClientOverSocket, SubscriptionStream) {
  auto h = test::Harness::start({.desktop = std::string(kTwoWindows)});
  h.settle();
  auto stream = h.subscribe();
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(frames_until(h, [&] { return h.world().resource<StateSubscribers>().entries.size() == 1; }));
  // Nothing changed since it subscribed: it hears nothing, not even of what start-up did.
  h.frames(5);
  const auto early = stream->receive_event(std::chrono::milliseconds(1));
  EXPECT_TRUE(!early && early.error().kind == sys::ipc::Failure::not_ready) << "an event before any change";

  // The user focuses the other window.
  const std::string target = h.focused() == std::optional<std::string>("one") ? "two" : "one";
  const WindowId id = static_cast<WindowId>(h.window_id(target));
  h.focus_window(target);

  std::vector<StateEvent> heard;
  const auto focused_on_target = [&] {
    return std::ranges::any_of(heard, [&](const StateEvent& e) {
      const auto* focused = std::get_if<StateEvent::WindowFocused>(&e.value);
      return focused != nullptr && focused->window_id == id;
    });
  };
  ASSERT_TRUE(frames_until(h, [&] {
    auto event = stream->receive_event(std::chrono::milliseconds(1));
    if (event && *event) {
      auto decoded = codec::decode_state_event(**event);
      EXPECT_TRUE(decoded.has_value());
      if (decoded) heard.push_back(std::move(*decoded));
    }
    return focused_on_target();
  }));

  // The last reference to the port goes (the harness's record of delivered events holds one
  // too): the stream ends cleanly.
  h.take_event_values();
  h.world().resource_mut<StateSubscribers>().entries.clear();
  bool ended = false;
  EXPECT_TRUE(frames_until(h, [&] {
    auto event = stream->receive_event(std::chrono::milliseconds(1));
    ended = event && !*event;
    return ended || (!event && event.error().kind != sys::ipc::Failure::not_ready);
  }));
  EXPECT_TRUE(ended);
}

}  // namespace client_test
}  // namespace
}  // namespace lumvik
