#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update_manifest.h"

// What the update channel remembers between the page's commands: the release the last
// check found, whether an install runs, and restarts asked for while it does. Plain
// state for the main thread; the platform's service does the work and reports back.
namespace tolven::update {

class UpdateSession {
 public:
  // A later check that finds nothing leaves the release found before in place.
  void found(Release release) { pending_ = std::move(release); }

  // The release to install, or why there is none to start now.
  Parsed<Release> beginInstall(const std::string& version);

  // A restart runs at once unless an install runs; then it waits for the install's end
  // and runs only when it succeeded, since a restart in between starts whichever copy
  // happens to be in place. `refuse` hears why it did not run.
  void restart(std::function<void()> run, std::function<void(const std::string&)> refuse);

  // The install ended (with the error text when it failed): the restarts that waited go.
  void endInstall(const std::optional<std::string>& failure);

  bool installing() const { return installing_; }

 private:
  struct Waiting {
    std::function<void()> run;
    std::function<void(const std::string&)> refuse;
  };
  std::optional<Release> pending_;
  bool installing_ = false;
  std::vector<Waiting> waiting_;
};

}  // namespace tolven::update
