/*
 * Tests the host's file commands, which return CommandResult values carrying JSON, bytes or one
 * error text. checkGameFileName decides from the last path component alone whether a path may be
 * read. fsStat and fsRead apply that check before asking the file system, so a refused name never
 * reaches it. fsReadDir lists a folder from its entries alone. Each fixture test gets its own
 * TempDir, whose write helper creates the file and any folders in its path and returns the full
 * path.
 */
#include "core/fs_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "temp_dir.h"

namespace tolven {
namespace {

using testing::TempDir;

// Copies the byte payload into a string so it can be compared with expected text.
std::string text(const CommandResult& r) {
  const Bytes& b = r.bytesValue();
  return std::string(b.begin(), b.end());
}

TEST(GameFileName, AcceptsCombatLogsAndIniFilesOnly) {
  const std::string refusalSuffix = ": not a combat log or .ini";
  // Accepted names are combat_ followed by anything and then .txt, any .ini, and
  // libraryfolders.vdf, all matched without regard to ASCII letter case; the folder part never
  // matters. Trailing slashes and a final "." are skipped. A refusal names the last component with
  // ASCII letters lowered and other bytes kept, as the non-ASCII case shows. Paths with no usable
  // last component, ending in "..", or holding bytes that are not UTF-8 give "bad path".
  const struct {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {"/games/CombatLogs/combat_2024-05-01_20_00_00_123456.txt", std::nullopt},
      {"COMBAT_2024-05-01.TXT", std::nullopt},
      {"C:/x/Combat_1.Txt", std::nullopt},
      {"combat_.txt", std::nullopt},
      {"/home/u/he4000_Name_PlayerGUIState.ini", std::nullopt},
      {"SETTINGS.INI", std::nullopt},
      {".ini", std::nullopt},
      {"/home/u/.steam/steam/steamapps/libraryfolders.vdf", std::nullopt},
      {"/x/LibraryFolders.VDF", std::nullopt},
      {"/x/config.vdf", "refusing to read config.vdf" + refusalSuffix},
      {"/x/libraryfolders.vdf.bak", "refusing to read libraryfolders.vdf.bak" + refusalSuffix},
      {"/tmp/anywhere/at/all/combat_1.txt", std::nullopt},
      {"logs/combat_1.txt/", std::nullopt},
      {"logs/combat_1.txt/.", std::nullopt},
      {"combat.txt", "refusing to read combat.txt" + refusalSuffix},
      {"/x/NOTES.TXT", "refusing to read notes.txt" + refusalSuffix},
      {"x.cfg", "refusing to read x.cfg" + refusalSuffix},
      {"combat_1.txt.bak", "refusing to read combat_1.txt.bak" + refusalSuffix},
      {"ini", "refusing to read ini" + refusalSuffix},
      {"/etc/passwd", "refusing to read passwd" + refusalSuffix},
      {"Caf\xC3\x89.TXT", "refusing to read caf\xC3\x89.txt" + refusalSuffix},
      {"", "bad path"},
      {"/", "bad path"},
      {"//", "bad path"},
      {".", "bad path"},
      {"..", "bad path"},
      {"/games/..", "bad path"},
      {"combat_1.txt/..", "bad path"},
      {"/x/\xFF\xFE.ini", "bad path"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkGameFileName(c.path), c.error) << c.path;
}

// Gives every test a fresh temporary folder.
class FsCommands : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(FsCommands, StatReportsSizeAndFractionalMillisecondTimes) {
  const std::string log = dir.write("COMBAT_2024-05-01.TXT", "hello world");
  const std::string old = dir.write("old.ini", "x");
  // UTIME_OMIT leaves the access time alone. The log's mtime becomes 1700000000 s plus 250000000
  // ns, so it is reported in milliseconds as 1700000000250.0, a double that keeps the fraction.
  // The old file gets a time 5 s before the epoch.
  const timespec logTimes[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
  const timespec oldTimes[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), logTimes, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), oldTimes, 0), 0);
  std::filesystem::create_symlink(log, dir.path("combat_link.txt"));

