# Unity builds: the sources listed below compile a group at a time, one compiler run per
# group, which parses the heavy headers (the messages, the configuration, the runtime,
# GoogleTest) once per group instead of once per file.
#
# The rule for file-local names: the files of one group share one translation unit, so a name
# in an anonymous namespace or declared static (a constant such as a log target, a helper, a
# test fixture or a test's struct) must be distinct from every such name in the other files
# of its group. Give it a name of its own (kConfigFileLog, show_rects, WorldPos) or put it in a
# namespace named after the file. A source that is not listed compiles on its own, so a new
# file builds as it is; add it to a group once its file-local names are distinct.
# -DLUMVIK_UNITY_BUILD=OFF compiles every file on its own.
option(LUMVIK_UNITY_BUILD "Compile the sources listed in cmake/UnityBuild.cmake in unity groups" ON)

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
  lib/ecs/src/task_pool.cpp lib/ecs/src/time.cpp lib/ecs/src/type_name.cpp lib/ecs/src/world.cpp)

lumvik_unity_group(lumvik_sys objects
  sys/sim/background_work.cpp sys/sim/cf.cpp sys/sim/foundation.cpp sys/sim/journal.cpp sys/sim/objc.cpp
  sys/sim/test_reset.cpp sys/sim/threads.cpp sys/sim/svg.cpp)
lumvik_unity_group(lumvik_sys desktop
  sys/sim/accessibility.cpp sys/sim/appkit.cpp sys/sim/core_graphics.cpp sys/sim/desktop.cpp sys/sim/keyboard.cpp
  sys/sim/model.cpp sys/sim/object.cpp sys/sim/processes.cpp sys/sim/run_loop.cpp sys/sim/scenario.cpp
  sys/sim/skylight.cpp sys/sim/window_server_control.cpp)
lumvik_unity_group(lumvik_sys sources sys/sim/alert.cpp sys/sim/sources.cpp sys/sim/system_events.cpp)

lumvik_unity_group(lumvik_core codec
  src/codec/codec.cpp src/codec/decode.cpp src/codec/decoder_thread.cpp src/codec/reader.cpp src/codec/wire.cpp
  src/codec/writer.cpp src/types/text_format.cpp)
lumvik_unity_group(lumvik_core codec_instances
  src/codec/instances_answer.cpp src/codec/instances_request.cpp src/codec/instances_state.cpp)
lumvik_unity_group(lumvik_core types
  src/types/argv.cpp src/types/commands.cpp src/types/debug_text.cpp src/types/message_text.cpp src/errors.cpp
  src/geometry.cpp)
lumvik_unity_group(lumvik_core config_reading
  src/config/color.cpp src/config/config.cpp src/config/file.cpp src/config/load.cpp src/config/modifiers.cpp
  src/config/nesting.cpp src/config/read_config.cpp src/config/reader.cpp src/config/text.cpp)
lumvik_unity_group(lumvik_core config_use
  src/config/bindings.cpp src/config/debug_text.cpp src/config/getters.cpp src/config/indicators.cpp
  src/config/keyboard_layout.cpp src/config/keys.cpp src/config/passthrough.cpp src/config/rules.cpp
  src/config/window_lookups.cpp)
lumvik_unity_group(lumvik_core events
  src/ecs/event_text.cpp src/ecs/event_text_more.cpp src/ecs/client_handles.cpp)
lumvik_unity_group(lumvik_core model
  src/ecs/commands.cpp src/ecs/params.cpp src/ecs/resize_anchor.cpp src/ecs/timeout.cpp
  src/manager/platform_types.cpp src/platform/workspace_observer.cpp src/util/ax_ui_wrapper.cpp
  src/util/macos_version.cpp)
lumvik_unity_group(lumvik_core layout
  src/ecs/layout.cpp src/ecs/layout_debug.cpp src/ecs/layout_edit.cpp src/ecs/layout_geometry.cpp)
lumvik_unity_group(lumvik_core layout_systems
  src/ecs/layout_changes.cpp src/ecs/layout_placement.cpp src/ecs/layout_reshuffle.cpp)
lumvik_unity_group(lumvik_core layout_ops
  src/ecs/layout_ops.cpp src/ecs/layout_ops_place.cpp src/commands/size_refresh.cpp)
