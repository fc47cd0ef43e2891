/*
 * Builds the client's output in two stages: records become nlohmann value trees, and json_text
 * then writes a finished tree as compact text through the recursive write_value. Larger documents
 * are put together from the same small builders, so the "active" part of an event has the same
 * shape as the answer to an active query. Write outcomes and events are first made as a one-entry
 * object named after their kind, then flattened by flatten_tagged_value so that kind and fields
 * stand side by side. The functions share no state.
 */
#include "src/client_json.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/persist/script_state_json.h"
#include "src/types/text_format.h"
#include "src/util/json_writer.h"

namespace lumvik::client {
namespace {

using Json = nlohmann::json;

// A missing value becomes an explicit null, so its key is still printed and readers find a fixed
// set of keys. Zero and the empty string stay distinct from a missing value.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json frame_json(const std::optional<Frame>& frame) {
  if (!frame) return nullptr;
  // The braces give an object because each element is a pair that starts with a string; nlohmann
  // turns a list of any other shape into an array. Keep this in mind when adding entries.
  return Json{{"height", frame->height}, {"width", frame->width}, {"x", frame->x}, {"y", frame->y}};
}

// Entries may be listed in any order: Json keeps objects in a sorted map, so the output does not
// depend on the layout here.
Json window_state_json(const WindowState& w) {
  return Json{{"app_name", w.app_name},     {"bundle_id", w.bundle_id},   {"column", or_null(w.column)},
              {"display_id", or_null(w.display_id)}, {"floating", w.floating}, {"focused", w.focused},
              {"frame", frame_json(w.frame)}, {"role", or_null(w.role)},    {"row", or_null(w.row)},
              {"subrole", or_null(w.subrole)}, {"tabbed", w.tabbed},        {"title", w.title},
              {"visible", w.visible},        {"window_id", w.window_id}};
}

// The result has two shapes: a bare string for a desktop or fullscreen space, and an object
// {"other": type} for the rest. Readers of the output have to handle both.
Json desktop_kind_json(const DesktopKindState& kind) {
  if (std::holds_alternative<DesktopKindState::Desktop>(kind.value)) return "desktop";
  if (std::holds_alternative<DesktopKindState::Fullscreen>(kind.value)) return "fullscreen";
  return Json{{"other", std::get<DesktopKindState::Other>(kind.value).type}};
}

Json desktop_state_json(const DesktopState& d) {
  return Json{{"active", d.active},       {"display_id", d.display_id},   {"kind", desktop_kind_json(d.kind)},
              {"number", or_null(d.number)}, {"space_id", d.space_id}, {"space_index", d.space_index},
              {"uuid", d.uuid}};
}

template <class T, class F>
Json array_of(const std::vector<T>& items, F each) {
  // Starts from an explicit array, because a default-made Json is null and an empty list would
  // then print as null instead of [].
  Json out = Json::array();
  for (const auto& item : items) out.push_back(each(item));
  return out;
}


// Appends to one shared string and calls itself for nested values, so the stack depth follows the
// nesting of the tree.
void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += fmt::format("{}", value.get<std::int64_t>()); break;
    // Signed and unsigned integers are handled apart so that the full 64-bit range prints exactly:
    // 18446744073709551615 would not fit the signed branch.
    case Json::value_t::number_unsigned: out += fmt::format("{}", value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double x = value.get<double>();
      // JSON has no notation for NaN or the infinities, so they are written as null.
      out += std::isfinite(x) ? json_float_text(x) : "null";
      break;
    }
    case Json::value_t::string: util::append_json_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        // std::exchange returns the old flag and clears it: true for the first item, so no comma,
        // and false afterwards. The list 1, 2 thus gives [1,2], and an empty one gives [].
        if (!std::exchange(first, false)) out += ',';
        write_value(out, item);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!std::exchange(first, false)) out += ',';
        util::append_json_string(out, key);
        out += ':';
        write_value(out, item);
      }
      out += '}';
      break;
    }
    // Binary data has no JSON form, so null keeps the document well formed.
    case Json::value_t::binary: out += "null"; break;
  }
}

}  // namespace

// Each field here may be missing, so with nothing focused the object still has all its keys, with
// null for the unknown ones.
Json active_state_json(const ActiveState& a) {
  return Json{{"desktop_number", or_null(a.desktop_number)},
              {"display_id", or_null(a.display_id)},
              {"focused_app_name", or_null(a.focused_app_name)},
              {"focused_bundle_id", or_null(a.focused_bundle_id)},
              {"focused_window_id", or_null(a.focused_window_id)},
              {"focused_window_title", or_null(a.focused_window_title)},
              {"native_workspace_id", or_null(a.native_workspace_id)},
              {"virtual_workspace_number", or_null(a.virtual_workspace_number)}};
}

Json window_states_json(const std::vector<WindowState>& windows) { return array_of(windows, window_state_json); }

Json desktop_states_json(const std::vector<DesktopState>& desktops) { return array_of(desktops, desktop_state_json); }