  // The dump also pins the key order: size first, then mtime.
  EXPECT_EQ(fsStat(log).jsonValue().dump(), R"({"size":11,"mtime":1700000000250.0})");
  EXPECT_EQ(fsStat(dir.path("combat_link.txt")).jsonValue()["size"], 11) << "links are followed";
  EXPECT_EQ(fsStat(old).jsonValue()["mtime"], 0) << "times before the epoch read as 0";

  const std::string missing = dir.path("combat_missing.txt");
  // A missing file's error is the path, a colon and the system's message.
  EXPECT_EQ(fsStat(missing).error(), missing + ": No such file or directory");
  // The name is judged before the file system is asked: a missing folder does not matter.
  EXPECT_EQ(fsStat("/no/such/folder/notes.txt").error(), "refusing to read notes.txt: not a combat log or .ini");
  // A final ".." is a bad path even though the folder it names exists.
  EXPECT_EQ(fsStat(dir.path("..")).error(), "bad path");
  EXPECT_EQ(fsStat("/").error(), "bad path");
}

TEST_F(FsCommands, ReadReturnsTheRequestedRangeCappedAt8MiB) {
  const std::string small = dir.write("combat_small.txt", "hello world");
  // 9 MiB of a repeating alphabet, larger than the 8 MiB cap, so any slice can be checked by its
  // position.
  std::string big(9 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const std::string large = dir.write("combat_large.txt", big);
  const struct {
    std::string path;
    std::uint64_t offset, length;
    std::string expected;
  } cases[] = {
      {small, 0, 5, "hello"},
      {small, 6, 100, "world"},
      {small, 11, 10, ""},
      {small, 1000, 10, ""},
      {small, 3, 0, ""},
      {large, 27, 3, "bcd"},
  };
  // An offset at or past the end gives empty bytes rather than an error, and so does length 0. A
  // short tail gives only what remains: offset 6, length 100 of "hello world" gives "world". In
  // the large file, byte 27 is 'a' + 27 % 26 = 'b', hence "bcd".
  for (const auto& c : cases) {
    const CommandResult r = fsRead(c.path, c.offset, c.length);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(text(r), c.expected) << c.path << " @" << c.offset << "+" << c.length;
  }
  // Asking for 20,000,000 bytes returns 8,388,608 (8 MiB), starting at offset 1.
  const CommandResult capped = fsRead(large, 1, 20'000'000);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped.bytesValue().size(), 8'388'608u);
  EXPECT_EQ(text(capped), big.substr(1, 8'388'608));
  // Near the end the cap does not matter: only the 4 remaining bytes come back.
  EXPECT_EQ(fsRead(large, big.size() - 4, 20'000'000).bytesValue().size(), 4u);
}

TEST_F(FsCommands, ReadErrorsUseTheExactTexts) {
  // A folder named like an .ini passes the name check and is refused by the read itself.
  std::filesystem::create_directories(dir.path("folder.ini"));
  const std::string missing = dir.path("Combat_Missing.txt");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, missing + ": No such file or directory"},
      {dir.path("folder.ini"), "Is a directory"},
      {dir.path("NOTES.txt"), "refusing to read notes.txt: not a combat log or .ini"},
      {dir.path("combat.txt"), "refusing to read combat.txt: not a combat log or .ini"},
      {"/", "bad path"},
      {dir.path("sub/.."), "bad path"},
  };
  for (const auto& c : cases) EXPECT_EQ(fsRead(c.path, 0, 10).error(), c.error) << c.path;
  const std::string log = dir.write("combat_1.txt", "x");
  // An offset of UINT64_MAX is rejected by the system as "Invalid argument". Like "Is a
  // directory", this text carries no path in front.
  EXPECT_EQ(fsRead(log, UINT64_MAX, 10).error(), "Invalid argument");
}

