#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/live_commands.h"

namespace tolven::linux_host {

// The live channel's WebSockets, over GIO on the main loop: one connection per id, its
// frames read through LiveFrameReader, what they carry handed to the page as "live" events.
class LiveChannels final : public LiveService {
 public:
  using Emit = std::function<void(const std::string& target, const nlohmann::ordered_json& payload)>;

  explicit LiveChannels(Emit emit) : emit_(std::move(emit)) {}

  std::uint64_t open(const LiveAddress& address, const std::string& caller) override;
  void close(std::uint64_t id) override;

  struct Channel;

 private:
  friend struct Channel;
  Emit emit_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
};

}  // namespace tolven::linux_host
