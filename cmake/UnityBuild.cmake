# Unity builds: the sources listed below compile a group at a time, one compiler run per
# group, which parses the heavy headers (the messages, the configuration, the runtime,
# GoogleTest) once per group instead of once per file. Under the sanitizers most of an object
# is the code of the instantiations it shares with its neighbours (the runtime's stores,
# queries and systems, the standard containers of the model's types, GoogleTest's matchers),
# and a group generates that code once.
#
# The rule for file-local names: the files of one group share one translation unit, so a name
# in an anonymous namespace or declared static (a constant such as a log target, a helper, a
# test fixture or a test's struct) must be distinct from every such name in the other files
# of its group. Give it a name of its own (kConfigFileLog, kMouseTarget, show_rects, WorldPos)
# or put it in a namespace named after the file, as every test file does (below). A daemon
# source that is not listed compiles on its own, so a new file builds as it is; add it to its
# folder's group once its file-local names are distinct. -DLUMVIK_UNITY_BUILD=OFF compiles
# every file on its own.
#
# What compiles on its own, and why: src/main.cpp (the executable's only source),
# lib/log/src/log.cpp and tests/lib/log (the only source of their target), sys/sim/ipc.cpp and
# sys/sim/fsevents.cpp (a class they define outside the anonymous namespace holds a file-local
# type, which GCC reports, -Wsubobject-linkage, in a file that is included), and
# tests/src/codec/allocation_count_test.cpp (it replaces operator new; see the file).
#
# Build time: a clean sanitizer test tree (scripts/build test), ccache off, CPU time (user+sys)
# on the shared 8-core machine. Its load moves the CPU time of one compile by up to half, so
# before and after were measured one after the other, twice, the after figure rescaled by what
# the unchanged sources took in both: 101.8 min in 306 compiler and linker runs with about 230
# sources compiled one by one, 55 min in 101 runs with every group below; the second pair 79.5
# and 42 min (-46 %). The links take under a minute in all. On 2 cores the build is bound by
# its CPU time, not by its longest chain (a precompiled header, the app group, the executable
# and the command-line tests: about 3 minutes), so its wall time is about half its CPU time.
option(LUMVIK_UNITY_BUILD "Compile the sources in unity groups (cmake/UnityBuild.cmake)" ON)

# lumvik_unity_group(<target> <group> <source>...): the sources, relative to the repository
# root, compile together.
function(lumvik_unity_group target group)
  if(NOT LUMVIK_UNITY_BUILD OR NOT TARGET ${target})
    return()
  endif()
  # A library made of an object library's objects: the object library compiles the sources.
  get_target_property(compiled_by ${target} LUMVIK_COMPILED_BY)
  if(compiled_by)
    set(target ${compiled_by})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source IN LISTS ARGN)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                 PROPERTY UNITY_GROUP ${target}_${group})
  endforeach()
endfunction()

# ---- libraries ---------------------------------------------------------------------------

lumvik_unity_group(lumvik_ecs schedule
  lib/ecs/src/app.cpp lib/ecs/src/command_queue.cpp lib/ecs/src/entity.cpp lib/ecs/src/schedule.cpp)
lumvik_unity_group(lumvik_ecs world
  lib/ecs/src/format.cpp lib/ecs/src/task_pool.cpp lib/ecs/src/time.cpp lib/ecs/src/type_name.cpp lib/ecs/src/world.cpp)

lumvik_unity_group(lumvik_sys objects
  sys/sim/background_work.cpp sys/sim/cf.cpp sys/sim/foundation.cpp sys/sim/journal.cpp sys/sim/objc.cpp
  sys/sim/test_reset.cpp sys/sim/threads.cpp sys/sim/svg.cpp)
lumvik_unity_group(lumvik_sys desktop
  sys/sim/accessibility.cpp sys/sim/appkit.cpp sys/sim/core_graphics.cpp sys/sim/desktop.cpp sys/sim/keyboard.cpp
  sys/sim/model.cpp sys/sim/object.cpp sys/sim/processes.cpp sys/sim/run_loop.cpp sys/sim/scenario.cpp
  sys/sim/skylight.cpp sys/sim/window_server_control.cpp)
