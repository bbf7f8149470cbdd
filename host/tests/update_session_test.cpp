#include "core/update_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolven::update {
namespace {

Release release(const std::string& version) { return {version, std::nullopt, std::nullopt, "https://x/p.tar.gz", "sig"}; }

// What happened to the restarts asked for, in order.
struct Restarts {
  std::vector<std::string> log;
  void ask(UpdateSession& session, const std::string& name) {
    session.restart([this, name] { log.push_back(name + " ran"); },
                    [this, name](const std::string& why) { log.push_back(name + " refused: " + why); });
  }
};

TEST(UpdateSession, InstallsOnlyTheReleaseFoundAndOneAtATime) {
  UpdateSession session;
  EXPECT_EQ(session.beginInstall("1.1.0").error, "no update to version 1.1.0 has been found; check for updates first");
  session.found(release("1.1.0"));
  EXPECT_EQ(session.beginInstall("1.2.0").error, "no update to version 1.2.0 has been found; check for updates first");
  const auto first = session.beginInstall("1.1.0");
  ASSERT_TRUE(first.value);
  EXPECT_EQ(first.value->url, "https://x/p.tar.gz");
  EXPECT_EQ(session.beginInstall("1.1.0").error, "an update is already being installed");
  session.endInstall("Download failed: timeout");
  EXPECT_TRUE(session.beginInstall("1.1.0").value) << "a failed install can be tried again";
}

TEST(UpdateSession, ARestartWaitsForTheRunningInstall) {
  // Without an install running a restart goes at once.
  {
    UpdateSession session;
    Restarts restarts;
    restarts.ask(session, "idle");
    EXPECT_EQ(restarts.log, std::vector<std::string>{"idle ran"});
  }
  // While one runs it waits, and goes once the new copy is in place.
  {
    UpdateSession session;
    Restarts restarts;
    session.found(release("1.1.0"));
    ASSERT_TRUE(session.beginInstall("1.1.0").value);
    restarts.ask(session, "early");
    restarts.ask(session, "twice");
    EXPECT_TRUE(restarts.log.empty()) << "a restart during the install would start the old copy";
    session.endInstall(std::nullopt);
    EXPECT_EQ(restarts.log, (std::vector<std::string>{"early ran", "twice ran"}));
  }
  // An install that fails leaves the old copy: the waiting restart is refused with why.
  {
    UpdateSession session;
    Restarts restarts;
    session.found(release("1.1.0"));
    ASSERT_TRUE(session.beginInstall("1.1.0").value);
    restarts.ask(session, "early");
    session.endInstall("The signature verification failed");
    EXPECT_EQ(restarts.log, std::vector<std::string>{
                                "early refused: The update could not be installed, so Tolven was not restarted: "
                                "The signature verification failed"});
    EXPECT_FALSE(session.installing());
  }
}

}  // namespace
}  // namespace tolven::update
