/*
 * Manages the per-user Run value: applyRunKey opens or creates the Run key with only the access
 * the operation needs. It then queries, writes or deletes the named value, and reports registry
 * errors with the key path and the error text.
 */
#include "login_run_key.h"

#include <windows.h>

#include "wide.h"

namespace tolven::win {
namespace {

std::string failure(LSTATUS status) { return "HKEY_CURRENT_USER\\" + narrow(kRunKey) + ": " + errorText(status); }

}  // namespace

std::wstring runCommand(const std::wstring& executable) { return L"\"" + executable + L"\" --minimized"; }

CommandResult applyRunKey(const std::wstring& valueName, const std::wstring& executable, LaunchAtLoginOp op) {
  HKEY key = nullptr;
  // Query needs read access only; Enable and Disable also need the right to set values.
  const REGSAM access = op == LaunchAtLoginOp::Query ? KEY_QUERY_VALUE : KEY_SET_VALUE | KEY_QUERY_VALUE;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return CommandResult::failure(failure(status));
  CommandResult result = CommandResult::json(nullptr);
  switch (op) {
    case LaunchAtLoginOp::Query:
      status = RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, nullptr, nullptr);
      result = CommandResult::json(status == ERROR_SUCCESS);
      break;
    case LaunchAtLoginOp::Enable: {
      const std::wstring command = runCommand(executable);
      // The byte count includes the terminating null, as REG_SZ data expects, so a 30-character
      // command takes 62 bytes.
      status = RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      if (status != ERROR_SUCCESS) result = CommandResult::failure(failure(status));
      break;
    }
    case LaunchAtLoginOp::Disable:
      status = RegDeleteValueW(key, valueName.c_str());
      // A value that is already absent counts as disabled, not as a failure.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) result = CommandResult::failure(failure(status));
      break;
  }
  RegCloseKey(key);
  return result;
}

}  // namespace tolven::win