lumvik_unity_group(lumvik_sys sources sys/sim/alert.cpp sys/sim/sources.cpp sys/sim/system_events.cpp)
lumvik_unity_group(lumvik_sys views
  sys/sim/appkit_menus.cpp sys/sim/appkit_views.cpp sys/sim/cf_date.cpp sys/sim/command.cpp
  sys/sim/control_channel.cpp sys/sim/control_request.cpp sys/sim/pasteboard.cpp)
lumvik_unity_group(lumvik_sys images
  sys/sim/appkit_images.cpp sys/sim/input.cpp sys/sim/picture_file.cpp sys/sim/screen_capture.cpp)
lumvik_unity_group(lumvik_sys layers
  sys/sim/display_pass.cpp sys/sim/quartz_core.cpp sys/sim/skylight_bridged.cpp)
lumvik_unity_group(lumvik_sys control
  sys/sim/control_inspect.cpp sys/sim/control_ops_displays.cpp sys/sim/control_ops_input.cpp
  sys/sim/control_ops_system.cpp sys/sim/control_ops_windows.cpp sys/sim/display_link.cpp sys/sim/images.cpp)

lumvik_unity_group(lumvik_core codec
  src/codec/codec.cpp src/codec/decode.cpp src/codec/decoder_thread.cpp src/codec/reader.cpp src/codec/wire.cpp
  src/codec/writer.cpp src/types/text_format.cpp)
lumvik_unity_group(lumvik_core codec_instances
  src/codec/instances_answer.cpp src/codec/instances_request.cpp src/codec/instances_state.cpp)
lumvik_unity_group(lumvik_core types_util
  src/types/argv.cpp src/types/commands.cpp src/types/debug_text.cpp src/types/message_text.cpp src/errors.cpp
  src/geometry.cpp src/util/cf.cpp src/util/durable_file.cpp src/util/json_text.cpp src/util/json_writer.cpp
  src/util/objc_class.cpp src/util/posix_file.cpp src/util/system.cpp)
lumvik_unity_group(lumvik_core config
  src/config/color.cpp src/config/config.cpp src/config/file.cpp src/config/load.cpp src/config/modifiers.cpp
  src/config/nesting.cpp src/config/read_config.cpp src/config/reader.cpp src/config/text.cpp src/config/bindings.cpp
  src/config/debug_text.cpp src/config/getters.cpp src/config/indicators.cpp src/config/keyboard_layout.cpp
  src/config/keys.cpp src/config/passthrough.cpp src/config/rules.cpp src/config/window_lookups.cpp)
lumvik_unity_group(lumvik_core model
  src/ecs/commands.cpp src/ecs/params.cpp src/ecs/resize_anchor.cpp src/ecs/timeout.cpp
  src/manager/platform_types.cpp src/platform/workspace_observer.cpp src/util/ax_ui_wrapper.cpp
  src/util/macos_version.cpp src/ecs/event_text.cpp src/ecs/event_text_more.cpp src/ecs/client_handles.cpp)
lumvik_unity_group(lumvik_core layout
  src/ecs/layout.cpp src/ecs/layout_debug.cpp src/ecs/layout_edit.cpp src/ecs/layout_geometry.cpp
  src/ecs/layout_changes.cpp src/ecs/layout_placement.cpp src/ecs/layout_reshuffle.cpp src/ecs/layout_ops.cpp
  src/ecs/layout_ops_place.cpp src/commands/size_refresh.cpp)
lumvik_unity_group(lumvik_core commands
  src/commands/arrange_commands.cpp src/commands/focus_commands.cpp src/commands/handler_frame.cpp
  src/commands/handlers.cpp src/commands/size_commands.cpp)
lumvik_unity_group(lumvik_core commands_more
  src/commands/copy_rule.cpp src/commands/daemon_commands.cpp src/commands/display_commands.cpp
  src/commands/floating_commands.cpp src/commands/manage_commands.cpp src/commands/print_state.cpp
  src/commands/resize_anchor_reset.cpp src/commands/rule_snippet.cpp src/pasteboard/pasteboard.cpp)
lumvik_unity_group(lumvik_core geometry_states
  src/ecs/systems/animate.cpp src/ecs/systems/commit.cpp src/ecs/systems/exit_cleanup.cpp
  src/ecs/systems/recovery.cpp src/ecs/systems/user_height.cpp src/ecs/systems/window_reports.cpp
  src/ecs/systems/focus_verify.cpp src/ecs/systems/process_lifecycle.cpp src/ecs/systems/resize_verify.cpp
  src/ecs/systems/startup.cpp src/ecs/systems/system_states.cpp src/ecs/systems/visibility.cpp)
