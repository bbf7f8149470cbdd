/*
 * Keeps installs and restarts in order around one flag: beginInstall hands out the pending release
 * once until endInstall clears the flag, and restarts asked for meanwhile are queued, then run or
 * refused by endInstall according to the outcome.
 */
#include "update_session.h"

namespace tolven::update {

Parsed<Release> UpdateSession::beginInstall(const std::string& version) {
  if (!pending_ || pending_->version != version) {
    return {std::nullopt, "no update to version " + version + " has been found; check for updates first"};
  }
  if (installing_) return {std::nullopt, "an update is already being installed"};
  installing_ = true;
  return {*pending_, {}};
}

void UpdateSession::restart(std::function<void()> run, std::function<void(const std::string&)> refuse) {
  if (!installing_) return run();
  waiting_.push_back({std::move(run), std::move(refuse)});
}

void UpdateSession::endInstall(const std::optional<std::string>& failure) {
  installing_ = false;
  // With the queue moved out first, a callback that calls restart runs at once instead of joining
  // the list being walked; clear makes the moved-from vector surely empty.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) {
    if (failure) {
      w.refuse("The update could not be installed, so Tolven was not restarted: " + *failure);
    } else {
      w.run();
    }
  }
}

}  // namespace tolven::update
