// Requests through the whole path: the client's socket, the daemon's reader, the frame that
// answers and the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "src/persist/script_state.h"
#include "tests/support/harness.h"

namespace lumvik {
namespace {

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

}  // namespace
}  // namespace lumvik