lumvik_unity_group(lumvik_core display
  src/ecs/display.cpp src/ecs/display_adopt.cpp src/ecs/display_fit.cpp src/ecs/display_geometry.cpp
  src/ecs/display_orphans.cpp src/ecs/display_reconcile.cpp src/ecs/restore.cpp src/ecs/restore_apply.cpp
  src/ecs/restore_match.cpp)
lumvik_unity_group(lumvik_core overview
  src/overview/flags.cpp src/overview/grid.cpp src/overview/grid_world.cpp src/overview/inventory.cpp
  src/overview/layers.cpp src/overview/panel.cpp src/overview/capture.cpp src/overview/view.cpp
  src/overview/requests.cpp src/overview/panels.cpp src/overview/live.cpp)
lumvik_unity_group(lumvik_core menubar_overlay
  src/menubar/actions.cpp src/menubar/permission_wait.cpp src/menubar/preference.cpp src/menubar/status_image.cpp
  src/menubar/status_menu.cpp src/overlay/flash.cpp src/overlay/focus.cpp src/overlay/overlay.cpp
  src/overlay/systems.cpp src/overlay/tab_indicators.cpp)
lumvik_unity_group(lumvik_core pointer_systems
  src/ecs/systems/config_reload.cpp src/ecs/systems/discovery.cpp src/ecs/systems/focus_follow.cpp
  src/ecs/systems/focus_reports.cpp src/ecs/systems/focus_singleton.cpp src/ecs/systems/mouse.cpp
  src/ecs/systems/mouse_warp.cpp src/ecs/systems/native_tabs.cpp)
lumvik_unity_group(lumvik_core window_systems
  src/ecs/systems/titlebar_drag.cpp src/ecs/systems/window_creation.cpp src/ecs/systems/window_defaults.cpp
  src/ecs/systems/window_destroy.cpp src/ecs/systems/window_leave.cpp src/ecs/systems/window_return.cpp
  src/ecs/systems/window_spawn.cpp)
lumvik_unity_group(lumvik_core desktop_ops
  src/ecs/desktop/assign.cpp src/ecs/desktop/command_system.cpp src/ecs/desktop/moves.cpp src/ecs/desktop/plugin.cpp
  src/ecs/desktop/sticky.cpp)
lumvik_unity_group(lumvik_core desktop_state
  src/ecs/desktop/bridge_state.cpp src/ecs/desktop/pending.cpp src/ecs/desktop/rules.cpp src/ecs/desktop/strips.cpp
  src/ecs/desktop/window_commands.cpp)
lumvik_unity_group(lumvik_core app
  src/ecs/app.cpp src/ecs/events.cpp src/ecs/plugins.cpp src/ecs/systems.cpp)
lumvik_unity_group(lumvik_core scroll_workspace
  src/ecs/scroll_gesture.cpp src/ecs/scroll_haptics.cpp src/ecs/scroll_physics.cpp src/ecs/size_fit.cpp
  src/ecs/workspace_rows.cpp src/ecs/workspace_spaces.cpp src/ecs/workspace_tidy.cpp)
lumvik_unity_group(lumvik_core state_files
  src/ecs/setups.cpp src/ecs/setups_file.cpp src/ecs/setups_systems.cpp src/ecs/state.cpp src/ecs/state_snapshot.cpp
  src/persist/script_state.cpp src/persist/script_state_json.cpp src/persist/state_file.cpp
  src/persist/state_json.cpp)
lumvik_unity_group(lumvik_core manager
  src/manager/app.cpp src/manager/bruteforce.cpp src/manager/display.cpp src/manager/enhanced_ui.cpp
  src/manager/file_watchers.cpp src/manager/permission.cpp src/manager/process.cpp src/manager/spaces/bridge.cpp)
lumvik_unity_group(lumvik_core manager_windows
  src/manager/raise.cpp src/manager/resolver.cpp src/manager/spaces/census.cpp src/manager/window_iterator.cpp
  src/manager/window_manager.cpp src/manager/windows.cpp src/manager/windows_focus.cpp
  src/manager/windows_geometry.cpp)
lumvik_unity_group(lumvik_core overview_systems
  src/overview/click.cpp src/overview/close.cpp src/overview/lifecycle.cpp src/overview/refresh.cpp
  src/overview/schedule.cpp src/overview/system.cpp)
