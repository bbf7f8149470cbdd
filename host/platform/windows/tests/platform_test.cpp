// The Windows platform layer on real Win32 (under Wine in CI): other processes, the
// registry, the shell's tray, hot keys and the file system's sharing rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/backup_commands.h"
#include "core/fs_commands.h"
#include "hotkeys.h"
#include "login_run_key.h"
#include "process.h"
#include "system.h"
#include "temp_dir.h"
#include "tray.h"
#include "wide.h"

namespace tolven::win {
namespace {

using testing::Process;

// The helper is expected beside the test program; ownFolder ends with a backslash, so the file
// name is appended directly.
const std::wstring kHelper = testing::ownFolder() + L"tolven-win-helper.exe";

// A plain top-level window that is never shown, as the host's own message window is.
class TestWindow {
 public:
  explicit TestWindow(WNDPROC proc = DefWindowProcW) {
    // Each window gets its own class name (TolvenTest1, TolvenTest2, ...) because a class name
    // registers once per module and later windows may bring another procedure.
    static int counter = 0;
    className_ = L"TolvenTest" + std::to_wstring(++counter);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = className_.c_str();
    RegisterClassExW(&cls);
    hwnd = CreateWindowExW(0, className_.c_str(), L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           cls.hInstance, nullptr);
  }
  ~TestWindow() { DestroyWindow(hwnd); }
  HWND hwnd = nullptr;

 private:
  std::wstring className_;
};

// Dispatches this thread's messages while it waits, because windows made here are only serviced
// that way. It stops at `done` or after `ms` milliseconds without failing, so the caller checks
// the outcome itself.
void pumpUntil(const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
}

TEST(SingleInstance, ASecondStartReachesTheFirstAndEndsWithZero) {
  // The process id keeps concurrent test runs from claiming each other's instance.
  const std::wstring name = L"app.tolven.test.d" + std::to_wstring(GetCurrentProcessId());
  Process first(kHelper, L"instance " + name);
  ASSERT_TRUE(first.started());
  // Under Wine a process start takes a while: wait for the first one's window.
  pumpUntil([&] { return FindWindowExW(HWND_MESSAGE, nullptr, L"TolvenInstance", name.c_str()) != nullptr; }, 30000);
  // Started only once the first one's window is found, so it takes the Forwarded path and exits 0.
  Process second(kHelper, L"instance " + name);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitExit(30000), 0);
  // The first ends with 7 only after the second's request reached its window.
  EXPECT_EQ(first.waitExit(30000), 7);

