/*
 * Tests the detection of a running game process. isGameProcessName judges a bare executable name.
 * executableName takes the last component of argv[0] from a NUL-separated command line.
 * isGameRunning scans a procfs-shaped folder, numeric entries only, and matches either comm or
 * that executable name. GameState turns a series of running flags into an announcement only when
 * the state changes.
 */
#include "core/game_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.h"

namespace tolven {
namespace {

using testing::TempDir;

TEST(GameProcessName, MatchesTheGameInAnyLetterCase) {
  // A name matches when, ignoring case, it is exactly the game's base name, or that name followed
  // by a dot and any extension, even an empty one. Longer stems, shorter stems and other
  // separators do not match.
  const struct {
    const char* name;
    bool game;
  } cases[] = {
      {"swtor", true},          {"SWTOR", true},          {"swtor.exe", true},       {"SWTOR.EXE", true},
      {"Swtor.Exe", true},      {"swtor.x86_64", true},   {"swtor.", true},          {"swtor_launcher.exe", false},
      {"launcher.exe", false},  {"swtorx", false},        {"myswtor.exe", false},    {"swto", false},
      {"", false},              {"swtor exe", false},     {"brwtor.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isGameProcessName(c.name), c.game) << c.name;
}

TEST(GameProcessName, ExecutableNameIsTheLastComponentOfArgv0) {
  using namespace std::string_literals;
  // argv[0] is split at either slash or backslash, and only argv[0] counts: a preloader whose
  // second argument is the game's path is not the game here.
  const struct {
    std::string cmdline;
    std::string name;
  } cases[] = {
      {"C:\\Program Files (x86)\\Electronic Arts\\swtor\\retailclient\\swtor.exe\0-set\0x\0"s, "swtor.exe"},
      {"/usr/bin/wine64-preloader\0C:\\swtor.exe\0"s, "wine64-preloader"},
      {"Z:/games/SWTOR.exe\0"s, "SWTOR.exe"},
      {"swtor\0"s, "swtor"},
      {""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(executableName(c.cmdline), c.name) << c.cmdline;
}

// A procfs-shaped tree in a temp folder: each case is one process (comm, cmdline).
TEST(GameRunning, ScansCommAndExecutableNames) {
  using namespace std::string_literals;
  const struct {
    const char* label;
    std::string comm, cmdline;
    bool game;
  } cases[] = {
      {"name as reported", "SWTOR.EXE\n", "", true},
      {"wine keeps the windows path", "wine-preloader\n", "C:\\Games\\swtor\\retailclient\\swtor.exe\0-a\0"s, true},
      {"launcher only", "launcher.exe\n", "C:\\Games\\swtor\\launcher.exe\0"s, false},
      {"unrelated", "bash\n", "/bin/bash\0"s, false},
  };
  // Each case gets a fresh tree that also holds a non-numeric "self" entry, which looks like the
  // game and must be skipped, and pid 1 as a process that is not the game. comm values end in a
  // newline, as the kernel writes them.
  for (const auto& c : cases) {
    TempDir proc;
    proc.write("self/comm", "swtor\n");  // not a pid: ignored
    proc.write("1/comm", "init\n");
    proc.write("1/cmdline", "/sbin/init\0"s);
    proc.write("4242/comm", c.comm);
    proc.write("4242/cmdline", c.cmdline);
    EXPECT_EQ(isGameRunning(proc.path()), c.game) << c.label;
  }
  // A procfs root that does not exist reads as not running rather than as an error.
  EXPECT_FALSE(isGameRunning("/no/such/proc"));
}

// The real /proc: a child started under the game's Windows path is found while it runs.
TEST(GameRunning, FindsARealProcessStartedUnderTheGamesName) {
  // Precondition: no such process may exist before the child starts, or the checks below prove
  // nothing.
  ASSERT_FALSE(isGameRunning()) << "a process that looks like the game already runs on this machine";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // execv gives the child this argv[0], so its comm stays the sleep binary's name and only the
    // cmdline's last component matches.
    char argv0[] = "C:\\Program Files\\swtor\\retailclient\\swtor.exe";
    char seconds[] = "30";
    char* argv[] = {argv0, seconds, nullptr};
    ::execv("/bin/sleep", argv);
    ::_exit(127);
  }
  bool seen = false;
  // Polls up to 100 times, 20 ms apart (about 2 s), because the child may not have called exec
  // yet.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = isGameRunning();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(seen);
  // Once the child is killed and reaped by waitpid, it is no longer found.
  EXPECT_FALSE(isGameRunning());
}

TEST(GameState, AnnouncesOnlyChanges) {
  // The first update announces even when the game is not running; after that, a value equal to the
  // last one gives nullopt.
  GameState state;
  const struct {
    bool running;
    std::optional<bool> announced;
  } passes[] = {{false, false}, {false, std::nullopt}, {true, true}, {true, std::nullopt}, {false, false}};
  for (const auto& p : passes) EXPECT_EQ(state.update(p.running), p.announced);
}

}  // namespace
}  // namespace tolven
