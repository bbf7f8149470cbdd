/*
 * A test double for HostServices. Each override either answers with a fixed value or appends a
 * record of the request to a public vector that tests inspect afterwards. Emitted events, window
 * requests, folder picks and the remaining calls each go to their own vector. A folder pick stays
 * pending until the test invokes pendingPick itself.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/host_services.h"

namespace tolven::testing {

// Records what the bridge asks of the platform layer and answers like a host with two
// windows, "main" and "overlay".
class RecordingHost : public HostServices {
 public:
  using json = nlohmann::ordered_json;

  bool launchedMinimized() const override { return true; }
  bool gameRunning() override { return false; }
  bool hasWindow(const std::string& label) const override { return label == "main" || label == "overlay"; }
  // A missing target is stored as JSON null, so broadcast and targeted emits can be told apart.
  void emit(const std::string& event, const std::optional<std::string>& target, const json& payload) override {
    emitted.push_back({{"event", event}, {"target", target ? json(*target) : json()}, {"payload", payload}});
  }
  CommandResult window(const WindowRequest& request) override {
    requests.push_back(request);
    // IsVisible answers true; every other window operation answers null.
    return CommandResult::json(request.op == WindowOp::IsVisible ? json(true) : json());
  }
  void pickFolder(const FolderPick& pick, std::function<void(CommandResult)> done) override {
    picks.push_back(pick);
    // Keeps only the latest callback, so a second pick before the test answers replaces the first.
    pendingPick = std::move(done);
  }
  CommandResult launchAtLogin(LaunchAtLoginOp op) override {
    // Indexed by the enum's value, which assumes Query, Enable and Disable are 0, 1 and 2 in that
    // order.
    static constexpr const char* kNames[] = {"query", "enable", "disable"};
    calls.push_back(std::string("launchAtLogin ") + kNames[static_cast<int>(op)]);
    // Query reports not enabled; Enable and Disable succeed with null.
    return op == LaunchAtLoginOp::Query ? CommandResult::json(false) : CommandResult::json(nullptr);
  }
  CommandResult registerShortcut(const std::string& accelerator, const std::string& owner) override {
    calls.push_back("register " + accelerator + " for " + owner);
    return CommandResult::json(nullptr);
  }
  CommandResult unregisterShortcut(const std::string& accelerator) override {
    calls.push_back("unregister " + accelerator);
    return CommandResult::json(nullptr);
  }
  CommandResult unregisterAllShortcuts() override {
    calls.push_back("unregister all");
    return CommandResult::json(nullptr);
  }
  void quit() override { calls.push_back("quit"); }

  std::vector<json> emitted;
  std::vector<WindowRequest> requests;
  std::vector<FolderPick> picks;
  // Launch-at-login, shortcut and quit calls as readable strings, in the order they were made.
  std::vector<std::string> calls;
  std::function<void(CommandResult)> pendingPick;
};

}  // namespace tolven::testing
