#pragma once
// Turns untrusted JSON bodies into records. Every field is checked; the first
// bad one is reported by its path (such as "pings[3].x") and nothing is kept.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "src/model.hpp"

namespace presence {

struct InvalidField {
  std::string field;
  std::string reason;
};

template <typename T>
using Validated = std::variant<T, InvalidField>;

// Bounds of one request: a full history batch must fit.
constexpr std::size_t kMaxPingsPerBatch = 2000;
constexpr std::size_t kMaxSightingsPerBatch = 5000;

Validated<PingBatch> parsePingBatch(const nlohmann::json& body);
Validated<FriendChange> parseFriendChange(const nlohmann::json& body);
Validated<Feedback> parseFeedback(const nlohmann::json& body);

bool isInstallId(const std::string& s);
bool isServerId(const std::string& s);
bool isDecimalId(const std::string& s);

}  // namespace presence
