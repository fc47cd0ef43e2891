// The simulated desktop's control channel: when LUMVIK_SIM_CONTROL names an inherited
// descriptor (a number) or a socket path, a thread serves line-delimited JSON requests on it,
// one answer line per request, mapped onto the control API. For tests that drive the built
// executable from outside.
//
//   {"op":"set_screen_locked","locked":true}        {"ok":true}
//   {"op":"launch","name":"Notes","bundle_id":"x"}   {"ok":true,"pid":401}
//   {"op":"open_window","pid":401,"title":"A","frame":[0,0,800,600]}   {"ok":true,"window":3}
//   {"op":"close_window","window":3}  {"op":"move_window","window":3,"x":10,"y":20}
//   {"op":"focus_window","window":3}  {"op":"terminate","pid":401}  {"op":"set_trusted","trusted":false}
//   {"op":"open_window","app":"Editor","title":"B"}: the window of the running application of that name
//   {"op":"key","key_code":37,"modifiers":["alt","shift"]}: a key press (modifiers alt, shift, cmd,
//                        ctrl, fn; the left-hand keys) through the event taps, as the user types it
//   {"op":"windows"}    {"ok":true,"windows":[{"id":3,"pid":401,"title":"A","frame":[0,0,800,600],
//                        "minimized":false,"focused":true}]}   (z-order, front first)
//   {"op":"svg"}        {"ok":true,"svg":"<svg ..."}
//   {"op":"wait_idle","timeout_ms":10000}: answers once the windows have not changed for 500 ms
//                        and the main thread waits in its pump with nothing queued (and did so
//                        in most of that time), or {"ok":false,"error":"timed out"}.
//
// When LUMVIK_SIM_SVG names a file, the picture of the desktop is kept there, rewritten
// (atomically) within a quarter of a second of every change, for a viewer that reloads it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "model.h"
#include "sys/sim/control.h"

