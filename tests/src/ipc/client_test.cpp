// Requests through the whole path: the client's socket, the daemon's reader, the frame that
// answers and the reply.
#include <gtest/gtest.h>

#include "src/persist/script_state.h"
#include "tests/support/harness.h"

namespace lumvik {
namespace {

Request script(ScriptStateRequest request) { return Request{Request::ScriptState{std::move(request)}}; }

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