lumvik_unity_group(lumvik_core commands
  src/commands/arrange_commands.cpp src/commands/focus_commands.cpp src/commands/handler_frame.cpp
  src/commands/handlers.cpp src/commands/size_commands.cpp)
lumvik_unity_group(lumvik_core commands_more
  src/commands/copy_rule.cpp src/commands/daemon_commands.cpp src/commands/display_commands.cpp
  src/commands/floating_commands.cpp src/commands/manage_commands.cpp src/commands/print_state.cpp
  src/commands/resize_anchor_reset.cpp src/commands/rule_snippet.cpp src/pasteboard/pasteboard.cpp)
lumvik_unity_group(lumvik_core geometry
  src/ecs/systems/animate.cpp src/ecs/systems/commit.cpp src/ecs/systems/exit_cleanup.cpp
  src/ecs/systems/recovery.cpp src/ecs/systems/user_height.cpp src/ecs/systems/window_reports.cpp)
lumvik_unity_group(lumvik_core display
  src/ecs/display.cpp src/ecs/display_adopt.cpp src/ecs/display_fit.cpp src/ecs/display_geometry.cpp
  src/ecs/display_orphans.cpp src/ecs/display_reconcile.cpp)
lumvik_unity_group(lumvik_core restore src/ecs/restore.cpp src/ecs/restore_apply.cpp src/ecs/restore_match.cpp)
lumvik_unity_group(lumvik_core overview
  src/overview/flags.cpp src/overview/grid.cpp src/overview/grid_world.cpp src/overview/inventory.cpp
  src/overview/layers.cpp src/overview/panel.cpp src/overview/capture.cpp src/overview/view.cpp
  src/overview/requests.cpp src/overview/panels.cpp src/overview/live.cpp)
lumvik_unity_group(lumvik_core menubar
  src/menubar/actions.cpp src/menubar/permission_wait.cpp src/menubar/preference.cpp src/menubar/status_image.cpp
  src/menubar/status_menu.cpp)
lumvik_unity_group(lumvik_core overlay
  src/overlay/flash.cpp src/overlay/focus.cpp src/overlay/overlay.cpp src/overlay/systems.cpp
  src/overlay/tab_indicators.cpp)
lumvik_unity_group(lumvik_core util
  src/util/cf.cpp src/util/durable_file.cpp src/util/json_text.cpp src/util/json_writer.cpp src/util/objc_class.cpp
  src/util/posix_file.cpp src/util/system.cpp)

# ---- tests -------------------------------------------------------------------------------

lumvik_unity_group(lib_ecs_test world
  tests/lib/ecs/entity_test.cpp tests/lib/ecs/observer_test.cpp tests/lib/ecs/world_test.cpp
  tests/lib/ecs/time_test.cpp)
lumvik_unity_group(lib_ecs_test app
  tests/lib/ecs/app_test.cpp tests/lib/ecs/system_test.cpp tests/lib/ecs/task_pool_test.cpp)

lumvik_unity_group(src_ecs_display_test all
  tests/src/ecs/display/adopt_test.cpp tests/src/ecs/display/fit_test.cpp tests/src/ecs/display/geometry_test.cpp
  tests/src/ecs/display/reconcile_test.cpp tests/src/ecs/display/restore_match_test.cpp
  tests/src/ecs/display/restore_test.cpp)

lumvik_unity_group(sys_test all
  tests/sys/accessibility_test.cpp tests/sys/cf_test.cpp tests/sys/keyboard_test.cpp tests/sys/objc_test.cpp
  tests/sys/processes_test.cpp tests/sys/run_loop_test.cpp tests/sys/scenario_test.cpp tests/sys/threads_test.cpp
  tests/sys/window_server_test.cpp)

lumvik_unity_group(src_codec_test requests
  tests/src/codec/request_codec_test.cpp tests/src/codec/reader_test.cpp tests/src/codec/decoder_thread_test.cpp)
lumvik_unity_group(src_codec_test answers
  tests/src/codec/answer_codec_test.cpp tests/src/codec/memory_test.cpp)

