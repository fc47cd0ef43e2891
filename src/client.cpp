/*
 * Turns a parsed subcommand into a single request and runs it to its end. client_request builds
 * the ClientRequest and checks the arguments of `state`; run_client_command then picks a path by
 * the alternative it holds. The paths share one course: look the address up, encode the request,
 * open a connection that takes the bytes along. Query and script state go through ask and read one
 * answer, a command reads none, and a subscription keeps reading events. Failures of the channel
 * and the codec are turned into Error values on the way, and no state is kept between calls.
 */
#include "src/client.h"

#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "src/client_json.h"
#include "src/codec/codec.h"
#include "src/persist/script_state_json.h"
#include "src/platform/service_label.h"
#include "src/types/argv.h"
#include "src/types/debug_text.h"
#include "src/types/text_format.h"
#include "src/util/json_text.h"
#include "src/util/posix_file.h"

namespace lumvik::client {
namespace {

// The channel's failure as the client reports it. No process registered under the daemon's
// name, whether no socket stands there or nobody listens on it (a daemon that was killed
// leaves its socket behind), means the daemon is not running.
Error channel_error(const sys::ipc::Error& error) {
  if (error.kind == sys::ipc::Failure::unknown_name) return Error::generic("lumvik is not running");
  return Error::generic(error.text());
}

// Uses the codec's fixed text, so the description held in the DecodeError does not reach the user.
Error decode_error() { return Error::generic(std::string(codec::kDecodeFailureText)); }

Result<codec::Bytes> encoded(const Request& request) {
  auto bytes = codec::encode_request(request);
  if (!bytes) return std::unexpected(Error::generic(std::string(codec::kEncodeFailureText)));
  return std::move(*bytes);
}

// One document and a line feed, flushed.
bool write_line(std::FILE* out, const nlohmann::json& document) {
  std::string line = json_text(document);
  line += '\n';
  // A short write skips the flush and counts as failure. The flush after each line matters for a
  // subscription: output to a pipe is normally block-buffered, and events would otherwise sit
  // unseen until the buffer filled.
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

Result<void> print_document(std::FILE* out, const nlohmann::json& document) {
  // Cleared first, because a stale value from an earlier call would otherwise be reported as the
  // cause. If the failed write leaves it at zero, EIO stands in below.
  errno = 0;
  if (write_line(out, document)) return {};
  return std::unexpected(Error::io(util::system_error_text(errno != 0 ? errno : EIO)));
}

// Sends the request and waits for its one answer.
Result<Response> ask(const Request& request) {
  // The lookup comes before the encoding, so an absent daemon is reported first and no bytes are
  // built for it.
  auto address = lookup_daemon_port();
  if (!address) return std::unexpected(address.error());
  auto bytes = encoded(request);
  if (!bytes) return std::unexpected(bytes.error());
  auto connection = sys::ipc::Connection::open(*address, *bytes, sys::ipc::kReplyWanted);
  if (!connection) return std::unexpected(channel_error(connection.error()));
  auto answer = connection->receive();
  if (!answer) return std::unexpected(channel_error(answer.error()));
  auto response = codec::decode_response(*answer);
  if (!response) return std::unexpected(decode_error());
  return std::move(*response);
}

// The daemon's own error text, or "unexpected response: {}".
Error answer_error(const Response& response) {
  if (const auto* error = std::get_if<Response::Error>(&response.value)) return Error::generic(error->message);
  // Reached when the answer is a valid Response of a kind that does not fit the request, for
  // example a ScriptState reply to a query.
  return Error::generic(fmt::format("unexpected response: {}", debug(response)));
}

// Parses the words before the lookup, so a mistyped command is reported even when no daemon runs.
// The flags are 0 and nothing is received: success means only that opening the connection reported
// no error, not that the daemon carried the command out.
Result<void> send_command(const ClientRequest::SendCmd& send) {
  auto command = parse_command_words(send.words);
  if (!command) return std::unexpected(Error::generic(command.error()));
  auto address = lookup_daemon_port();
  if (!address) return std::unexpected(address.error());
  auto bytes = encoded(Request{Request::Command{std::move(*command)}});
  if (!bytes) return std::unexpected(bytes.error());
  auto connection = sys::ipc::Connection::open(*address, *bytes, 0);
  if (!connection) return std::unexpected(channel_error(connection.error()));
  return {};
}

Result<void> query(const ClientRequest::Query& query, std::FILE* out) {
  auto response = ask(Request{Request::Query{query.target}});
  if (!response) return std::unexpected(response.error());
  if (const auto* answer = std::get_if<Response::Query>(&response->value)) {
    return print_document(out, query_answer_json(answer->answer));
  }
  return std::unexpected(answer_error(*response));
}

Result<void> script_state(const ClientRequest::ScriptState& state, std::FILE* out) {
  auto response = ask(Request{Request::ScriptState{state.request}});
  if (!response) return std::unexpected(response.error());
  if (const auto* reply = std::get_if<Response::ScriptState>(&response->value)) {
    return print_document(out, script_reply_json(reply->reply));
  }
  return std::unexpected(answer_error(*response));
}

Result<void> subscribe(std::FILE* out) {
  auto address = lookup_daemon_port();
  if (!address) return std::unexpected(address.error());
  auto bytes = encoded(Request{Request::Subscribe{}});
  if (!bytes) return std::unexpected(bytes.error());
  // The connection is the event port: the daemon holds the only sending end, and the stream
  // ends when it lets go.
  auto port = sys::ipc::Connection::open(*address, *bytes, sys::ipc::kCarriesPort);
  if (!port) return std::unexpected(channel_error(port.error()));
  while (true) {
    auto message = port->receive_event();
    if (!message) {
      // The daemon going away is the normal end of a subscription, so it counts as success; any
      // other channel failure is reported.
      if (message.error().kind == sys::ipc::Failure::peer_exited) return {};
      return std::unexpected(channel_error(message.error()));
    }
    // There are two levels here: the outer result tells whether receiving worked, the inner
    // optional whether there was a message. An empty one also ends the stream with success.
    if (!*message) return {};
    auto event = codec::decode_state_event(**message);
    // One event that does not decode ends the whole subscription; it is not skipped.
    if (!event) return std::unexpected(decode_error());
    // A reader that went away ends the stream quietly.
    if (!write_line(out, state_event_json(*event))) return {};
  }
}

// "-" in `cas` means no value.
Result<std::optional<ScriptValue>> cas_argument(const std::string& text) {
  // A lone minus is not JSON, so the marker hides no value: the string made of one dash is still
  // reachable by passing it with its JSON quotes. The result is a success that holds an empty
  // optional, which callers must keep apart from an error.
  if (text == "-") return std::nullopt;
  auto value = parse_json_argument(text);
  if (!value) return std::unexpected(value.error());
  return std::optional<ScriptValue>(std::move(*value));
}

// Set, remove and compare-and-set all become this one Write. An empty `value` is how a removal is
// expressed, and `expected` holds the condition, with Anything for the unconditional two.
ClientRequest write_request(std::string key, std::optional<ScriptValue> value, Expected expected) {
  return ClientRequest{ClientRequest::ScriptState{ScriptStateRequest{
      ScriptStateRequest::Write{ScriptStateWrite{std::move(key), std::move(value), std::move(expected)}}}}};
}

// The UTF-8 check runs for each operation before the branches, so an alternative added to StateCmd
// needs a `key` member too.
Result<ClientRequest> state_request(const cli::StateCmd& operation) {
  return std::visit(
      [](const auto& op) -> Result<ClientRequest> {
        using T = std::decay_t<decltype(op)>;
        // The daemon reads keys as text: another byte string would only be dropped there.
        if (!valid_utf8(op.key)) {
          return std::unexpected(
              Error::invalid_input(fmt::format("the key {} is not UTF-8 text", quoted_text(op.key))));
        }
        if constexpr (std::is_same_v<T, cli::StateCmd::Get>) {
          return ClientRequest{ClientRequest::ScriptState{ScriptStateRequest{ScriptStateRequest::Get{op.key}}}};
        } else if constexpr (std::is_same_v<T, cli::StateCmd::Set>) {
          auto value = parse_json_argument(op.value);
          if (!value) return std::unexpected(value.error());
          return write_request(op.key, std::move(*value), Expected{Expected::Anything{}});
        } else if constexpr (std::is_same_v<T, cli::StateCmd::Remove>) {
          return write_request(op.key, std::nullopt, Expected{Expected::Anything{}});
        } else {
          auto expected = cas_argument(op.expected);
          if (!expected) return std::unexpected(expected.error());
          auto value = cas_argument(op.value);
          if (!value) return std::unexpected(value.error());
          // With expected "-" and value "5", the write carries 5 and Exactly with no value; with
          // expected "1" and value "-", it carries no value and Exactly 1, a removal that depends
          // on the current value.
          return write_request(op.key, std::move(*value), Expected{Expected::Exactly{std::move(*expected)}});
        }
      },
      operation.value);
}

}  // namespace

// The outer optional tells whether the subcommand belongs to the client at all, the inner Result
// whether its arguments were good. A caller must test them in that order.
std::optional<Result<ClientRequest>> client_request(const cli::SubCmd& subcommand) {
  using S = cli::SubCmd;
  if (const auto* send = std::get_if<S::SendCmd>(&subcommand.value)) {
    return ClientRequest{ClientRequest::SendCmd{send->cmd}};
  }
  if (std::holds_alternative<S::Showmenu>(subcommand.value)) {
    // Sent as a one-word command, so it takes the same parsing and sending path as send-cmd.
    return ClientRequest{ClientRequest::SendCmd{{"showmenu"}}};
  }
  if (const auto* query = std::get_if<S::Query>(&subcommand.value)) {
    return ClientRequest{ClientRequest::Query{cli::query_target(query->kind)}};
  }
  if (std::holds_alternative<S::Subscribe>(subcommand.value)) return ClientRequest{ClientRequest::Subscribe{}};
  if (const auto* state = std::get_if<S::State>(&subcommand.value)) return state_request(state->operation);
  return std::nullopt;
}

Result<sys::ipc::Address> lookup_daemon_port() {
  auto address = sys::ipc::look_up(mach_service_name());
  if (address) return std::move(*address);
  return std::unexpected(channel_error(address.error()));
}

Result<void> run_client_command(const ClientRequest& request, std::FILE* out) {
  return std::visit(
      [out](const auto& r) -> Result<void> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ClientRequest::SendCmd>) {
          return send_command(r);
        } else if constexpr (std::is_same_v<T, ClientRequest::Query>) {
          return query(r, out);
        } else if constexpr (std::is_same_v<T, ClientRequest::ScriptState>) {
          return script_state(r, out);
        } else {
          // The last branch takes whatever is left, which is Subscribe. A new alternative in
          // ClientRequest needs its own branch above, or it would be run as a subscription.
          return subscribe(out);
        }
      },
      request.value);
}

}  // namespace lumvik::client

namespace lumvik::client {
// Works in two steps: the text is read as JSON under the nesting limit, then its root is converted
// to a ScriptValue. Strings need their JSON quotes: the bare argument abc is refused, while "abc"
// with the quotes included is accepted.
Result<ScriptValue> parse_json_argument(std::string_view text) {
  auto document = util::read_json_text(text, util::kClientNestingLimit);
  if (!document) {
    return std::unexpected(
        Error::invalid_input(fmt::format("{} is not JSON: {}", quoted_text(text), document.error().text())));
  }
  return persist::json_to_script_value(document->root());
}

}  // namespace lumvik::client
