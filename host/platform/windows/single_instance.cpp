#include "single_instance.h"

#include "wide.h"

namespace tolven::win {
namespace {

constexpr wchar_t kWindowClass[] = L"TolvenInstance";

// Kernel object names may not hold a backslash past the namespace prefix; ours never do.
std::wstring mutexName(const std::string& name) { return L"Local\\" + widen(name); }

}  // namespace

SingleInstance::~SingleInstance() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

LRESULT CALLBACK SingleInstance::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kBringForwardMessage) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->onLaterStart_) self->onLaterStart_();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

SingleInstance::Role SingleInstance::claim(const std::string& name, std::function<void()> onLaterStart) {
  onLaterStart_ = std::move(onLaterStart);
  const std::wstring title = widen(name);
  mutex_ = CreateMutexW(nullptr, FALSE, mutexName(name).c_str());
  if (mutex_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
    // The first instance may still be starting and not have its window yet: a short wait.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, title.c_str())) {
        DWORD firstProcess = 0;
        GetWindowThreadProcessId(first, &firstProcess);
        // The first instance may bring its window to the front only if we let it.
        AllowSetForegroundWindow(firstProcess);
        PostMessageW(first, kBringForwardMessage, 0, 0);
        return Role::Forwarded;
      }
      Sleep(100);
    }
    return Role::AlreadyRunning;
  }
  // A mutex we cannot create must not stop the program.

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = windowProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = kWindowClass;
  RegisterClassExW(&cls);
  window_ = CreateWindowExW(0, kWindowClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return Role::First;
}

}  // namespace tolven::win