lumvik_unity_group(lumvik_core platform
  src/platform/app_launcher.cpp src/platform/application.cpp src/platform/display.cpp src/platform/event_sender.cpp
  src/platform/frame_pacer.cpp src/platform/input.cpp src/platform/process.cpp)
lumvik_unity_group(lumvik_core platform_services
  src/platform/key_bindings.cpp src/platform/mission_control.cpp src/platform/notify.cpp
  src/platform/pool_threads.cpp src/platform/service.cpp src/platform/swipe.cpp src/platform/workspace.cpp)
lumvik_unity_group(lumvik_core client
  src/cli.cpp src/client.cpp src/client_json.cpp src/commands/query.cpp src/daemon.cpp src/ipc/reader.cpp
  src/util/log_throttle.cpp)

# ---- tests -------------------------------------------------------------------------------

lumvik_unity_group(lumvik_test_support all
  tests/support/fake_desktop_bridge.cpp tests/support/fake_platform.cpp tests/support/harness.cpp
  tests/support/process.cpp tests/support/sim_control.cpp)

# The test programs group their files by themselves. A test file keeps every name it declares
# in a namespace named after the file, inside an anonymous one (and inside `namespace lumvik...`
# where it likes), from its includes to its end:
#
#   namespace {
#   namespace arrivals_test {
#   ...
#   }  // namespace arrivals_test
#   }  // namespace
#
# Its helpers, constants, fixtures, using-declarations and using-directives then never meet
# those of the other files it compiles with, and a name added to it later cannot clash either.
# The line `namespace <file name without .cpp> {` is what makes a file join: the files of a
# test program that have it compile in unity groups of at most LUMVIK_UNITY_TEST_FILES files,
# in the order of their names; a file without it compiles on its own, as it is. What has to
# stand outside the file's namespace (a PrintTo beside the type it prints) must be distinct
# within the program. Files are looked at when cmake runs: a new file makes it run; a file
# given its namespace later joins at the next configure. scripts/test-namespace lists the test
# files that compile on their own, and wraps the body of one of the usual shape.
#
# Twelve files at most: an object of a test file is mostly the instantiations it shares with
# its folder (the folder's world fixture, the runtime's stores and queries, GoogleTest's
# matchers: in a command handler's test 1.6 MB of its 1.7 MB of code), which a group makes once.
# Measured side by side on the loaded machine, CPU time: the eleven command tests in groups of
# at most 5: 153 s, as one group: 95 s; the 26 scenario files in 6 groups: 209 s, in 3: 171 s,
# in 2: 137 s. A group of 10 to 12 of the heavy folders' files takes up to 3 GB of memory (a
# whole folder of 17 to 19 files: 3.7 GB), and an edited file recompiles its whole group.
set(LUMVIK_UNITY_TEST_FILES 12 CACHE STRING "Files at most per unity group of a test program")

# lumvik_unity_tests(<target> <files per group>): groups the target's test files as above.
function(lumvik_unity_tests target files_per_group)
  if(NOT LUMVIK_UNITY_BUILD OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(joining 0)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    file(STRINGS ${source} found REGEX "^namespace ${stem} {$" LIMIT_COUNT 1)
    if(found)
      math(EXPR joining "${joining} + 1")
    else()
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(joining GREATER 1)
    # As few groups as the limit allows, of even sizes: 26 files at most 12 a group make 9, 9, 8.
    math(EXPR groups "(${joining} + ${files_per_group} - 1) / ${files_per_group}")
    math(EXPR size "(${joining} + ${groups} - 1) / ${groups}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

get_property(test_programs GLOBAL PROPERTY LUMVIK_TEST_PROGRAMS)
foreach(program IN LISTS test_programs)
  lumvik_unity_tests(${program} ${LUMVIK_UNITY_TEST_FILES})
endforeach()

# ---- fuzzing -----------------------------------------------------------------------------

# The codec's sources as they group in the library.
lumvik_unity_group(codec_fuzz codec
  src/codec/decode.cpp src/codec/reader.cpp src/codec/wire.cpp src/codec/writer.cpp src/types/text_format.cpp)
lumvik_unity_group(codec_fuzz codec_instances
  src/codec/instances_answer.cpp src/codec/instances_request.cpp src/codec/instances_state.cpp)
