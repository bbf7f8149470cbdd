# The C and C++ libraries of the Windows host, built here from Debian's own copies: Brotli
# and libsodium from Debian's source packages (fetch-sources.sh), nlohmann/json's headers
# and GoogleTest's sources as Debian installs them for Linux builds.
set(TOLVEN_WIN_SOURCES "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where Debian's source packages are unpacked")
if(NOT EXISTS "${TOLVEN_WIN_SOURCES}/brotli/c/dec/decode.c" OR NOT EXISTS "${TOLVEN_WIN_SOURCES}/libsodium/src/libsodium")
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/fetch-sources.sh" "${TOLVEN_WIN_SOURCES}"
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "Could not unpack Debian's brotli and libsodium source packages into ${TOLVEN_WIN_SOURCES}.\n"
                        "Run `bash scripts/install-deps.sh --windows` (it adds Debian's source lists) and try again.")
  endif()
endif()

# Third-party code is built as its authors wrote it: their warnings are not ours to fix.
set(TOLVEN_THIRD_PARTY_OPTIONS -w)

set(BROTLI_DIR "${TOLVEN_WIN_SOURCES}/brotli/c")
file(GLOB BROTLI_SOURCES "${BROTLI_DIR}/common/*.c" "${BROTLI_DIR}/dec/*.c" "${BROTLI_DIR}/enc/*.c")
add_library(win_brotli STATIC ${BROTLI_SOURCES})
target_include_directories(win_brotli SYSTEM PUBLIC "${BROTLI_DIR}/include")
target_compile_options(win_brotli PRIVATE ${TOLVEN_THIRD_PARTY_OPTIONS})

set(SODIUM_DIR "${TOLVEN_WIN_SOURCES}/libsodium/src/libsodium")
file(READ "${SODIUM_DIR}/include/sodium/version.h.in" SODIUM_VERSION_TEMPLATE)
file(STRINGS "${TOLVEN_WIN_SOURCES}/libsodium/configure.ac" SODIUM_AC_INIT REGEX "^AC_INIT")
string(REGEX MATCH "\\[([0-9.]+)\\]" _ "${SODIUM_AC_INIT}")
set(VERSION "${CMAKE_MATCH_1}")
file(STRINGS "${TOLVEN_WIN_SOURCES}/libsodium/configure.ac" SODIUM_MAJOR REGEX "^SODIUM_LIBRARY_VERSION_MAJOR=")
file(STRINGS "${TOLVEN_WIN_SOURCES}/libsodium/configure.ac" SODIUM_MINOR REGEX "^SODIUM_LIBRARY_VERSION_MINOR=")
string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MAJOR "${SODIUM_MAJOR}")
string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MINOR "${SODIUM_MINOR}")
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# Beside the template, in the unpacked copy: version.h includes its neighbours by plain name.
configure_file("${SODIUM_DIR}/include/sodium/version.h.in" "${SODIUM_DIR}/include/sodium/version.h" @ONLY)
file(GLOB_RECURSE SODIUM_SOURCES "${SODIUM_DIR}/*.c")
add_library(win_sodium STATIC ${SODIUM_SOURCES})
# No configure step: the portable C implementations only (the SIMD ones stay out unless
# their HAVE_* switches are set), little-endian as every Windows machine is.
target_compile_definitions(win_sodium PUBLIC SODIUM_STATIC PRIVATE CONFIGURED NATIVE_LITTLE_ENDIAN)
target_include_directories(win_sodium SYSTEM PUBLIC "${SODIUM_DIR}/include" PRIVATE "${SODIUM_DIR}/include/sodium")
target_compile_options(win_sodium PRIVATE ${TOLVEN_THIRD_PARTY_OPTIONS})
target_link_libraries(win_sodium PUBLIC advapi32)

# Header-only: a copy of Debian's headers, so the Linux system folder never joins the
# cross-compiler's include path.
find_path(TOLVEN_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TOLVEN_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(COPY "${TOLVEN_NLOHMANN_DIR}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/host-headers")
add_library(win_json INTERFACE)
target_include_directories(win_json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/host-headers")

set(TOLVEN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (libgtest-dev)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory("${TOLVEN_GOOGLETEST_SOURCE}" googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE ${TOLVEN_THIRD_PARTY_OPTIONS})
target_compile_options(gtest_main PRIVATE ${TOLVEN_THIRD_PARTY_OPTIONS})
