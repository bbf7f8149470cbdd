#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tolven::win {

// One running instance per data folder: a named mutex held for the process's life. A
// later start finds the first one's message window by the same name, asks it to bring its
// main window forward and ends; the first one runs `onLaterStart` on its main thread.
class SingleInstance {
 public:
  enum class Role { First, Forwarded, AlreadyRunning };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // `name` is host/core's instance name (identifier plus a digest of the data folder).
  Role claim(const std::string& name, std::function<void()> onLaterStart);

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void()> onLaterStart_;
};

// The message a later start sends to the first instance's window.
inline constexpr UINT kBringForwardMessage = WM_APP + 1;

}  // namespace tolven::win
