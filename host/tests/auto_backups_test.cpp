/*
 * Tests the pruning of automatic backups and the name rule that decides which files count as
 * automatic. backupPrune keeps the newest N automatic backups in a folder, deletes the rest, and
 * reports the deleted names under "removed". isAutoBackupName decides which names count, so user
 * backups and other files are never counted or deleted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/auto_backups.h"
#include "temp_dir.h"

namespace tolven {
namespace {
namespace fs = std::filesystem;

// The names are sorted so that the comparison does not depend on the directory's listing order.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AutoBackups, AnEighthDayRemovesTheOldestAndNothingElse) {
  testing::TempDir dir;
  const std::string folder = dir.path("backups");
  // Eight automatic backups against a limit of 7. Their names carry the date, and the 10th is the
  // oldest.
  for (int day = 10; day <= 17; ++day) dir.write("backups/auto-2026-12-" + std::to_string(day) + "-0900.json", "{}");
  // The user's own backups, a file of another kind and a link named like an automatic
  // backup are never touched, however old their names look.
  dir.write("backups/tolven-backup-2020-01-01-0000.json", "{}");
  dir.write("backups/auto-notes.txt", "x");
  const std::string victim = dir.write("victim.json", "precious");
  // The link has the oldest-looking automatic name, yet it is still listed afterwards and its
  // target remains. Links are therefore neither counted nor removed, so exactly one of the eight
  // real files goes.
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "/auto-2000-01-01-0000.json").c_str()), 0);

  const auto result = backupPrune(folder, 7);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.jsonValue()["removed"], nlohmann::ordered_json::array({"auto-2026-12-10-0900.json"}));
  const std::vector<std::string> want = {
      "auto-2000-01-01-0000.json", "auto-2026-12-11-0900.json", "auto-2026-12-12-0900.json",
      "auto-2026-12-13-0900.json", "auto-2026-12-14-0900.json", "auto-2026-12-15-0900.json",
      "auto-2026-12-16-0900.json", "auto-2026-12-17-0900.json", "auto-notes.txt",
      "tolven-backup-2020-01-01-0000.json"};
  EXPECT_EQ(namesIn(folder), want);
  EXPECT_TRUE(fs::exists(victim));

  // Within the limit nothing goes; a missing folder has nothing to remove.
  EXPECT_EQ(backupPrune(folder, 7).jsonValue()["removed"].size(), 0u);
  // A folder that does not exist still returns ok rather than an error.
  EXPECT_TRUE(backupPrune(dir.path("none"), 7).ok());
}

// The "auto-" prefix is lowercase and case-sensitive, the name must end in .json, and any path
// separator disqualifies it.
TEST(AutoBackups, AutomaticNamesAreTheFoldersOwnJsonFilesWithThePrefix) {
  EXPECT_TRUE(isAutoBackupName("auto-2026-12-17-0900.json"));
  EXPECT_TRUE(isAutoBackupName("auto-2026-12-17-0900-before-update.json"));
  EXPECT_FALSE(isAutoBackupName("auto-../x.json"));
  EXPECT_FALSE(isAutoBackupName("Auto-2026.json"));
  EXPECT_FALSE(isAutoBackupName("auto-2026.txt"));
  EXPECT_FALSE(isAutoBackupName("tolven-backup-2026.json"));
}

}  // namespace
}  // namespace tolven
