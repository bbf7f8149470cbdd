#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <fstream>
#include <sstream>

#include "core/backup_commands.h"
#include "temp_dir.h"

namespace tolven {
namespace {
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BackupName, AllowsOnlyPlainJsonNamesInTheFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"tolven-backup-2026-12-16-1325.json", true},
      {"Tolven backup (2).JSON", true},
      {"a.json", true},
      {"../escape.json", false},
      {"sub/dir.json", false},
      {"/etc/passwd.json", false},
      {".hidden.json", false},
      {"backup.txt", false},
      {"backup.json.sh", false},
      {".json", false},
      {"", false},
      {"tab\there.json", false},
      {"new\nline.json", false},
      {"caf\xc3\xa9.json", false},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(!checkBackupName(name).has_value(), allowed) << name;
  EXPECT_TRUE(checkBackupName(std::string(200, 'a') + ".json").has_value());
  EXPECT_TRUE(checkBackupName(std::string("nul\0.json", 9)).has_value());
}

TEST(BackupWrite, WritesANewFileInsideTheFolderOnly) {
  testing::TempDir dir;
  const std::string folder = dir.path("Documents/Tolven Backups");
  const auto first = backupWrite(folder, "b.json", "{\"format\":\"tolven-backup\"}");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.jsonValue()["path"], folder + "/b.json");
  EXPECT_EQ(readFile(folder + "/b.json"), "{\"format\":\"tolven-backup\"}");

  // An existing backup is kept; the new one takes the next number.
  const auto second = backupWrite(folder, "b.json", "second");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.jsonValue()["name"], "b (2).json");
  EXPECT_EQ(readFile(folder + "/b.json"), "{\"format\":\"tolven-backup\"}");
  EXPECT_EQ(readFile(folder + "/b (2).json"), "second");

  // Names that leave the folder are refused before anything is touched.
  for (const char* name : {"../outside.json", "../../outside.json", "/tmp/outside.json", "x/../../outside.json"}) {
    const auto refused = backupWrite(folder, name, "x");
    EXPECT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().rfind("cannot save the backup: ", 0), 0u) << refused.error();
  }
  EXPECT_FALSE(fs::exists(dir.path("Documents/outside.json")));
  EXPECT_FALSE(backupWrite(folder, "big.json", std::string(kMaxBackupBytes + 1, ' ')).ok());
  EXPECT_FALSE(fs::exists(folder + "/big.json"));
}

TEST(BackupWrite, NeverWritesThroughALinkInTheFolder) {
  testing::TempDir dir;
  const std::string folder = dir.path("backups");
  const std::string target = dir.write("victim.txt", "precious");
  fs::create_directories(folder);
  fs::create_symlink(target, folder + "/linked.json");
  const auto written = backupWrite(folder, "linked.json", "overwritten?");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.jsonValue()["name"], "linked (2).json");
  EXPECT_EQ(readFile(target), "precious");
  // Reading refuses the link as well.
  const auto read = backupRead(folder, "linked.json");
  EXPECT_FALSE(read.ok());
}

TEST(BackupReadAndList, SeeOnlyTheFoldersOwnJsonFiles) {
  testing::TempDir dir;
  const std::string folder = dir.path("backups");
  dir.write("backups/one.json", "1");
  dir.write("backups/notes.txt", "not a backup");
  dir.write("secret.json", "outside");
  fs::create_directories(folder + "/dir.json");
  fs::create_symlink(dir.path("secret.json"), folder + "/link.json");

  const auto listed = backupList(folder);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.jsonValue()["files"].size(), 1u);
  EXPECT_EQ(listed.jsonValue()["files"][0]["name"], "one.json");
  EXPECT_EQ(listed.jsonValue()["files"][0]["size"], 1);
  EXPECT_EQ(backupList(dir.path("missing")).jsonValue()["files"].size(), 0u);

  const auto one = backupRead(folder, "one.json");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(std::string(one.bytesValue().begin(), one.bytesValue().end()), "1");
  for (const char* name : {"../secret.json", "link.json", "dir.json", "notes.txt", "missing.json"}) {
    EXPECT_FALSE(backupRead(folder, name).ok()) << name;
  }
}

