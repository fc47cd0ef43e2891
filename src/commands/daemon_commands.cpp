// The commands that act on the daemon itself: quit and restart.
#include "log/log.h"
#include "src/commands/handlers.h"
#include "src/platform/service.h"
#include "sys/command.h"

namespace lumvik::commands {

void command_quit_handler(Inbox inbox, ecs::Res<WindowManagerHandle> manager) {
  if (!next_command(*inbox, kCommand<Command::Quit>)) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "command_quit_handler");
  // The next frame's pump meets Exit; a closed event channel leaves nothing to tell.
  [[maybe_unused]] const auto sent = (*manager)->send_exit();
}

void command_restart_handler(Inbox inbox) {
  if (!next_command(*inbox, kCommand<Command::Restart>)) return;
  logging::Span span(logging::Level::debug, kCommandsTarget, "command_restart_handler");
  const auto program = service::program_path();
  if (!program) {
    logging::error(kCommandsTarget, "failed to restart service: {}", program.error().payload());
    return;
  }
  // The child stops the service, which ends this daemon, and starts it again; nobody waits
  // for it and it keeps no terminal stream of ours.
  const auto started = sys::run_command(program->string(), {"restart"},
                                        {.output = sys::CommandOutput::discard, .detach = true});
  if (!started) {
    logging::error(kCommandsTarget, "failed to restart service: {}",
                   std::error_code(started.error(), std::generic_category()).message());
  }
}

}  // namespace lumvik::commands
