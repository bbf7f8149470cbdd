# Companion features around the user's own data: automatic backups, journal export and
# desktop notifications. Portable parts join tolven_core, the session-bus side joins the
# Linux host; the recording notification daemon is a test program.
target_sources(tolven_core PRIVATE
  core/auto_backups.cpp)

add_executable(tolven_companion_tests
  tests/auto_backups_test.cpp)
target_link_libraries(tolven_companion_tests PRIVATE tolven_core GTest::gtest_main)
gtest_discover_tests(tolven_companion_tests)

target_sources(tolven_core PRIVATE core/companion_commands.cpp core/export_commands.cpp core/notify_commands.cpp)
target_sources(tolven PRIVATE platform/linux/notifications.cpp)
target_sources(tolven_companion_tests PRIVATE tests/notify_commands_test.cpp tests/export_commands_test.cpp)

# A notification service that records every call, for the end-to-end tests on a private bus.
add_executable(tolven-notification-recorder tests/notification_recorder.c)
target_link_libraries(tolven-notification-recorder PRIVATE PkgConfig::GIO)
target_compile_options(tolven-notification-recorder PRIVATE ${TOLVEN_GLIB_TEST_PROGRAM_OPTIONS})