lumvik_unity_group(src_config_test reading
  tests/src/config/config_handle_test.cpp tests/src/config/file_order_map_test.cpp tests/src/config/file_test.cpp
  tests/src/config/options_test.cpp tests/src/config/reader_test.cpp tests/src/config/swipe_test.cpp)
lumvik_unity_group(src_config_test rules
  tests/src/config/bindings_test.cpp tests/src/config/debug_text_test.cpp tests/src/config/decorations_test.cpp
  tests/src/config/rules_test.cpp tests/src/config/window_lookups_test.cpp)

lumvik_unity_group(src_ecs_test layout
  tests/src/ecs/layout_edit_test.cpp tests/src/ecs/layout_geometry_test.cpp tests/src/ecs/layout_model_test.cpp
  tests/src/ecs/layout_random_test.cpp tests/src/ecs/layout_tabs_test.cpp)
lumvik_unity_group(src_ecs_test model
  tests/src/ecs/despawn_guard_test.cpp tests/src/ecs/entity_commands_test.cpp tests/src/ecs/model_text_test.cpp
  tests/src/ecs/resize_anchor_test.cpp tests/src/ecs/timeout_test.cpp)
lumvik_unity_group(src_ecs_test events
  tests/src/ecs/events_test.cpp tests/src/ecs/params_test.cpp)
lumvik_unity_group(src_ecs_systems_test all
  tests/src/ecs/systems/animate_test.cpp tests/src/ecs/systems/commit_test.cpp
  tests/src/ecs/systems/lifecycle_test.cpp tests/src/ecs/systems/window_reports_test.cpp)

lumvik_unity_group(src_commands_test handlers
  tests/src/commands/arrange_commands_test.cpp tests/src/commands/direction_test.cpp
  tests/src/commands/focus_commands_test.cpp tests/src/commands/size_commands_test.cpp)

lumvik_unity_group(src_overlay_test all
  tests/src/overlay/flash_test.cpp tests/src/overlay/focus_test.cpp tests/src/overlay/menu_bar_preference_test.cpp
  tests/src/overlay/permission_wait_test.cpp tests/src/overlay/status_image_test.cpp
  tests/src/overlay/status_menu_test.cpp tests/src/overlay/tab_indicators_test.cpp)

lumvik_unity_group(src_manager_test platform
  tests/src/manager/app_test.cpp tests/src/manager/bruteforce_test.cpp tests/src/manager/display_test.cpp
  tests/src/manager/enhanced_ui_test.cpp tests/src/manager/file_watchers_test.cpp tests/src/manager/focus_test.cpp)
lumvik_unity_group(src_manager_test windows
  tests/src/manager/platform_text_test.cpp tests/src/manager/platform_types_test.cpp
  tests/src/manager/process_test.cpp tests/src/manager/window_manager_test.cpp
  tests/src/manager/windows_geometry_test.cpp tests/src/manager/windows_test.cpp)

lumvik_unity_group(src_overview_test all
  tests/src/overview/animate_test.cpp tests/src/overview/grid_test.cpp tests/src/overview/inventory_test.cpp
  tests/src/overview/landing_test.cpp tests/src/overview/layers_test.cpp tests/src/overview/panel_test.cpp
  tests/src/overview/capture_test.cpp tests/src/overview/requests_test.cpp tests/src/overview/panels_test.cpp
  tests/src/overview/live_test.cpp)

lumvik_unity_group(src_types_test all
  tests/src/types/argv_test.cpp tests/src/types/debug_text_test.cpp tests/src/types/describe_test.cpp)

lumvik_unity_group(src_cli_test all tests/src/cli/command_line_test.cpp tests/src/cli/executable_test.cpp)

lumvik_unity_group(src_test all tests/src/errors_test.cpp tests/src/numeric_test.cpp)

# ---- fuzzing -----------------------------------------------------------------------------

# The codec's sources as they group in the library.
lumvik_unity_group(codec_fuzz codec
  src/codec/decode.cpp src/codec/reader.cpp src/codec/wire.cpp src/codec/writer.cpp src/types/text_format.cpp)
lumvik_unity_group(codec_fuzz codec_instances
  src/codec/instances_answer.cpp src/codec/instances_request.cpp src/codec/instances_state.cpp)
