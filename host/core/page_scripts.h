#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tolven {

// What every page of ours finds in window.__TOLVEN__ before its own scripts run.
struct PageInfo {
  std::string label;
  std::string name;
  std::string version;
  std::string identifier;
  std::string home;
  std::string documents;
  std::string localData;
  std::string steamCompatData = {};  // STEAM_COMPAT_DATA_PATH when Steam started us: the game's Proton prefix
  bool automation = false;  // driven by WebDriver: the page exposes its host bridge for tests
  bool noTray = false;      // the desktop showed no tray at start: closing a window leaves no icon to reopen it
};

// The script that installs `info` as window.__TOLVEN__.
std::string injectedScript(const PageInfo& info);

// The script that hands one host event to the page's dispatcher, if the page installed one.
// Text that is not valid UTF-8 is replaced rather than refused, so an event always arrives.
std::string dispatchScript(const std::string& event, const nlohmann::ordered_json& payload);

}  // namespace tolven
