/*
 * Turns the page's window requests into Win32 calls on one window and answers its queries as JSON
 * points, sizes, flags and monitor descriptions. It also supplies the styles a window is created
 * with from its definition. WindowState carries what the code reads back later: the definition,
 * the handle and the keep-above and resizable flags, which the setters record and the queries
 * return. Each request reads the window's frame, client area and client origin first, so the
 * geometry queries need no extra calls.
 */
#include "window_ops.h"

#include <vector>

#include "wide.h"

namespace tolven::win {
namespace {

using json = nlohmann::ordered_json;

json point(LONG x, LONG y) { return {{"x", x}, {"y", y}}; }
json size(LONG width, LONG height) { return {{"width", width}, {"height", height}}; }

// 96 DPI is scale 1.0; at 144 DPI this gives 1.5.
double scaleOf(HWND hwnd) { return GetDpiForWindow(hwnd) / 96.0; }

json monitorJson(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A monitor that cannot be described becomes JSON null, so a listing can contain nulls.
  if (!GetMonitorInfoW(monitor, &info)) return nullptr;
  // Per-monitor DPI needs shcore; the system DPI is the scale every monitor starts with.
  const UINT dpi = GetDpiForSystem();
  const RECT& r = info.rcMonitor;
  return {{"name", narrow(info.szDevice)},
          {"position", point(r.left, r.top)},
          {"size", size(r.right - r.left, r.bottom - r.top)},
          {"scaleFactor", dpi / 96.0}};
}

BOOL CALLBACK collectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  // Returning TRUE keeps the enumeration going until every monitor has been collected.
  return TRUE;
}

WPARAM hitTest(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return HTTOP;
    case ResizeEdge::NorthEast: return HTTOPRIGHT;
    case ResizeEdge::East: return HTRIGHT;
    case ResizeEdge::SouthEast: return HTBOTTOMRIGHT;
    case ResizeEdge::South: return HTBOTTOM;
    case ResizeEdge::SouthWest: return HTBOTTOMLEFT;
    case ResizeEdge::West: return HTLEFT;
    case ResizeEdge::NorthWest: return HTTOPLEFT;
  }
  // Reached only for a value outside the listed edges.
  return HTBOTTOMRIGHT;
}

void setExStyle(HWND hwnd, DWORD flag, bool on) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // Reads the extended style and sets or clears just `flag`, leaving the other bits as they were.
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, on ? style | flag : style & ~static_cast<LONG_PTR>(flag));
}

// A drag the page starts while its button is down: the system's own move or size loop.
void startSystemDrag(HWND hwnd, WPARAM hit) {
  POINT at{};
  GetCursorPos(&at);
  // Releases any mouse capture so that the system's loop can take the mouse once it handles the
  // posted message.
  ReleaseCapture();
  // A left press on the caption or a border hit code makes the default window procedure run its
  // own move or size loop from the current cursor position.
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(at.x, at.y));
}

}  // namespace

DWORD windowStyle(const WindowDef& def) {
  // Undecorated windows get a bare popup with no frame or caption; decorated ones get the standard
  // frame, which can be resized.
  if (!def.decorated) return WS_POPUP;
  return WS_OVERLAPPEDWINDOW;
}

DWORD windowExStyle(const WindowDef& def) {
  DWORD style = 0;
  if (def.skipTaskbar) style |= WS_EX_TOOLWINDOW;
  if (def.alwaysOnTop) style |= WS_EX_TOPMOST;
  if (def.transparent) style |= WS_EX_LAYERED;
  return style;
}

