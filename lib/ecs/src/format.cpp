// Text forms of the runtime's values. They are defined here, once, rather than inline in the
// headers: formatting through the output iterator instantiates fmt's whole formatting engine,
// which every file that logs an entity would otherwise compile again.
#include <fmt/format.h>

#include "ecs/app_exit.h"
#include "ecs/entity.h"
#include "ecs/label.h"
#include "ecs/time.h"

fmt::format_context::iterator fmt::formatter<ecs::Entity>::format(ecs::Entity e, format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
}

fmt::format_context::iterator fmt::formatter<ecs::Label>::format(const ecs::Label& label,
                                                                 format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}", label.name());
}

fmt::format_context::iterator fmt::formatter<ecs::Duration>::format(ecs::Duration d, format_context& ctx) const {
  return fmt::format_to(ctx.out(), "{}.{:09}s", d.as_nanos() / 1'000'000'000, d.as_nanos() % 1'000'000'000);
}

fmt::format_context::iterator fmt::formatter<ecs::AppExit>::format(ecs::AppExit exit, format_context& ctx) const {
  return exit.is_success() ? fmt::format_to(ctx.out(), "Success")
                           : fmt::format_to(ctx.out(), "Error({})", exit.code());
}