  // Another data folder is another instance: it claims its own name and waits.
  Process other(kHelper, L"instance " + name + L"x");
  // -1 means still running after 300 ms: under a new name the helper became First and waits for a
  // request that never comes, and the Process destructor terminates it.
  EXPECT_EQ(other.waitExit(300), -1);
}

TEST(Tray, IconAddedAndMenuCommandsDispatched) {
  TestWindow window;
  Tray tray;
  std::vector<std::string> actions;
  // An empty string from create means both the menu and the icon were made.
  ASSERT_EQ(tray.create(window.hwnd, LoadIconW(nullptr, IDI_APPLICATION), L"Tolven",
                        {[&] { actions.push_back("open"); }, [&] { actions.push_back("overlay"); },
                         [&] { actions.push_back("quit"); }}),
            "");
  ASSERT_EQ(GetMenuItemCount(tray.menu()), 3);
  const std::vector<std::wstring> texts{L"Open Tolven", L"Toggle overlay", L"Quit"};
  for (int i = 0; i < 3; ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(tray.menu(), static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(text, texts[static_cast<std::size_t>(i)]);
  }
  // The menu's commands, a primary click's release on the icon, and what does nothing.
  EXPECT_TRUE(tray.handle(WM_COMMAND, Tray::Overlay, 0));
  // The icon id in wparam is not checked; only the event in the low word of lparam decides.
  EXPECT_TRUE(tray.handle(Tray::kCallbackMessage, 1, WM_LBUTTONUP));
  // Button down and mouse move are still claimed as handled, but they call no action, as the final
  // list shows.
  EXPECT_TRUE(tray.handle(Tray::kCallbackMessage, 1, WM_LBUTTONDOWN));
  EXPECT_TRUE(tray.handle(Tray::kCallbackMessage, 1, WM_MOUSEMOVE));
  // An id outside the menu's range is reported as not ours, so another handler may take it.
  EXPECT_FALSE(tray.handle(WM_COMMAND, 99, 0));
  EXPECT_TRUE(tray.handle(WM_COMMAND, Tray::Quit, 0));
  // Exactly three actions ran: Overlay from its command, Open from the button release, Quit from
  // its command.
  EXPECT_EQ(actions, (std::vector<std::string>{"overlay", "open", "quit"}));
}

TEST(HotKeys, AcceleratorsBecomeHotKeys) {
  struct Case {
    const char* accelerator;
    UINT modifiers;
    UINT key;
  };
  // CommandOrControl becomes MOD_CONTROL and Super becomes MOD_WIN, names match in any case, and
  // pagedown maps to VK_NEXT.
  for (const Case& c : std::vector<Case>{{"CommandOrControl+Shift+O", MOD_CONTROL | MOD_SHIFT, 'O'},
                                         {"Alt+F12", MOD_ALT, VK_F12},
                                         {"Super+Space", MOD_WIN, VK_SPACE},
                                         {"ctrl+pagedown", MOD_CONTROL, VK_NEXT},
                                         {"Alt+Shift+7", MOD_ALT | MOD_SHIFT, '7'}}) {
    std::string error;
    const auto key = toHotKey(c.accelerator, error);
    ASSERT_TRUE(key) << c.accelerator << ": " << error;
    EXPECT_EQ(key->modifiers, c.modifiers) << c.accelerator;
    EXPECT_EQ(key->key, c.key) << c.accelerator;
  }
  std::string error;
  // An unknown key name fails, and the error quotes the whole accelerator.
  EXPECT_FALSE(toHotKey("Shift+Nope", error));
  EXPECT_NE(error.find("invalid shortcut `Shift+Nope`"), std::string::npos) << error;
}

struct HotKeyWindow {
  // A static pointer lets a plain window procedure reach the test's GlobalHotKeys; the test clears
  // it at the end so no later window calls a destroyed object.
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (keys != nullptr && keys->handle(message, wparam)) return 0;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  static inline GlobalHotKeys* keys = nullptr;
};

// Wine delivers a hot key only while one of its windows has the focus, and Xvfb has no
// keyboard to press: the registration is real, the press is WM_HOTKEY sent to the window
// procedure as the system would.
TEST(HotKeys, RegisteredAndTheirMessageReachesThePage) {
  TestWindow window(HotKeyWindow::proc);
  GlobalHotKeys keys;
  // Set before any WM_HOTKEY can reach the window.
  HotKeyWindow::keys = &keys;
  std::vector<std::string> delivered;
  keys.start(window.hwnd, [&](const std::string& owner, const std::string& shortcut, const char* state) {
    delivered.push_back(owner + " " + shortcut + " " + state);
  });
  ASSERT_TRUE(keys.add("CommandOrControl+Shift+O", "main").ok());

  // The same keys are taken now, for every other window.
  TestWindow other;
  GlobalHotKeys rival;
  rival.start(other.hwnd, [](const std::string&, const std::string&, const char*) {});
  // The same chord, spelled Ctrl instead of CommandOrControl, from another window: the
  // registration is system-wide, so the add fails with the user-facing message.
  const CommandResult taken = rival.add("Ctrl+Shift+O", "main");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "the shortcut Ctrl+Shift+O is already taken by another program");

  // Two WM_HOTKEY messages for one chord yield a single Pressed. The test never sends a release,
  // so GlobalHotKeys must produce Released itself, and pumpUntil gives it up to 3 s.
  SendMessageW(window.hwnd, WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 'O'));
  SendMessageW(window.hwnd, WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, 'O'));  // held: still one press
  pumpUntil([&] { return delivered.size() >= 2; }, 3000);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main CommandOrControl+Shift+O Pressed",
                                                 "main CommandOrControl+Shift+O Released"}));

  // Released keys are free again.
  ASSERT_TRUE(keys.removeAll().ok());
  // After removeAll the same chord can be registered for another window.
  EXPECT_TRUE(rival.add("Ctrl+Shift+O", "main").ok());
  rival.removeAll();
  HotKeyWindow::keys = nullptr;
}

