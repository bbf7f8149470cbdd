/*
 * Logs unhandled exceptions: installCrashLog fixes the log path and makes onCrash the process's
 * unhandled-exception filter, which appends one UTC-stamped line with the exception code and
 * address to the file and to the error stream.
 */
#include "crash_log.h"

#include <windows.h>

#include <cstdio>

namespace tolven::win {
namespace {

// Fixed before any crash: the handler must not allocate.
wchar_t gLogPath[MAX_PATH];

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%04u-%02u-%02uT%02u:%02u:%02uZ tolven crashed: exception 0x%08lx at %p\r\n",
                              now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                              info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
  if (n > 0) {
    HANDLE file = CreateFileW(gLogPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
      CloseHandle(file);
    }
    std::fputs(line, stderr);
  }
  // Continuing the search hands the crash on to the default handling once it is logged, so the
  // process still ends as it otherwise would.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void installCrashLog(const std::wstring& dataFolder) {
  const std::wstring path = dataFolder + L"\\crash.log";
  // lstrcpynW cuts an over-long path to fit MAX_PATH and keeps the terminating null.
  lstrcpynW(gLogPath, path.c_str(), MAX_PATH);
  CreateDirectoryW(dataFolder.c_str(), nullptr);
  SetUnhandledExceptionFilter(onCrash);
}

}  // namespace tolven::win
