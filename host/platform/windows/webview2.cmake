# The WebView2 SDK from NuGet, restored by the .NET SDK into this build folder (never into
# the source tree): its headers for the build, its WebView2Loader.dll to ship beside
# tolven.exe. The version is pinned in sdk/restore.csproj.
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/sdk/restore.csproj" WEBVIEW2_LINE REGEX "Microsoft.Web.WebView2")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" _ "${WEBVIEW2_LINE}")
set(WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
set(WEBVIEW2_PACKAGES "${CMAKE_BINARY_DIR}/nuget")
set(WEBVIEW2_DIR "${WEBVIEW2_PACKAGES}/microsoft.web.webview2/${WEBVIEW2_VERSION}")
if(NOT EXISTS "${WEBVIEW2_DIR}/build/native/include/WebView2.h")
  find_program(TOLVEN_DOTNET dotnet REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  message(STATUS "Restoring the WebView2 SDK ${WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            "${TOLVEN_DOTNET}" restore "${CMAKE_CURRENT_SOURCE_DIR}/sdk/restore.csproj" --packages "${WEBVIEW2_PACKAGES}"
            "-p:MSBuildProjectExtensionsPath=${CMAKE_BINARY_DIR}/sdk-obj/"
    RESULT_VARIABLE restored)
  if(NOT restored EQUAL 0 OR NOT EXISTS "${WEBVIEW2_DIR}/build/native/include/WebView2.h")
    message(FATAL_ERROR "Could not restore the WebView2 SDK ${WEBVIEW2_VERSION} from NuGet (dotnet restore failed)")
  endif()
endif()

# WebView2.h names "EventToken.h"; mingw-w64 spells it in lower case, and Linux file names
# are case-sensitive.
file(WRITE "${CMAKE_BINARY_DIR}/webview2-compat/EventToken.h" "#include <eventtoken.h>\n")
add_library(win_webview2 INTERFACE)
target_include_directories(win_webview2 SYSTEM INTERFACE "${WEBVIEW2_DIR}/build/native/include"
                                                          "${CMAKE_BINARY_DIR}/webview2-compat")
# The header's MSVC pragmas mean nothing to GCC.
target_compile_options(win_webview2 INTERFACE -Wno-unknown-pragmas)
set(WEBVIEW2_LOADER "${WEBVIEW2_DIR}/runtimes/win-x64/native/WebView2Loader.dll")
