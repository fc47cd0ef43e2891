// The whole runtime: world, queries, commands, systems, schedules, app, time, task pools.
#pragma once

#include "ecs/app.h"         // IWYU pragma: export
#include "ecs/conditions.h"  // IWYU pragma: export
#include "ecs/schedule.h"    // IWYU pragma: export
#include "ecs/task_pool.h"   // IWYU pragma: export
#include "ecs/time.h"        // IWYU pragma: export
#include "ecs/world.h"       // IWYU pragma: export
