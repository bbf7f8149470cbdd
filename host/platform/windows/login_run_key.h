#pragma once

#include <string>

#include "core/host_services.h"
#include "core/result.h"

namespace tolven::win {

// Launch at login on Windows: a value in the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run) named after the product, holding the
// quoted program path and "--minimized".
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The command line the Run value holds: the quoted path, then the flag.
std::wstring runCommand(const std::wstring& executable);

// Query answers whether the value is present; Enable writes it, Disable removes it.
CommandResult applyRunKey(const std::wstring& valueName, const std::wstring& executable, LaunchAtLoginOp op);

}  // namespace tolven::win
