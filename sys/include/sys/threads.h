// Named threads.
//
// The full name of every thread started here is kept in the platform layer's registry and
// shown in its logs; the operating system's own name is the first 15 bytes (the Linux
// limit). Creation can fail (the simulator can make it fail on purpose).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace sys {

// Starts `body` on a new thread named `name`. The caller joins or detaches the thread.
std::expected<std::thread, std::error_code> spawn_thread(std::string name, std::function<void()> body);

// The full name of the calling thread: the one given to spawn_thread, "main" for the main
// thread, otherwise empty.
std::string current_thread_name();

// Whether the calling thread is the main thread (the one that initialised the platform layer).
bool is_main_thread();

}  // namespace sys
