# The update channel and the page's backups: the portable parts join tolven_core, libcurl
# and the menu entry join the Linux host; the signing tool, the updater probe the tests
# drive, and the unit tests.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

set(TOLVEN_UPDATE_ENDPOINT_1 "https://download.tolven.app/latest/latest.json"
    CACHE STRING "Update manifest, first address")
set(TOLVEN_UPDATE_ENDPOINT_2 "${TOLVEN_UPDATE_URL}/tolven-app/tolven/releases/latest/download/latest.json"
    CACHE STRING "Update manifest, second address")
set(TOLVEN_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Base64 of the minisign public key file that signs releases (tolven-sign setting KEY.pub); empty: no self-update")
configure_file(platform/linux/update_config.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/update_config.h" @ONLY)

target_sources(tolven_core PRIVATE
  core/backup_commands.cpp
  core/update_commands.cpp
  core/update_desktop_entry.cpp
  core/update_engine.cpp
  core/update_install.cpp
  core/update_manifest.cpp
  core/update_session.cpp
  core/update_signature.cpp
  core/update_version.cpp)
target_link_libraries(tolven_core PUBLIC PkgConfig::SODIUM PkgConfig::LIBARCHIVE)

target_sources(tolven PRIVATE
  platform/linux/update_desktop_entry.cpp
  platform/linux/update_http.cpp
  platform/linux/update_service.cpp)
target_link_libraries(tolven PRIVATE PkgConfig::CURL PkgConfig::CAIRO)

add_executable(tolven-update-probe platform/linux/update_probe.cpp platform/linux/update_http.cpp)
target_include_directories(tolven-update-probe PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tolven-update-probe PRIVATE tolven_core PkgConfig::CURL)

add_executable(tolven-sign "${PROJECT_SOURCE_DIR}/tools/release/sign.cpp")
target_include_directories(tolven-sign PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tolven-sign PRIVATE tolven_core)

add_executable(tolven_update_tests
  tests/backup_commands_test.cpp
  tests/update_archive_test.cpp
  tests/update_manifest_test.cpp
  tests/update_session_test.cpp
  tests/update_signature_test.cpp
  tests/update_transfer_test.cpp)
target_link_libraries(tolven_update_tests PRIVATE tolven_core GTest::gtest_main)
gtest_discover_tests(tolven_update_tests)
