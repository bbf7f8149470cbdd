/*
 * Tests the desktop autostart entry. loginEntryText renders an entry's text from a LoginEntry made
 * of folder, file name, display name and executable. applyLoginEntry performs Query, Enable or
 * Disable on that file and returns a CommandResult. Each test works in a TempDir folder and checks
 * the file's contents, that no temporary file remains after a write, and the exact error text,
 * which joins the failing path to the system's reason with a colon and a space.
 */
#include "core/login_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace tolven {
namespace {

using testing::TempDir;

// Streams the whole file through its buffer; a missing file yields an empty string, so a content
// comparison fails visibly.
std::string readAll(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Each case pairs an executable path with the exact Exec line expected. The path is always quoted
// and followed by --minimized, and a percent sign is doubled. Quote, dollar and backtick each get
// two backslashes in front, and a backslash becomes four.
TEST(LoginEntry, ExecStartsExactlyThisProgramWithMinimized) {
  const struct {
    std::string executable;
    std::string exec;
  } cases[] = {
      {"/opt/tolven/tolven", R"(Exec="/opt/tolven/tolven" --minimized)"},
      {"/home/u/My Apps/tolven", R"(Exec="/home/u/My Apps/tolven" --minimized)"},
      {"/home/u/100%/tolven", R"(Exec="/home/u/100%%/tolven" --minimized)"},
      {"/home/u/a\"b$c`d\\e/tolven", R"(Exec="/home/u/a\\"b\\$c\\`d\\\\e/tolven" --minimized)"},
  };
  for (const auto& c : cases) {
    const std::string text = loginEntryText({"/x", "app.tolven.desktop", "Tolven", c.executable});
    // The Exec line must stand on its own line, bounded by newlines on both sides, so a match
    // inside a longer line does not count.
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // rfind from position 0 only matches at the very start, so the text must begin with the group
    // header, Type and Name in that order.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Tolven\n", 0), 0u) << text;
  }
}

TEST(LoginEntry, EnableQueryDisableInTheAutostartFolder) {
  TempDir dir;
  const LoginEntry entry{dir.path("config/autostart"), "app.tolven.desktop", "Tolven", "/opt/tolven/tolven"};
  const std::string file = dir.path("config/autostart/app.tolven.desktop");
  // With no file yet, Query answers false and Disable succeeds with a null value rather than an
  // error.
  EXPECT_EQ(applyLoginEntry(entry, LaunchAtLoginOp::Query).jsonValue(), false);
  EXPECT_EQ(applyLoginEntry(entry, LaunchAtLoginOp::Disable).jsonValue(), nullptr) << "nothing to remove is fine";

  ASSERT_TRUE(applyLoginEntry(entry, LaunchAtLoginOp::Enable).ok()) << "creates the missing folders";
  // The written file matches the rendered text for the same entry byte for byte.
  EXPECT_EQ(readAll(file), loginEntryText(entry));
  EXPECT_EQ(applyLoginEntry(entry, LaunchAtLoginOp::Query).jsonValue(), true);
  ASSERT_TRUE(applyLoginEntry(entry, LaunchAtLoginOp::Enable).ok()) << "enabling twice keeps one entry";
  // No .tmp sibling may be left behind after the write.
  EXPECT_FALSE(std::ifstream(file + ".tmp").good());

  // Replaces the entry with one that carries Hidden=true; Query must report false even though the
  // file exists.
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  EXPECT_EQ(applyLoginEntry(entry, LaunchAtLoginOp::Query).jsonValue(), false) << "an entry hidden by the user";

  // Disable deletes the file whatever it contains, and Query then falls back to false.
  ASSERT_TRUE(applyLoginEntry(entry, LaunchAtLoginOp::Disable).ok());
  EXPECT_FALSE(std::ifstream(file).good());
  EXPECT_EQ(applyLoginEntry(entry, LaunchAtLoginOp::Query).jsonValue(), false);
}

// A regular file stands where the parent folder should be, so creating the folder fails and the
// error names the folder path.
TEST(LoginEntry, AFileWhereTheFolderShouldBeIsReported) {
  TempDir dir;
  dir.write("file", "a file where a folder should be");
  const LoginEntry blocked{dir.path("file/autostart"), "app.tolven.desktop", "Tolven", "/x"};
  EXPECT_EQ(applyLoginEntry(blocked, LaunchAtLoginOp::Enable).error(), dir.path("file/autostart") + ": Not a directory");
}

TEST(LoginEntry, ReadOnlyFoldersAreReportedWithThePathAndTheSystemsReason) {
  // Root ignores permission bits, so the read-only checks would not fail as expected; the test is
  // skipped there.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  const std::string folder = dir.path("autostart");
  // Mode 0500 lets the owner list and enter the folder but not create or delete entries in it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0500), 0);
  const LoginEntry entry{folder, "app.tolven.desktop", "Tolven", "/opt/tolven/tolven"};
  const CommandResult enabled = applyLoginEntry(entry, LaunchAtLoginOp::Enable);
  ASSERT_FALSE(enabled.ok());
  // Enable fails while creating the temporary file, so the reported path is the .tmp name, not the
  // final one.
  EXPECT_EQ(enabled.error(), folder + "/app.tolven.desktop.tmp: Permission denied");

  ::chmod(folder.c_str(), 0700);
  // Write access comes back just long enough to create the entry, then is taken away again so that
  // Disable meets a file it cannot unlink.
  ASSERT_TRUE(applyLoginEntry(entry, LaunchAtLoginOp::Enable).ok());
  ::chmod(folder.c_str(), 0500);
  const CommandResult disabled = applyLoginEntry(entry, LaunchAtLoginOp::Disable);
  ::chmod(folder.c_str(), 0700);
  // The chmod above runs before any assertion, so a failed ASSERT that returns early does not
  // leave the folder read-only.
  ASSERT_FALSE(disabled.ok());
  // Disable reports the entry's own path, since deleting the final file is the step that failed.
  EXPECT_EQ(disabled.error(), folder + "/app.tolven.desktop: Permission denied");
}

}  // namespace
}  // namespace tolven