TEST(LaunchAtLogin, RunValueWrittenWithMinimizedAndRemoved) {
  // A value name unique to this process, so the test touches no real entry.
  const std::wstring value = L"TolvenTest" + std::to_wstring(GetCurrentProcessId());
  const std::wstring program = L"C:\\Program Files\\Tolven\\tolven.exe";
  // Query answers with a JSON boolean; false before Enable shows the value is absent.
  ASSERT_EQ(applyRunKey(value, program, LaunchAtLoginOp::Query).jsonValue(), false);
  ASSERT_TRUE(applyRunKey(value, program, LaunchAtLoginOp::Enable).ok());
  EXPECT_EQ(applyRunKey(value, program, LaunchAtLoginOp::Query).jsonValue(), true);

  wchar_t stored[512] = {};
  DWORD size = sizeof stored;
  // Reads the registry directly to check the stored command line, not only what Query reports;
  // size is in bytes, 1024 for 512 wide characters.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRunKey, value.c_str(), RRF_RT_REG_SZ, nullptr, stored, &size),
            ERROR_SUCCESS);
  // The program path is quoted because it contains spaces, and --minimized follows it.
  EXPECT_EQ(std::wstring(stored), L"\"C:\\Program Files\\Tolven\\tolven.exe\" --minimized");

  ASSERT_TRUE(applyRunKey(value, program, LaunchAtLoginOp::Disable).ok());
  EXPECT_EQ(applyRunKey(value, program, LaunchAtLoginOp::Query).jsonValue(), false);
  // Disabling a value that is already gone still succeeds.
  EXPECT_TRUE(applyRunKey(value, program, LaunchAtLoginOp::Disable).ok());  // already gone: fine
}

TEST(GameWatcher, SeesAProgramNamedLikeTheGameStartAndStop) {
  tolven::testing::TempDir dir;
  // Two copies of the helper: one under the game's image name in capitals, one under the
  // launcher's name.
  for (const char* name : {"SWTOR.EXE", "swtor_launcher.exe"}) {
    const std::wstring copy = widen(dir.path(name));
    ASSERT_TRUE(CopyFileW(kHelper.c_str(), copy.c_str(), FALSE));
  }
  // Checked before anything starts, so a game already running on the machine fails the test here.
  ASSERT_FALSE(gameProcessRunning());
  {
    Process launcher(widen(dir.path("swtor_launcher.exe")), L"sleep");
    ASSERT_TRUE(launcher.started());
    // Gives the new process time to appear in a fresh snapshot; 300 ms is a margin, not a
    // guarantee.
    Sleep(300);
    EXPECT_FALSE(gameProcessRunning()) << "the launcher is not the game";
  }
  // The launcher was terminated when its scope closed, so only the game copy runs now.
  Process game(widen(dir.path("SWTOR.EXE")), L"sleep");
  ASSERT_TRUE(game.started());
  Sleep(300);
  EXPECT_TRUE(gameProcessRunning());
  // kill waits for the process to end, so the next snapshot no longer lists it.
  game.kill();
  EXPECT_FALSE(gameProcessRunning());
}

// Turns a result into its bytes as text, or "error: " plus the message, so one EXPECT compares
// either outcome.
std::string text(const CommandResult& result) {
  if (!result.ok()) return "error: " + result.error();
  const Bytes& bytes = result.bytesValue();
  return std::string(bytes.begin(), bytes.end());
}