// Every call returns JSON null for the setters, the queried value for the queries, or a failure
// only for an op outside the switch.
CommandResult applyWindowOp(WindowState& window, const WindowRequest& request) {
  HWND hwnd = window.hwnd;
  const auto done = [] { return CommandResult::json(nullptr); };
  RECT frame{}, client{};
  GetWindowRect(hwnd, &frame);
  GetClientRect(hwnd, &client);
  POINT clientOrigin{0, 0};
  ClientToScreen(hwnd, &clientOrigin);
  switch (request.op) {
    case WindowOp::Show:
      // The overlay must not take the focus from the game when it appears.
      ShowWindow(hwnd, window.def->focusOnCreate ? SW_SHOW : SW_SHOWNOACTIVATE);
      return done();
    case WindowOp::Hide: ShowWindow(hwnd, SW_HIDE); return done();
    case WindowOp::Unminimize:
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      return done();
    case WindowOp::SetFocus: SetForegroundWindow(hwnd); return done();
    case WindowOp::SetAlwaysOnTop:
      // The flag is stored because the IsAlwaysOnTop query answers from it rather than from the
      // window's style.
      window.alwaysOnTop = request.flag;
      SetWindowPos(hwnd, request.flag ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return done();
    case WindowOp::SetIgnoreCursorEvents:
      // Clicks pass through a layered window marked transparent to the window below it.
      setExStyle(hwnd, WS_EX_LAYERED, true);
      setExStyle(hwnd, WS_EX_TRANSPARENT, request.flag);
      return done();
    case WindowOp::SetResizable: {
      window.resizable = request.flag;
      // Only a decorated window has a sizing frame to add or remove; for an undecorated one the
      // stored flag alone decides whether StartResizeDragging starts a drag.
      if (window.def->decorated) {
        const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        const LONG_PTR sizing = WS_THICKFRAME | WS_MAXIMIZEBOX;
        SetWindowLongPtrW(hwnd, GWL_STYLE, request.flag ? style | sizing : style & ~sizing);
        // SWP_FRAMECHANGED makes Windows recompute the frame for the new style bits without moving
        // or resizing the window.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
      }
      return done();
    }
    case WindowOp::SetPosition:
      SetWindowPos(hwnd, nullptr, static_cast<int>(request.x), static_cast<int>(request.y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return done();
    case WindowOp::SetSize: {
      // The page sizes the client area; the frame comes on top.
      RECT wanted{0, 0, static_cast<LONG>(request.width), static_cast<LONG>(request.height)};
      // The rectangle grows by the frame and caption at the window's own DPI, so a request for 800
      // by 600 yields a larger outer size and a client area of 800 by 600.
      AdjustWindowRectExForDpi(&wanted, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), GetDpiForWindow(hwnd));
      SetWindowPos(hwnd, nullptr, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return done();
    }
    case WindowOp::StartDragging: startSystemDrag(hwnd, HTCAPTION); return done();
    case WindowOp::StartResizeDragging:
      if (window.resizable) startSystemDrag(hwnd, hitTest(request.edge));
      return done();
    case WindowOp::IsVisible: return CommandResult::json(IsWindowVisible(hwnd) != 0);
    case WindowOp::IsFocused: return CommandResult::json(GetForegroundWindow() == hwnd);
    case WindowOp::IsMinimized: return CommandResult::json(IsIconic(hwnd) != 0);
    case WindowOp::IsMaximized: return CommandResult::json(IsZoomed(hwnd) != 0);
    case WindowOp::IsFullscreen: return CommandResult::json(false);
    case WindowOp::IsDecorated: return CommandResult::json(window.def->decorated);
    case WindowOp::IsResizable: return CommandResult::json(window.resizable);
    case WindowOp::IsMaximizable:
    case WindowOp::IsMinimizable:
    case WindowOp::IsClosable: return CommandResult::json(true);
    case WindowOp::IsAlwaysOnTop: return CommandResult::json(window.alwaysOnTop);
    case WindowOp::InnerPosition: return CommandResult::json(point(clientOrigin.x, clientOrigin.y));
    // The client rectangle always starts at 0,0, so its right and bottom edges are the width and
    // height.
    case WindowOp::InnerSize: return CommandResult::json(size(client.right, client.bottom));
    case WindowOp::OuterPosition: return CommandResult::json(point(frame.left, frame.top));
    case WindowOp::OuterSize: return CommandResult::json(size(frame.right - frame.left, frame.bottom - frame.top));
    case WindowOp::ScaleFactor: return CommandResult::json(scaleOf(hwnd));
    case WindowOp::Title: {
      wchar_t title[256] = {};
      // Titles longer than 255 characters come back cut short.
      GetWindowTextW(hwnd, title, 256);
      return CommandResult::json(narrow(title));
    }
    case WindowOp::Theme: return CommandResult::json("dark");
    case WindowOp::CursorPosition: {
      POINT at{};
      GetCursorPos(&at);
      return CommandResult::json(point(at.x, at.y));
    }
    // A window lying across monitors gets the one it mostly overlaps, and an off-screen window
    // gets the nearest one.
    case WindowOp::CurrentMonitor: return CommandResult::json(monitorJson(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)));
    case WindowOp::PrimaryMonitor:
      return CommandResult::json(monitorJson(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    case WindowOp::AvailableMonitors: {
      std::vector<HMONITOR> monitors;
      EnumDisplayMonitors(nullptr, nullptr, collectMonitor, reinterpret_cast<LPARAM>(&monitors));
      json list = json::array();
      for (HMONITOR m : monitors) list.push_back(monitorJson(m));
      return CommandResult::json(std::move(list));
    }
  }
  return CommandResult::failure("window operation not available on Windows");
}

}  // namespace tolven::win
