/*
 * Tests the updater on real folders: packages are built in memory as gzip tar archives with
 * libarchive, then checked entry by entry, unpacked or installed into TempDir folders. Results are
 * judged by running the shipped script, which echoes its version, and by installedVersion, which
 * is expected to agree with it. installPackage is exercised on plain swaps, refusals, children
 * killed mid-install and two updaters racing on one folder, while InstallLock is taken directly to
 * play another updater. Most install tests finish by counting the entries in the temp folder, so
 * any staging or backup folder left beside the program fails them.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/update_desktop_entry.h"
#include "core/update_install.h"
#include "temp_dir.h"

namespace tolven::update {
namespace {
namespace fs = std::filesystem;

// One entry of a package built in the test.
struct Item {
  std::string path;
  EntryType type = EntryType::File;
  std::string content;  // file data, or the link target
  // Permission bits handed to archive_entry_set_perm; entries that give none get 0644.
  int mode = 0644;
};

// A gzip-compressed tar with exactly these entries, built with libarchive.
std::string makePackage(const std::vector<Item>& items) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The whole compressed archive must fit in this 16 MiB buffer (1 << 24 bytes); the largest
  // package here holds about 4 MiB of incompressible noise, so it fits.
  std::vector<char> buffer(1 << 24);
  size_t used = 0;
  // libarchive writes into the fixed buffer and keeps `used` at the number of bytes written so
  // far.
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    switch (item.type) {
      case EntryType::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case EntryType::Directory: archive_entry_set_filetype(e, AE_IFDIR); break;
      case EntryType::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.content.c_str());
        break;
      case EntryType::Hardlink:
        // A hard link is a regular-file entry naming an earlier entry's path and carrying no data.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.content.c_str());
        break;
      case EntryType::Device:
        archive_entry_set_filetype(e, AE_IFCHR);
        // Any character device will do; the unpacker must refuse the entry whatever it points at.
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case EntryType::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
      // Types without a case here, such as Socket, are only tested through checkEntry, never
      // written into an archive.
      default: break;
    }
    archive_write_header(a, e);
    // Only file entries carry data, and it must match the size set on the header above.
    if (item.type == EntryType::File) archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Only the first `used` bytes are the archive; the rest of the buffer is unused zeros.
  return std::string(buffer.data(), used);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bytes gzip cannot shrink, so a package's size follows its contents.
std::string noise(std::size_t size, const std::string& seed) {
  // Seeding from the hash makes each seed give the same bytes throughout a run while different
  // versions give different bytes, so the 1.0.0 and 1.1.0 packages differ in content.
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(seed)));
  std::string out(size, '\0');
  // Each 32-bit draw is cut to its low byte.
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// A program folder as a release would ship it: a script standing in for the executable.
std::vector<Item> release(const std::string& version, std::size_t padding = 0) {
  // The version appears both in the script's echo and in release.json, so a test can tell whether
  // the program that runs and the recorded version come from the same release; padding 0 leaves
  // big.bin empty.
  return {{"tolven/", EntryType::Directory, "", 0755},
          {"tolven/tolven", EntryType::File, "#!/bin/sh\necho " + version + "\n", 0755},
          {"tolven/release.json", EntryType::File, R"({"name":"Tolven","version":")" + version + R"("})"},
          {"tolven/share/", EntryType::Directory, "", 0755},
          {"tolven/share/big.bin", EntryType::File, noise(padding, version)}};
}

// Installs `items` as an installed copy at dir/"Tolven app".
std::string installCopy(const testing::TempDir& dir, const std::vector<Item>& items) {
  const std::string unpacked = dir.path("first");
  fs::create_directories(unpacked);
  // Unpacking must succeed, and it is expected to produce a single "tolven" folder inside
  // `unpacked`.
  EXPECT_EQ(unpackPackage(makePackage(items), unpacked), std::nullopt);
  const std::string install = dir.path("Tolven app");
  // The space in "Tolven app" makes every later path exercise quoting.
  fs::rename(unpacked + "/tolven", install);
  // Removing the emptied unpack folder leaves the install as the only entry in dir, which the
  // "nothing beside" counts rely on.
  fs::remove(unpacked);
  return install;
}

std::string run(const std::string& program) {
  std::string out;
  // Single quotes keep paths with spaces as one word, and 2>&1 puts any error from the shell into
  // the compared output.
  if (FILE* p = ::popen(("'" + program + "' 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  // Empty when popen fails, which never equals a version line.
  return out;
}

TEST(PackageEntry, AcceptsPlainEntriesAndRefusesHostileOnes) {
  struct Case {
    ArchiveEntry entry;
    const char* refusal;  // a part of the refusal, or null when accepted
  };
  // Plain links resolve from the link's own folder, as "./v2/data" shows, but hard-link targets
  // are archive paths counted from the top, as "tolven/tolven" shows; "./" before a name is
  // accepted.
  const Case cases[] = {
      {{"tolven/", EntryType::Directory, ""}, nullptr},
      {{"./tolven/tolven", EntryType::File, ""}, nullptr},
      {{"tolven/lib/libx.so", EntryType::Symlink, "libx.so.1"}, nullptr},
      {{"tolven/share/current", EntryType::Symlink, "./v2/data"}, nullptr},
      {{"tolven/copy", EntryType::Hardlink, "tolven/tolven"}, nullptr},
      {{"/etc/passwd", EntryType::File, ""}, "has an absolute path"},
      {{"tolven/../../evil", EntryType::File, ""}, "leaves the program folder"},
      {{"tolven/a/../../b", EntryType::File, ""}, "leaves the program folder"},
      {{"other/file", EntryType::File, ""}, "lies outside the \"tolven\" folder"},
      {{"file-at-top", EntryType::File, ""}, "lies outside"},
      {{"", EntryType::File, ""}, "has no name"},
      {{"tolven/escape", EntryType::Symlink, "/etc"}, "is a link leading outside"},
      {{"tolven/escape", EntryType::Symlink, "../.."}, "is a link leading outside"},
      {{"tolven/escape", EntryType::Symlink, "sub/../../x"}, "is a link leading outside"},
      {{"tolven", EntryType::Symlink, "."}, "replaces the program folder with a link"},
      {{"tolven/hard", EntryType::Hardlink, "/etc/shadow"}, "is a link leading outside"},
      {{"tolven/hard", EntryType::Hardlink, "tolven/../x"}, "is a link leading outside"},
      {{"tolven/null", EntryType::Device, ""}, "is a device file"},
      {{"tolven/pipe", EntryType::Fifo, ""}, "is not a plain file"},
      {{"tolven/sock", EntryType::Socket, ""}, "is not a plain file"},
  };
  for (const auto& c : cases) {
    const auto checked = checkEntry(c.entry);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.value) << c.entry.path << ": " << checked.error;
    } else {
      EXPECT_FALSE(checked.value) << c.entry.path;
      // Only a part of the message must appear, so the refusal wording may grow without breaking
      // the table.
      EXPECT_NE(checked.error.find(c.refusal), std::string::npos) << c.entry.path << ": " << checked.error;
    }
  }
}

TEST(PackageUnpack, RefusesHostileArchivesWithoutWritingOutside) {
  const std::vector<std::pair<const char*, std::vector<Item>>> hostile{
      {"absolute", {{"/tmp/tolven-test-absolute-escape", EntryType::File, "x"}}},
      {"dot-dot", {{"tolven/", EntryType::Directory, ""}, {"tolven/../escaped", EntryType::File, "x"}}},
      {"link out then through it",
       {{"tolven/", EntryType::Directory, ""}, {"tolven/out", EntryType::Symlink, ".."}, {"tolven/out/escaped", EntryType::File, "x"}}},
      {"device", {{"tolven/", EntryType::Directory, ""}, {"tolven/null", EntryType::Device, ""}}},
      {"fifo", {{"tolven/", EntryType::Directory, ""}, {"tolven/pipe", EntryType::Fifo, ""}}},
      {"duplicate through a link",
       {{"tolven/", EntryType::Directory, ""}, {"tolven/x", EntryType::Symlink, "y"}, {"tolven/x", EntryType::File, "x"}}},
  };
  // Each archive gets a fresh TempDir, so one case's output cannot hide or cause another's.
  for (const auto& [name, items] : hostile) {
    testing::TempDir dir;
    const std::string dest = dir.path("dest");
    fs::create_directories(dest);
    // unpackPackage returns an error message on refusal and nullopt on success.
    EXPECT_TRUE(unpackPackage(makePackage(items), dest).has_value()) << name;
    EXPECT_FALSE(fs::exists(dir.path("escaped"))) << name;
    // For the duplicate case, a file entry named like an earlier link must not be written through
    // that link to its target y.
    EXPECT_FALSE(fs::exists(dest + "/tolven/y")) << name;
  }
  // The absolute case aims outside any TempDir, so it is checked once after the loop.
  EXPECT_FALSE(fs::exists("/tmp/tolven-test-absolute-escape"));
}

TEST(PackageUnpack, RefusesDamagedArchives) {
  // With 200000 bytes of noise the archive is large, so cutting it in half ends in the middle of
  // file data rather than between entries.
  const std::string package = makePackage(release("1.1.0", 200000));
  testing::TempDir dir;
  const std::vector<std::pair<const char*, std::string>> damaged{
      {"truncated", package.substr(0, package.size() / 2)},
      {"not an archive", "this is not a tar.gz"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : damaged) {
    const std::string dest = dir.path(name);
    fs::create_directories(dest);
    const auto failure = unpackPackage(bytes, dest);
    // Each damage case unpacks into its own folder, and the loop stops at the first archive that
    // is wrongly accepted.
    ASSERT_TRUE(failure.has_value()) << name;
  }
}

TEST(PackageUnpack, KeepsModesButNeverSetIdBits) {
  testing::TempDir dir;
  const std::string dest = dir.path("dest");
  fs::create_directories(dest);
  ASSERT_EQ(unpackPackage(makePackage({{"tolven/", EntryType::Directory, "", 0755},
                                       {"tolven/run", EntryType::File, "x", 06777},
                                       {"tolven/data", EntryType::File, "y", 0644},
                                       {"tolven/link", EntryType::Symlink, "data"}}),
                          dest),
            std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat((dest + "/tolven/run").c_str(), &st), 0);
  // Worked example: 06777 must come out as 0755, so set-user-ID and set-group-ID go and group and
  // other lose write too, while the execute bits stay.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The link is kept as a link: reading through it gives the data file's "y".
  EXPECT_EQ(readFile(dest + "/tolven/link"), "y");
}

TEST(Install, SwapsTheNewProgramIn) {
  testing::TempDir dir;
  const std::string install = installCopy(dir, release("1.0.0"));
  EXPECT_EQ(run(install + "/tolven"), "1.0.0\n");
  // The third argument is the version the package must hold; a mismatch is refused, as the next
  // test shows.
  ASSERT_EQ(installPackage(makePackage(release("1.1.0")), install, "1.1.0"), std::nullopt);
  EXPECT_EQ(run(install + "/tolven"), "1.1.0\n");
  EXPECT_EQ(installedVersion(install), "1.1.0");
  // Nothing is left beside the program.
  std::size_t beside = 0;
  // Only the install folder may remain: no staging copy and no old program beside it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u);
}

TEST(Install, RefusesAndLeavesTheInstalledProgramUnchanged) {
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  };
  auto noProgram = release("1.1.0");
  // Index 1 of release() is tolven/tolven, so this package has a marker but no program.
  noProgram.erase(noProgram.begin() + 1);
  const std::vector<Case> cases{
      {"other version inside", makePackage(release("1.2.0")), "holds version 1.2.0, not 1.1.0"},
      {"no program", makePackage(noProgram), "holds no program"},
      {"hostile", makePackage({{"tolven/", EntryType::Directory, ""}, {"tolven/x", EntryType::Symlink, "/etc"}}),
       "link leading outside"},
      {"truncated", makePackage(release("1.1.0", 300000)).substr(0, 5000), "damaged"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // Each case gets a fresh 1.0.0 copy, so a refusal is checked against an untouched program.
    const std::string install = installCopy(dir, release("1.0.0"));
    const auto failure = installPackage(c.package, install, "1.1.0");
    ASSERT_TRUE(failure) << c.name;
    EXPECT_NE(failure->find(c.error), std::string::npos) << c.name << ": " << *failure;
    EXPECT_EQ(run(install + "/tolven"), "1.0.0\n") << c.name;
    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
    EXPECT_EQ(beside, 1u) << c.name;
  }
}

TEST(Install, NeverReplacesAFolderThatIsNotAnInstalledCopy) {
  testing::TempDir dir;
  dir.write("build/tolven", "#!/bin/sh\necho dev\n");
  // The folder holds a program but was never unpacked from a package as installCopy's are, so
  // installPackage must refuse to replace it.
  const auto failure = installPackage(makePackage(release("1.1.0")), dir.path("build"), "1.1.0");
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("not installed from a release package"), std::string::npos);
  EXPECT_EQ(readFile(dir.path("build/tolven")), "#!/bin/sh\necho dev\n");
}

// Kills installs at many points: the program path always holds one whole program, old or
// new, and the next install cleans up what an interrupted one left.
TEST(Install, AnInterruptedInstallLeavesAWholeProgram) {
  testing::TempDir dir;
  // 4 MiB of noise (4 << 20 bytes) makes each install slow enough for the kill to land partway
  // through it.
  const std::string install = installCopy(dir, release("1.0.0", 4 << 20));
  const std::string packages[] = {makePackage(release("1.0.0", 4 << 20)), makePackage(release("1.1.0", 4 << 20))};
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(7);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 40; ++round) {
    // Alternate the two versions so every round has a swap to interrupt.
    const bool toNew = installedVersion(install) == "1.0.0";
    const std::string& bytes = packages[toNew ? 1 : 0];
    const pid_t child = ::fork();
    if (child == 0) {
      // The child ignores the result: only the state left on disk after the kill is judged.
      installPackage(bytes, install, toNew ? "1.1.0" : "1.0.0");
      ::_exit(0);
    }
    // Waits 0 to 59999 microseconds before killing, so rounds stop the install at different steps.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string out = run(install + "/tolven");
    const auto version = installedVersion(install);
    ASSERT_TRUE(out == "1.0.0\n" || out == "1.1.0\n") << "round " << round << ": " << out;
    // The version on record must be the one the program prints, so the marker and program never
    // come from different releases.
    ASSERT_EQ(out, *version + "\n") << "round " << round;
    // The large file must be whole, not a partly written copy.
    ASSERT_EQ(fs::file_size(install + "/share/big.bin"), std::uintmax_t{4 << 20}) << "round " << round;
    (out == "1.0.0\n" ? sawOld : sawNew) += 1;
  }
  // Killed rounds may leave staging folders; removeLeftovers must clear them all so only the
  // install remains.
  removeLeftovers(install);
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u);
  EXPECT_GT(sawOld + sawNew, 0);
}

// A release of many files whose program and marker come last, the way a partial unpack
// would still look installable.
std::vector<Item> manyFiles(const std::string& version) {
  // Sixty 32 KiB files (1966080 bytes) come before the program and marker, so an unpack stopped
  // early already has many files but no program.
  std::vector<Item> items{{"tolven/", EntryType::Directory, "", 0755}, {"tolven/lib/", EntryType::Directory, "", 0755}};
  for (int i = 0; i < 60; ++i) {
    items.push_back({"tolven/lib/part-" + std::to_string(i), EntryType::File, noise(32 << 10, version + std::to_string(i))});
  }
  items.push_back({"tolven/tolven", EntryType::File, "#!/bin/sh\necho " + version + "\n", 0755});
  items.push_back({"tolven/release.json", EntryType::File, R"({"name":"Tolven","version":")" + version + R"("})"});
  return items;
}

// Counts direct entries only, not the contents of subfolders.
std::size_t entriesIn(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Two Tolven processes with different data folders may update one install at once: each
// must either install a whole program or say it did not, never report success for a copy
// the other one tore apart.
TEST(Install, TwoUpdatersOnOneFolderLeaveAWholeProgram) {
  testing::TempDir dir;
  const std::string install = installCopy(dir, manyFiles("1.0.0"));
  const std::string packages[] = {makePackage(manyFiles("1.0.0")), makePackage(manyFiles("1.1.0"))};
  for (int round = 0; round < 16; ++round) {
    // Even rounds install 1.1.0 and odd rounds 1.0.0, and both children get the same package.
    const bool toNew = round % 2 == 0;
    const std::string version = toNew ? "1.1.0" : "1.0.0";
    pid_t children[2];
    for (auto& child : children) {
      child = ::fork();
      // A child exits 1 when installPackage returns an error, so its exit status reports success
      // or refusal.
      if (child == 0) ::_exit(installPackage(packages[toNew ? 1 : 0], install, version) ? 1 : 0);
    }
    int succeeded = 0;
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
    }
    // The second waits for the first and installs after it.
    ASSERT_EQ(succeeded, 2) << "round " << round;
    ASSERT_EQ(run(install + "/tolven"), version + "\n") << "round " << round;
    // Exactly 60 parts of full size prove no part was lost or left half written by the other
    // updater.
    ASSERT_EQ(entriesIn(install + "/lib"), 60u) << "round " << round;
    for (int i = 0; i < 60; ++i) {
      ASSERT_EQ(fs::file_size(install + "/lib/part-" + std::to_string(i)), std::uintmax_t{32 << 10})
          << "round " << round << ", part " << i;
    }
    ASSERT_EQ(entriesIn(dir.path()), 1u) << "round " << round << ": something was left beside the program";
  }
}

TEST(Install, LeavesAnotherUpdatersStagingFolderAloneAndGivesUpCleanly) {
  testing::TempDir dir;
  const std::string install = installCopy(dir, release("1.0.0"));
  // A folder named as a staging folder beside the install, as another updater would make.
  const std::string staging = dir.path(".tolven-update-Ab12Cd");
  std::optional<InstallLock> held;
  // A zero timeout either takes the lock at once or fails; nullopt means it was taken and held now
  // owns it.
  ASSERT_EQ(InstallLock::acquire(install, std::chrono::milliseconds(0), held), std::nullopt);
  fs::create_directories(staging + "/tolven");

  // A Tolven starting meanwhile does not clear what the holder is unpacking.
  removeLeftovers(install);
  EXPECT_TRUE(fs::exists(staging + "/tolven"));
  // An updater that cannot wait long enough says so and changes nothing.
  const auto failure = installPackage(makePackage(release("1.1.0")), install, "1.1.0", std::chrono::milliseconds(200));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("Another Tolven is installing an update"), std::string::npos) << *failure;
  EXPECT_EQ(run(install + "/tolven"), "1.0.0\n");
  EXPECT_TRUE(fs::exists(staging + "/tolven"));

  // Once the holder is gone (here it ended without cleaning up) the folder is a leftover.
  held.reset();
  removeLeftovers(install);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(Install, WaitsForAnotherUpdaterToFinish) {
  testing::TempDir dir;
  const std::string install = installCopy(dir, release("1.0.0"));
  int ready[2];
  // The pipe makes the parent start installing only after the child has taken the lock.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    std::optional<InstallLock> lock;
    // acquire returns an error message on failure, and then the child exits with status 1.
    if (InstallLock::acquire(install, std::chrono::milliseconds(0), lock)) ::_exit(1);
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::_exit(0);  // ends without letting go: the lock goes with the process
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(installPackage(makePackage(release("1.1.0")), install, "1.1.0"), std::nullopt);
  // The child holds the lock for 400 ms after signalling, so an install that really waited needs
  // at least about 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(run(install + "/tolven"), "1.1.0\n");
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Exit status 0 shows the child did take the lock and signal before ending.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(DesktopEntry, PointsAtTheProgramWhateverItsPath) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/home/a/.local/opt/tolven/tolven", "Exec=\"/home/a/.local/opt/tolven/tolven\"\n"},
      {"/home/a/My Apps/tolven/tolven", "Exec=\"/home/a/My Apps/tolven/tolven\"\n"},
      {"/home/a/100%/t\"o$`l/tolven", "Exec=\"/home/a/100%%/t\\\\\"o\\\\$\\\\`l/tolven\"\n"},
      {"/home/a/back\\slash/tolven", "Exec=\"/home/a/back\\\\\\\\slash/tolven\"\n"},
  };
  for (const auto& c : cases) {
    // The icon line is expected to name the entry's first field, here "app.tolven.desktop".
    const std::string text = desktopEntryText({"app.tolven.desktop", "Tolven", "c", c.path, "1.0.0"});
    EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=app.tolven.desktop\n"), std::string::npos);
  }
  const std::string text = desktopEntryText({"id", "Tolven", "c", "/a\nExec=/bin/evil", "1"});
  // A newline in the path must not start a second Exec line in the entry.
  EXPECT_EQ(text.find("\nExec=/bin/evil"), std::string::npos);
}

}  // namespace
}  // namespace tolven::update