TEST(GameFiles, ALogHeldOpenForWritingIsReadAndTailed) {
  tolven::testing::TempDir dir;
  // The file name has the shape of a combat log, which the read commands accept.
  const std::string log = dir.path("combat_2026-12-17_20_00_00_000000.txt");
  std::string windowsPath = log;
  // Backslashes, because the commands here are given Windows paths.
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  // The path is quoted on the command line so spaces in the temporary folder survive.
  Process game(kHelper, L"write \"" + widen(windowsPath) + L"\"");
  ASSERT_TRUE(game.started());
  pumpUntil([&] { return std::filesystem::exists(std::filesystem::path(widen(log))); }, 5000);
  // The file exists once the helper's CreateFileW ran; the short sleep lets it write and flush
  // "first\n".
  Sleep(200);

  // What a reader that does not share writing meets: the game's handle refuses it.
  HANDLE naive = CreateFileW(widen(windowsPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(naive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (naive != INVALID_HANDLE_VALUE) CloseHandle(naive);

  // fsRead still opens the file, so it must share writing with the helper's handle; offset 0 with
  // length 100 returns the 6 bytes written so far.
  EXPECT_EQ(text(fsRead(windowsPath, 0, 100)), "first\n");
  const CommandResult stat = fsStat(windowsPath);
  ASSERT_TRUE(stat.ok()) << stat.error();
  // size is the 6 bytes written; an mtime above 1.6e12 shows the time is counted in milliseconds,
  // not seconds.
  EXPECT_EQ(stat.jsonValue()["size"], 6);
  EXPECT_GT(stat.jsonValue()["mtime"].get<double>(), 1.6e12);

  // Creating PATH.go makes the helper append "second\n", so the awaited size is 6 + 7 = 13.
  std::ofstream(std::filesystem::path(widen(log + ".go"))) << "";
  pumpUntil([&] { return fsStat(windowsPath).jsonValue()["size"] == 13; }, 5000);
  // Reading from offset 6 returns only the appended line, as a tailer would; an offset past the
  // end returns no bytes rather than an error.
  EXPECT_EQ(text(fsRead(windowsPath, 6, 100)), "second\n");
  EXPECT_EQ(text(fsRead(windowsPath, 100, 10)), "");
}

TEST(GameFiles, WindowsPathsAndListings) {
  tolven::testing::TempDir dir;
  dir.write("CombatLogs/combat_1.txt", "abc");
  std::filesystem::create_directories(std::filesystem::path(widen(dir.path("CombatLogs/Old"))));
  std::string folder = dir.path("CombatLogs");
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  const CommandResult listing = fsReadDir(folder);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::map<std::string, bool> seen;
  // Each name maps to its isDir flag; the exact map shows the listing has no "." or ".." entries.
  for (const auto& entry : listing.jsonValue()) seen[entry["name"]] = entry["isDir"];
  EXPECT_EQ(seen, (std::map<std::string, bool>{{"Old", true}, {"combat_1.txt", false}}));

  // Names match in any case, so COMBAT_1.TXT finds combat_1.txt; offset 1 with length 5 of "abc"
  // stops at the end and gives "bc".
  EXPECT_EQ(text(fsRead(folder + "\\COMBAT_1.TXT", 1, 5)), "bc");
  // A forward slash joined to a backslashed folder is accepted too.
  EXPECT_EQ(text(fsRead(folder + "/combat_1.txt", 0, 1)), "a");
  struct Refused {
    std::string path;
    std::string error;
  };
  // A drive root, a bare drive, a parent step and a file that is neither a combat log nor .ini are
  // each refused with the exact message.
  for (const Refused& c : std::vector<Refused>{{"C:\\", "bad path"},
                                               {"C:", "bad path"},
                                               {folder + "\\..", "bad path"},
                                               {folder + "\\notes.txt", "refusing to read notes.txt: not a combat log or .ini"}}) {
    const CommandResult result = fsStat(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  const CommandResult missing = fsReadDir(folder + "\\nowhere");
  ASSERT_FALSE(missing.ok());
  // The error begins with the path and a colon, and the system's text follows.
  EXPECT_EQ(missing.error().rfind(folder + "\\nowhere: ", 0), 0u) << missing.error();
}

TEST(Backups, WrittenWholeNeverReplacedListedAndRead) {
  tolven::testing::TempDir dir;
  std::string folder = dir.path("Documents/Tolven Backups");
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  // The folder does not exist yet; backupWrite creates it and answers with the full Windows path.
  const CommandResult first = backupWrite(folder, "notes.json", "{\"a\":1}");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.jsonValue()["path"], folder + "\\notes.json");
  const CommandResult second = backupWrite(folder, "notes.json", "{\"a\":2}");
  ASSERT_TRUE(second.ok()) << second.error();
  // A second write never replaces the first: the new name gets " (2)" before the extension.
  EXPECT_EQ(second.jsonValue()["name"], "notes (2).json");

  const CommandResult listing = backupList(folder);
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& file : listing.jsonValue()["files"]) sizes[file["name"]] = file["size"];
  // Both files hold 7 bytes, the length of each JSON text.
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"notes (2).json", 7}, {"notes.json", 7}}));

  EXPECT_EQ(text(backupRead(folder, "notes.json")), "{\"a\":1}");
  EXPECT_EQ(text(backupRead(folder, "notes (2).json")), "{\"a\":2}");
  // A name that climbs out of the folder is refused.
  EXPECT_FALSE(backupRead(folder, "..\\secret.json").ok());
  // A missing folder lists as empty, not as an error.
  EXPECT_TRUE(backupList(folder + "\\missing").jsonValue()["files"].empty());
}

TEST(KnownFolders, AreAbsoluteExistingFolders) {
  const KnownFolders folders = knownFolders();
  for (const std::string& path : {folders.home, folders.documents, folders.localData}) {
    // At least three characters, so substr(1, 2) can check for a drive form such as C:\.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.substr(1, 2), ":\\") << path;
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << path;
  }
  // Documents must also be listable through the core's directory command.
  EXPECT_TRUE(fsReadDir(folders.documents).ok());
}

}  // namespace
}  // namespace tolven::win
