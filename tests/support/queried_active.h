// What a client's `query active` reports about the harness's daemon.
#pragma once

#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include "src/types/messages.h"
#include "tests/support/harness.h"

namespace lumvik::test {

// The active state as `query active` answers it; a failure is added when there is no such answer.
inline std::optional<ActiveState> queried_active(Harness& h) {
  auto answer = h.client(Request{Request::Query{QueryTarget::Active}});
  if (!answer || !answer->has_value()) {
    ADD_FAILURE() << "query active went unanswered: " << (answer ? "no answer" : answer.error());
    return std::nullopt;
  }
  const auto* query = std::get_if<Response::Query>(&(*answer)->value);
  const auto* active = query == nullptr ? nullptr : std::get_if<QueryAnswer::Active>(&query->answer.value);
  if (active == nullptr) {
    ADD_FAILURE() << "query active was not answered with the active state";
    return std::nullopt;
  }
  return active->active;
}

}  // namespace lumvik::test
