// The command-line client of a running daemon: looks the daemon's service up, sends one
// request and prints the answer (or, for a subscription, one line per event) as JSON on the
// given stream. It never retries and never starts the daemon; every failure is an Error for
// main to print.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/cli.h"
#include "src/errors.h"
#include "src/types/messages.h"
#include "sys/ipc.h"

namespace lumvik::client {

struct ClientRequest {
  struct SendCmd {
    std::vector<std::string> words;
  };
  struct Query {
    QueryTarget target = QueryTarget::State;
  };
  struct ScriptState {
    ScriptStateRequest request;
  };
  struct Subscribe {};

  std::variant<SendCmd, Query, ScriptState, Subscribe> value;
};

// The client request of a client subcommand (send-cmd, showmenu, query, subscribe, state);
// nothing for the other subcommands. The JSON arguments of `state` are read here, EXPECTED
// before VALUE, so a failure ends the command before the daemon is contacted.
std::optional<Result<ClientRequest>> client_request(const cli::SubCmd& subcommand);

// One command-line argument read as a script value: JSON nested at most 128 deep, followed
// only by spaces, tabs, line feeds and carriage returns. InvalidInput "{} is not JSON: {}".
Result<ScriptValue> parse_json_argument(std::string_view text);

// The daemon's service ("lumvik is not running" when nothing is registered under its name).
Result<sys::ipc::Address> lookup_daemon_port();

// Runs the request to its end, writing what it prints to `out`.
Result<void> run_client_command(const ClientRequest& request, std::FILE* out = stdout);

}  // namespace lumvik::client