TEST(BackupRead, RefusesAFileTooLargeToBeABackup) {
  testing::TempDir dir;
  const std::string path = dir.write("backups/huge.json", "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxBackupBytes + 1)), 0);
  const auto read = backupRead(dir.path("backups"), "huge.json");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("too large"), std::string::npos);
}

// The folder's backups, sorted by name.
std::vector<std::string> backupNames(const std::string& folder) {
  std::vector<std::string> names;
  const auto listed = backupList(folder);
  for (const auto& f : listed.jsonValue()["files"]) names.push_back(f["name"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

// A backup written `age` minutes ago.
void oldBackup(const testing::TempDir& dir, const std::string& name, std::size_t size, int age) {
  const std::string path = dir.write("backups/" + name, std::string(size, 'x'));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age));
}

TEST(BackupWrite, MakesRoomByRemovingTheOldestAutomaticBackupsOnly) {
  const struct {
    const char* what;
    BackupLimits limits;
    std::size_t newSize;
    std::vector<std::string> left;  // besides the new backup
  } cases[] = {
      {"within both limits nothing goes", {6, 1000}, 10,
       {"auto-a.json", "auto-b.json", "auto-c.json", "mine-1.json", "mine-2.json"}},
      {"one file too many: the oldest automatic one goes, though a manual one is older", {5, 1000}, 10,
       {"auto-b.json", "auto-c.json", "mine-1.json", "mine-2.json"}},
      {"two files too many", {4, 1000}, 10, {"auto-c.json", "mine-1.json", "mine-2.json"}},
      {"too many bytes: as many of the oldest as the new one needs", {10, 230}, 100,
       {"auto-c.json", "mine-1.json", "mine-2.json"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string folder = dir.path("backups");
    oldBackup(dir, "mine-1.json", 50, 90);  // the oldest of all, but the user's own
    oldBackup(dir, "auto-b.json", 30, 40);
    oldBackup(dir, "auto-a.json", 30, 60);
    oldBackup(dir, "auto-c.json", 30, 20);
    oldBackup(dir, "mine-2.json", 50, 10);
    dir.write("backups/notes.txt", std::string(500, 'n'));  // not a backup: neither counted nor touched
    const auto written = backupWrite(folder, "new.json", std::string(c.newSize, 'y'), c.limits);
    ASSERT_TRUE(written.ok()) << c.what << ": " << written.error();
    auto expected = c.left;
    expected.push_back("new.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backupNames(folder), expected) << c.what;
    EXPECT_TRUE(fs::exists(folder + "/notes.txt")) << c.what;
  }
}

TEST(BackupWrite, RefusesWhenOnlyTheUsersOwnBackupsWouldHaveToGo) {
  const struct {
    const char* what;
    BackupLimits limits;
    std::size_t newSize;
  } cases[] = {
      {"too many files", {2, 1000}, 10},
      {"too many bytes", {10, 200}, 120},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string folder = dir.path("backups");
    oldBackup(dir, "mine-1.json", 50, 30);
    oldBackup(dir, "auto-a.json", 20, 20);
    oldBackup(dir, "mine-2.json", 50, 10);
    const auto refused = backupWrite(folder, "new.json", std::string(c.newSize, 'y'), c.limits);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().rfind("cannot save the backup: the backups folder is full", 0), 0u) << refused.error();
    EXPECT_NE(refused.error().find(folder), std::string::npos) << refused.error();
    // A refused write removes nothing, the automatic backup included, and leaves no part file.
    EXPECT_EQ(backupNames(folder), (std::vector<std::string>{"auto-a.json", "mine-1.json", "mine-2.json"})) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << c.what;
  }
}

TEST(BackupWrite, TheFolderHoldsABoundedNumberOfBackups) {
  testing::TempDir dir;
  const std::string folder = dir.path("backups");
  for (std::size_t i = 0; i < kMaxBackupFiles; ++i) {
    ASSERT_TRUE(backupWrite(folder, "b.json", "{}").ok()) << i;
  }
  EXPECT_FALSE(backupWrite(folder, "b.json", "{}").ok());
  EXPECT_EQ(backupNames(folder).size(), kMaxBackupFiles);
}

}  // namespace
}  // namespace tolven
