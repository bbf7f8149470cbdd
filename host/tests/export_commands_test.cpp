/*
 * Tests exportWrite, which writes a list of name and content pairs into a new subfolder of a
 * chosen folder. On success it reports the created folder's path as JSON; on failure it returns
 * one error text that starts with "cannot export: ". The tests check that a repeated folder name
 * gets a numbered sibling instead of replacing the first export. They also check that bad names
 * are refused before anything is created, and that permission or size failures leave the chosen
 * folder empty. The permission and size cases run in a forked child through inChild, so dropping
 * root and lowering the file-size limit never touch the test process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/export_commands.h"
#include "temp_dir.h"

namespace tolven {
namespace {
namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  // Sorted, so comparisons with an expected list do not depend on the order in which the directory
  // is iterated.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `work` in a child process (to drop root or limit file sizes there) and hands back
// the error text it got.
std::string inChild(const std::function<std::string()>& work) {
  int pipes[2];
  if (::pipe(pipes) != 0) return "no pipe";
  const pid_t pid = ::fork();
  // The child sends its whole result through the pipe and leaves with _exit, which skips the
  // atexit handlers and static destructors that belong to the parent's test run.
  if (pid == 0) {
    ::close(pipes[0]);
    const std::string text = work();
    (void)!::write(pipes[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipes[1]);
  // The parent closed its write end above; without that, this loop would never see end-of-file. An
  // empty string means the child wrote nothing.
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipes[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipes[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST(ExportWrite, WritesEveryFileIntoANewFolderAndNeverReplacesAnEarlierExport) {
  testing::TempDir dir;
  const std::string picked = dir.path("picked");
  fs::create_directories(picked);
  // The first file has a non-ASCII UTF-8 name, to show such names are written as given.
  const Files first = {{"2026-12-17 Docks \xE2\x80\x94 caf\xC3\xA9.md", "# Docks\n"}, {"journal.json", "[]"}};
  const auto one = exportWrite(picked, "Tolven journal 2026-12-17", first);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one.jsonValue()["path"], picked + "/Tolven journal 2026-12-17");
  EXPECT_EQ(readFile(picked + "/Tolven journal 2026-12-17/2026-12-17 Docks \xE2\x80\x94 caf\xC3\xA9.md"), "# Docks\n");

  // Same folder name again: the result path gains a " (2)" suffix instead of reusing the first
  // folder.
  const auto two = exportWrite(picked, "Tolven journal 2026-12-17", {{"journal.json", "[1]"}});
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two.jsonValue()["path"], picked + "/Tolven journal 2026-12-17 (2)");
  EXPECT_EQ(readFile(picked + "/Tolven journal 2026-12-17/journal.json"), "[]") << "the first export is untouched";
  EXPECT_EQ(namesIn(picked), (std::vector<std::string>{"Tolven journal 2026-12-17", "Tolven journal 2026-12-17 (2)"}));
}

TEST(ExportWrite, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  testing::TempDir dir;
  const std::string picked = dir.path("picked");
  fs::create_directories(picked);
  // Each set must be refused: a parent step, a slash, a leading dot, two names equal apart from
  // letter case, a byte that is not valid UTF-8, and an empty list.
  for (const Files& files : {Files{{"../escape.md", "x"}}, Files{{"a/b.md", "x"}}, Files{{".hidden", "x"}},
                             Files{{"ok.md", "x"}, {"OK.md", "y"}}, Files{{"bad\xFF.md", "x"}}, Files{}}) {
    const auto refused = exportWrite(picked, "Export", files);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("cannot export: ", 0), 0u) << refused.error();
  }
  // The folder name itself is checked as well as the file names.
  EXPECT_FALSE(exportWrite(picked, "../Export", {{"a.md", "x"}}).ok());
  EXPECT_TRUE(namesIn(picked).empty());
  EXPECT_FALSE(fs::exists(dir.path("escape.md")));
}

TEST(ExportWrite, AReadOnlyFolderGivesAClearErrorAndNothingIsWritten) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string picked = dir.path("read-only");
  fs::create_directories(picked);
  ::chmod(picked.c_str(), 0555);
  // Root writes anywhere, so the export runs as an ordinary user.
  const std::string error = inChild([&] {
    // A failed switch of user id becomes the returned text, so the assertion below fails visibly
    // instead of passing as root.
    if (::geteuid() == 0 && ::setuid(65534) != 0) return std::string("could not drop root");
    const auto result = exportWrite(picked, "Export", {{"a.md", "x"}});
    return result.ok() ? std::string("written") : result.error();
  });
  EXPECT_EQ(error, "cannot export: cannot write into " + picked + ": Permission denied. Nothing was written.");
  EXPECT_TRUE(namesIn(picked).empty());
}

TEST(ExportWrite, AFailureHalfWayLeavesNothingBehind) {
  testing::TempDir dir;
  const std::string picked = dir.path("picked");
  fs::create_directories(picked);
  const std::string error = inChild([&] {
    // The second file outgrows what this process may write: the disk "fills up" there.
    ::signal(SIGXFSZ, SIG_IGN);
    // A 1000-byte limit lets "small" through but stops the 5000-byte b.md. SIGXFSZ is ignored
    // first, so the write returns an error ("File too large") instead of the signal killing the
    // child.
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = exportWrite(picked, "Export", {{"a.md", "small"}, {"b.md", std::string(5000, 'x')}, {"c.md", "z"}});
    return result.ok() ? std::string("written") : result.error();
  });
  EXPECT_EQ(error, "cannot export: cannot write b.md: File too large. Nothing was written.");
  // a.md, already written before b.md failed, must be gone too: the whole new folder is removed.
  EXPECT_TRUE(namesIn(picked).empty());
}

}  // namespace
}  // namespace tolven