// A FIFO or device named like a log must not hold the host: today's open() of a FIFO with
// no writer waits forever. The read runs on a helper thread; should it block, the test
// opens the FIFO's writing end itself so the thread can finish and the failure shows.
TEST_F(FsCommands, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = dir.path("combat_fifo.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = dir.path("combat_device.txt");
  // A symlink to a character device, also named like a combat log.
  std::filesystem::create_symlink("/dev/zero", device);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "Not a regular file"},
      {device, "Not a regular file"},
  };
  for (const auto& c : cases) {
    // The read runs on another thread so a blocking open cannot hang the test; it counts as
    // blocked after 3 seconds.
    auto reading = std::async(std::launch::async, [&c] { return fsRead(c.path, 0, 16); });
    if (reading.wait_for(std::chrono::seconds(3)) == std::future_status::timeout) {
      ADD_FAILURE() << c.path << ": the read blocked";
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // get() waits for the thread, which is why a stuck read is released by opening the writer
    // first.
    const CommandResult result = reading.get();
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
}

TEST_F(FsCommands, PathsWithANulByteNameNothing) {
  // The system would stop reading the path at the NUL and open the file before it.
  const std::string secret = dir.write("secret", "not a log");
  // The explicit length of 14 keeps the embedded NUL in the std::string. The full string ends in a
  // log name, but the part before the NUL names a file that is not a log; both commands answer
  // "Invalid argument" with the whole path in front.
  const std::string disguised = secret + std::string("\0/combat_1.txt", 14);
  EXPECT_EQ(fsRead(disguised, 0, 100).error(), disguised + ": Invalid argument");
  EXPECT_EQ(fsStat(disguised).error(), disguised + ": Invalid argument");
  // The same holds for a folder path given to fsReadDir.
  const std::string folder = dir.path("") + std::string("\0/x", 3);
  EXPECT_EQ(fsReadDir(folder).error(), folder + ": Invalid argument");
}

TEST_F(FsCommands, ReadDirListsEveryEntryWithoutStatting) {
  dir.write("folder/combat_1.txt", "abc");
  dir.write("folder/.hidden", "");
  dir.write("folder/sub/inner.txt", "");
  dir.write(std::string("folder/\xE9t\xE9.ini"), "");
  // A link to a folder is listed with isDir false, so the entry type comes from the listing
  // without following links.
  std::filesystem::create_directory_symlink(dir.path("folder/sub"), dir.path("folder/link-to-sub"));
  // A FIFO is listed without being opened.
  ASSERT_EQ(::mkfifo(dir.path("folder/pipe").c_str(), 0600), 0);

  const CommandResult r = fsReadDir(dir.path("folder"));
  ASSERT_TRUE(r.ok()) << r.error();
  std::map<std::string, bool> isDir;
  for (const auto& entry : r.jsonValue()) {
    // Entries are not statted, so every entry here reports a size and mtime of 0.
    EXPECT_EQ(entry["size"], 0);
    EXPECT_EQ(entry["mtime"], 0);
    isDir[entry["name"].get<std::string>()] = entry["isDir"].get<bool>();
  }
  // The name that is not UTF-8 comes back with each bad byte replaced by the three-byte sequence
  // shown in this key.
  const std::map<std::string, bool> expected{{"combat_1.txt", false}, {".hidden", false},
                                             {"sub", true},           {"link-to-sub", false},
                                             {"pipe", false},         {"\xEF\xBF\xBDt\xEF\xBF\xBD.ini", false}};
  EXPECT_EQ(isDir, expected);
  std::vector<std::string> keys;
  // Pins the key order inside an entry object, which ordered_json keeps as inserted.
  for (const auto& [key, value] : r.jsonValue()[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "isDir", "size", "mtime"}));
}

TEST_F(FsCommands, ReadDirErrorsAndEmptyFolders) {
  std::filesystem::create_directories(dir.path("empty"));
  const std::string file = dir.write("file.txt", "x");
  // An empty folder gives an empty JSON array, not an error.
  EXPECT_EQ(fsReadDir(dir.path("empty")).jsonValue(), nlohmann::ordered_json::array());
  EXPECT_EQ(fsReadDir(file).error(), file + ": Not a directory");
  EXPECT_EQ(fsReadDir(dir.path("missing")).error(), dir.path("missing") + ": No such file or directory");
  // A relative path is used as given, and the error repeats it unchanged.
  EXPECT_EQ(fsReadDir("relative/missing").error(), "relative/missing: No such file or directory");
}

}  // namespace
}  // namespace tolven