Json workspace_record_json(const std::vector<VirtualWorkspaceState>& workspaces) {
  return array_of(workspaces, [](const VirtualWorkspaceState& w) {
    return Json{{"active", w.active},
                {"native_workspace_id", w.native_workspace_id},
                {"number", w.number},
                {"shown", w.shown},
                {"windows", window_states_json(w.windows)}};
  });
}

// With the tag "outcome", {"applied":{"changed":true}} becomes
// {"changed":true,"outcome":"applied"}. A payload of 5 would land under "value", and a null
// payload leaves the tag alone.
Json flatten_tagged_value(const Json& value, std::string_view tag) {
  if (!value.is_object() || value.size() != 1) return value;
  const auto entry = value.begin();
  const Json& payload = entry.value();
  Json out = Json::object();
  out[std::string(tag)] = entry.key();
  if (payload.is_object()) {
    // Runs after the tag is set, so a payload entry with the same name would replace it. Field
    // names in payloads must therefore differ from the tag.
    for (const auto& [key, item] : payload.items()) out[key] = item;
  } else if (!payload.is_null()) {
    out["value"] = payload;
  }
  return out;
}

Json print_write_outcome(const WriteOutcome& outcome) {
  Json tagged;
  if (const auto* applied = std::get_if<WriteOutcome::Applied>(&outcome.value)) {
    tagged = Json{{"applied", Json{{"changed", applied->changed}}}};
  } else {
    const auto& current = std::get<WriteOutcome::Conflict>(outcome.value).current;
    // A conflict reports the value that stood in the way; when there was none, the result is
    // {"current":null,"outcome":"conflict"}.
    tagged = Json{{"conflict", Json{{"current", current ? persist::script_value_json_tree(*current) : Json(nullptr)}}}};
  }
  return flatten_tagged_value(tagged, "outcome");
}

Json query_answer_json(const QueryAnswer& answer) {
  return std::visit(
      [](const auto& a) -> Json {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, QueryAnswer::State>) {
          const QueryState& s = *a.state;
          return Json{{"active", active_state_json(s.active)},
                      {"desktops", desktop_states_json(s.desktops)},
                      {"timestamp", s.timestamp},
                      {"version", s.version},
                      {"virtual_workspaces", workspace_record_json(s.virtual_workspaces)}};
        } else if constexpr (std::is_same_v<T, QueryAnswer::VirtualWorkspaces>) {
          return workspace_record_json(a.workspaces);
        } else if constexpr (std::is_same_v<T, QueryAnswer::Desktops>) {
          return desktop_states_json(a.desktops);
        } else if constexpr (std::is_same_v<T, QueryAnswer::Active>) {
          return active_state_json(a.active);
        } else {
          // The remaining alternative must have a `windows` member, so adding one without it fails
          // to compile here until it gets its own branch.
          return window_states_json(a.windows);
        }
      },
      answer.value);
}

Json script_reply_json(const ScriptStateReply& reply) {
  if (const auto* read = std::get_if<ScriptStateReply::Value>(&reply.value)) {
    // A read that found no value is still a normal answer and prints as {"value":null}.
    return Json{{"value", read->value ? persist::script_value_to_json(*read->value) : Json(nullptr)}};
  }
  return print_write_outcome(std::get<ScriptStateReply::Write>(reply.value).outcome);
}

Json state_event_json(const StateEvent& event) {
  using E = StateEvent;
  const auto [kind, fields] = std::visit(
      [](const auto& e) -> std::pair<std::string_view, Json> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::VirtualWorkspaceChanged>) {
          return {"virtual_workspace_changed", Json{{"active", active_state_json(e.active)}}};
        } else if constexpr (std::is_same_v<T, E::WindowsChanged>) {
          return {"windows_changed", Json{{"active", active_state_json(e.active)},
                                          {"virtual_workspace_number", or_null(e.virtual_workspace_number)}}};
        } else if constexpr (std::is_same_v<T, E::WindowFocused>) {
          return {"window_focused", Json{{"bundle_id", or_null(e.bundle_id)},
                                         {"title", or_null(e.title)},
                                         {"virtual_workspace_number", or_null(e.virtual_workspace_number)},
                                         {"window_id", or_null(e.window_id)}}};
        } else if constexpr (std::is_same_v<T, E::OnScreenChanged>) {
          return {"on_screen_changed",
                  Json{{"active", active_state_json(e.active)}, {"windows", window_states_json(e.windows)}}};
        } else if constexpr (std::is_same_v<T, E::WindowTitleChanged>) {
          return {"window_title_changed", Json{{"title", e.title}, {"window_id", e.window_id}}};
        } else if constexpr (std::is_same_v<T, E::DisplayChanged>) {
          return {"display_changed", Json{{"display_id", or_null(e.display_id)}}};
        } else {
          return {"desktops_changed",
                  Json{{"active", active_state_json(e.active)}, {"desktops", desktop_states_json(e.desktops)}}};
        }
      },
      event.value);
  // A title change to "a" in window 7 starts as
  // {"window_title_changed":{"title":"a","window_id":7}} and ends as
  // {"event":"window_title_changed","title":"a","window_id":7}.
  return flatten_tagged_value(Json{{std::string(kind), fields}}, "event");
}

std::string json_text(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace lumvik::client
