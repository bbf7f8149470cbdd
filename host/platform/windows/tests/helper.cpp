// A small program the Windows platform tests start as another process:
//   helper instance NAME  claims the single instance NAME; a first instance waits (30 s at
//                         most) for a later start's request and exits 7 once it came; a
//                         later one exits 0 once it forwarded the request
//   helper sleep          sleeps 20 s (copied under the game's process name for the watcher)
//   helper write PATH     holds PATH open for writing as the game holds its combat log,
//                         writes "first\n", and "second\n" once PATH.go exists, then sleeps
#include <windows.h>

#include <string>

#include "single_instance.h"
#include "wide.h"

namespace {

int instance(const std::string& name) {
  bool asked = false;
  tolven::win::SingleInstance single;
  switch (single.claim(name, [&] { asked = true; })) {
    case tolven::win::SingleInstance::Role::Forwarded:
      return 0;
    case tolven::win::SingleInstance::Role::AlreadyRunning:
      return 3;
    case tolven::win::SingleInstance::Role::First:
      break;
  }
  const DWORD until = GetTickCount() + 30000;
  while (!asked && GetTickCount() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  return asked ? 7 : 5;
}

int write(const std::wstring& path) {
  // Shares reading only, as a writer that never thought of other readers would.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, "first\n", 6, &written, nullptr);
  FlushFileBuffers(file);
  const std::wstring go = path + L".go";
  while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  WriteFile(file, "second\n", 7, &written, nullptr);
  FlushFileBuffers(file);
  Sleep(20000);
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring mode = argv[1];
  if (mode == L"instance" && argc == 3) return instance(tolven::win::narrow(argv[2]));
  if (mode == L"sleep") {
    Sleep(20000);
    return 0;
  }
  if (mode == L"write" && argc == 3) return write(argv[2]);
  return 64;
}
