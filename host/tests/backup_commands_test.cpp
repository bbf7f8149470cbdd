/*
 * Tests the backup folder commands. These cover name checking, writing without overwriting,
 * reading, listing, and the limits on file count and bytes. backupWrite, backupRead and backupList
 * return a result whose ok(), error(), jsonValue() and bytesValue() the tests inspect.
 * backupsToRemove is the pure choice of which automatic backups to delete. It is tested directly
 * on StoredBackup lists, then through backupWrite once the folder holds kMaxBackupFiles.
 */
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

// Reads the whole file as binary, and a missing file yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The .json suffix is matched without regard to case, and spaces and parentheses are allowed. Path
// separators, a leading dot, a bare ".json", control characters and non-ASCII bytes are refused.
// checkBackupName returns a value only when it refuses, hence the negation.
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
  // A 205-character name is refused as too long. The explicit length of 9 keeps the embedded NUL,
  // which must also be refused.
  EXPECT_TRUE(checkBackupName(std::string(200, 'a') + ".json").has_value());
  EXPECT_TRUE(checkBackupName(std::string("nul\0.json", 9)).has_value());
}

// The folder does not exist yet, so backupWrite creates it, and it reports the written file's full
// path and name.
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
  // Content one byte over kMaxBackupBytes is refused, and no file of that name is left behind.
  EXPECT_FALSE(backupWrite(folder, "big.json", std::string(kMaxBackupBytes + 1, ' ')).ok());
  EXPECT_FALSE(fs::exists(folder + "/big.json"));
}

// An existing link counts as a taken name, so the write goes to the numbered name and the link's
// target keeps its content.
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

// The listing skips non-JSON files, directories named like JSON files, and links. Each entry
// reports its size in bytes, and a missing folder lists as empty.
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
  // Reading refuses a path escape, a link, a directory, a non-JSON file and a missing file alike.
  for (const char* name : {"../secret.json", "link.json", "dir.json", "notes.txt", "missing.json"}) {
    EXPECT_FALSE(backupRead(folder, name).ok()) << name;
  }
}

// truncate makes the file just over the limit without writing its content, and the read refuses it
// by size with "too large".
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

// Each StoredBackup is a name, a size and a time, and the five stored files total 190 bytes. For
// the byte limit of 230 with a new file of 100, the total of 290 is reduced by removing auto-a
// (time 2000) to reach 260 and then auto-b to reach 230, which fits. For the limit of 150 with 60
// new, removing all three automatic files still leaves 160, so the write is refused. The file
// limit counts the stored files plus the new one.
TEST(BackupRoom, RemovesTheOldestAutomaticBackupsOnly) {
  // The oldest of all is the user's own; automatic ones are "auto-…".
  const std::vector<StoredBackup> stored = {
      {"mine-1.json", 50, 1000}, {"auto-b.json", 30, 3000}, {"auto-a.json", 30, 2000},
      {"auto-c.json", 30, 4000}, {"mine-2.json", 50, 5000},
  };
  const struct {
    const char* what;
    BackupLimits limits;
    std::uint64_t newSize;
    std::optional<std::vector<std::string>> removed;  // nullopt: refused
  } cases[] = {
      {"within both limits nothing goes", {6, 1000}, 10, std::vector<std::string>{}},
      {"one file too many: the oldest automatic one", {5, 1000}, 10, std::vector<std::string>{"auto-a.json"}},
      {"two files too many", {4, 1000}, 10, std::vector<std::string>{"auto-a.json", "auto-b.json"}},
      {"too many bytes: as many as the new one needs", {10, 230}, 100,
       std::vector<std::string>{"auto-a.json", "auto-b.json"}},
      {"every automatic one and still too many files", {2, 1000}, 10, std::nullopt},
      {"every automatic one and still too many bytes", {10, 150}, 60, std::nullopt},
  };
  // nullopt means the new backup cannot be made to fit by removing automatic backups, so nothing
  // is chosen.
  for (const auto& c : cases) EXPECT_EQ(backupsToRemove(stored, c.newSize, c.limits), c.removed) << c.what;
  // Equal times go by name, so the choice does not depend on the listing's order.
  EXPECT_EQ(backupsToRemove({{"auto-2.json", 1, 7}, {"auto-1.json", 1, 7}}, 1, {2, 1000}),
            std::vector<std::string>{"auto-1.json"});
}

// The folder at its real limit: automatic backups make room, the user's own never do.
TEST(BackupWrite, TheFolderHoldsABoundedNumberOfBackups) {
  testing::TempDir dir;
  const std::string folder = dir.path("backups");
  const std::string oldAuto = dir.write("backups/auto-2026-12-01.json", "{}");
  fs::last_write_time(oldAuto, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  // One backdated automatic file plus kMaxBackupFiles - 1 copies of b.json, each given the next
  // number, fill the folder exactly.
  for (std::size_t i = 1; i < kMaxBackupFiles; ++i) {
    ASSERT_TRUE(backupWrite(folder, "b.json", "{}").ok()) << i;
  }
  dir.write("backups/notes.txt", "not a backup: neither counted nor touched");
  ASSERT_EQ(backupNames(folder).size(), kMaxBackupFiles);

  // The backdated automatic backup is the only one and also the oldest, so it is removed to make
  // room for mine.json.
  const auto written = backupWrite(folder, "mine.json", "{}");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(fs::exists(oldAuto));
  EXPECT_EQ(backupNames(folder).size(), kMaxBackupFiles);

  // Only user backups are left, so nothing can be removed and the write is refused with the
  // backupsFolderFull text.
  const auto refused = backupWrite(folder, "more.json", "{}");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), backupsFolderFull(folder));
  EXPECT_EQ(refused.error().rfind("cannot save the backup: the backups folder is full (at most 200 backups", 0), 0u);
  EXPECT_EQ(backupNames(folder).size(), kMaxBackupFiles);
  EXPECT_FALSE(fs::exists(folder + "/more.json"));
  EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
  // Nothing half written stays behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(kMaxBackupFiles + 1));
}

}  // namespace
}  // namespace tolven