namespace sys::sim {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kControlLog = "sys::sim::control";

CGRect rect_of(const Json& frame) {
  return CGRect{{frame.at(0).get<double>(), frame.at(1).get<double>()},
                {frame.at(2).get<double>(), frame.at(3).get<double>()}};
}

Json frame_of(const CGRect& r) { return Json::array({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

bool main_thread_idle() {
  const bool pumping = with_model([](Model& m) { return m.pumps_waiting > 0; });
  return pumping && pending_main_work().empty();
}

// The lumvik modifier bit of a modifier's name (the left-hand key).
std::uint16_t modifier_bit(const std::string& name) {
  if (name == "alt") return 0x1;
  if (name == "shift") return 0x4;
  if (name == "cmd") return 0x10;
  if (name == "ctrl") return 0x40;
  if (name == "fn") return 0x100;
  throw std::invalid_argument("unknown modifier " + name);
}

Json windows_json() {
  Json out = Json::array();
  const auto front = front_process();
  for (CGWindowID id : z_order()) {
    const auto w = window(id);
    if (!w) continue;
    const auto owner = app(w->pid);
    const bool focused = front && *front == w->pid && owner && owner->focused_window == id;
    out.push_back(Json{{"id", id},
                       {"pid", w->pid},
                       {"title", w->title},
                       {"frame", frame_of(w->frame)},
                       {"minimized", w->minimized},
                       {"focused", focused}});
  }
  return out;
}

// Idle: for 500 ms the desktop's windows did not change, and the main thread waited in its
// pump with nothing queued in most of the samples and in the last one. Periodic passes of the
// daemon (its timers and polls) do not count as activity, so a loaded machine, where each pass
// takes longer, still reaches idle; a change of a window frame starts the 500 ms again.
Json wait_idle(const Json& request) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(request.value("timeout_ms", 10000));
  const auto quiet_for = std::chrono::milliseconds(500);
  const auto start = Clock::now();
  Json desktop = windows_json();
  Clock::time_point quiet_since = start;
  int samples = 0;
  int idle_samples = 0;
  while (Clock::now() - start < limit) {
    const auto now = Clock::now();
    Json current = windows_json();
    if (current != desktop) {
      desktop = std::move(current);
      quiet_since = now;
      samples = idle_samples = 0;
    }
    const bool idle = main_thread_idle();
    ++samples;
    if (idle) ++idle_samples;
    if (idle && now - quiet_since >= quiet_for && 2 * idle_samples >= samples) return Json{{"ok", true}};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Json{{"ok", false}, {"error", "timed out"}};
}

Json handle(const Json& request) {
  const std::string op = request.at("op").get<std::string>();
  Json answer{{"ok", true}};
  if (op == "set_screen_locked") {
    set_screen_locked(request.at("locked").get<bool>());
  } else if (op == "set_trusted") {
    set_trusted(request.at("trusted").get<bool>());
  } else if (op == "launch") {
    AppSpec spec;
    spec.name = request.at("name").get<std::string>();
    if (request.contains("bundle_id")) spec.bundle_id = request.at("bundle_id").get<std::string>();
    answer["pid"] = launch(std::move(spec));
  } else if (op == "terminate") {
    terminate(request.at("pid").get<pid_t>());
  } else if (op == "open_window") {
    const auto frame = request.contains("frame") ? rect_of(request.at("frame")) : CGRect{{100, 100}, {800, 600}};
    const std::optional<pid_t> owner = request.contains("app")
                                           ? pid_of(request.at("app").get<std::string>())
                                           : std::optional<pid_t>(request.at("pid").get<pid_t>());
    if (!owner) return Json{{"ok", false}, {"error", "no running application of that name"}};
    answer["window"] = open_window(*owner, standard_window(request.value("title", std::string()), frame));
  } else if (op == "key") {
    std::uint16_t modifiers = 0;
    for (const auto& name : request.value("modifiers", Json::array())) modifiers |= modifier_bit(name.get<std::string>());
    post_input(key_down(request.at("key_code").get<std::int64_t>(), key_flags(modifiers)));
  } else if (op == "close_window") {
    close_window(request.at("window").get<CGWindowID>());
  } else if (op == "move_window") {
    move_window(request.at("window").get<CGWindowID>(), CGPoint{request.at("x").get<double>(), request.at("y").get<double>()});
  } else if (op == "focus_window") {
    focus_window(request.at("window").get<CGWindowID>());
  } else if (op == "windows") {
    answer["windows"] = windows_json();
  } else if (op == "svg") {
    answer["svg"] = render_svg();
  } else if (op == "wait_idle") {
    return wait_idle(request);
  } else {
    return Json{{"ok", false}, {"error", "unknown op " + op}};
  }
  return answer;
}

std::string answer_line(const std::string& line) {
  Json answer;
  try {
    answer = handle(Json::parse(line));
  } catch (const std::exception& e) {
    answer = Json{{"ok", false}, {"error", e.what()}};
  }
  return answer.dump() + "\n";
}

// Serves one connection until its peer closes it.
void serve(int fd) {
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string reply = answer_line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }
}

void serve_path(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof address.sun_path) {
    logging::error(kControlLog, "cannot serve the control channel at {}", path);
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    logging::error(kControlLog, "cannot serve the control channel at {}: {}", path, std::strerror(errno));
    ::close(listener);
    return;
  }
  while (true) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    serve(connection);
    ::close(connection);
  }
}

// Keeps the picture at `path` current: looks four times a second, writes only a change.
void keep_picture(const std::string& path) {
  std::string shown;
  while (true) {
    std::string picture = render_svg();
    if (picture != shown) {
      const std::string temporary = path + ".tmp";
      {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << picture;
      }
      if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        logging::error(kControlLog, "cannot keep the picture at {}: {}", path, std::strerror(errno));
        return;
      }
      shown = std::move(picture);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

void start_control_channel() {
  if (const char* picture = std::getenv("LUMVIK_SIM_SVG"); picture != nullptr && *picture != 0) {
    std::thread([path = std::string(picture)] { keep_picture(path); }).detach();
  }
  const char* named = std::getenv("LUMVIK_SIM_CONTROL");
  if (named == nullptr || *named == 0) return;
  const std::string target(named);
  const bool descriptor = target.find_first_not_of("0123456789") == std::string::npos;
  std::thread([target, descriptor] {
    if (descriptor) {
      serve(std::stoi(target));
    } else {
      serve_path(target);
    }
  }).detach();
}

}  // namespace sys::sim
