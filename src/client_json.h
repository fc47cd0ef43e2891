// The JSON documents the client prints: one per query answer and script-state reply, one line
// per subscribed state event. Documents are value trees (objects keep their keys in byte
// order) written by json_text in compact form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "src/types/messages.h"

namespace lumvik::client {

nlohmann::json active_state_json(const ActiveState& active);
nlohmann::json window_states_json(const std::vector<WindowState>& windows);
nlohmann::json desktop_states_json(const std::vector<DesktopState>& desktops);
nlohmann::json workspace_record_json(const std::vector<VirtualWorkspaceState>& workspaces);
nlohmann::json print_write_outcome(const WriteOutcome& outcome);
// A one-entry object {k: p} becomes {tag: k, ...p} (an object payload's entries, else
// "value": p unless p is null); any other value is returned unchanged.
nlohmann::json flatten_tagged_value(const nlohmann::json& value, std::string_view tag);

nlohmann::json query_answer_json(const QueryAnswer& answer);
nlohmann::json script_reply_json(const ScriptStateReply& reply);
nlohmann::json state_event_json(const StateEvent& event);

// Compact text: no white space, keys in byte order, floats in their shortest form (not
// finite: null), strings with \" \\ \b \t \n \f \r and \u00xx below 0x20 escaped.
std::string json_text(const nlohmann::json& value);

}  // namespace lumvik::client
