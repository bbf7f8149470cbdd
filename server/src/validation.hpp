#pragma once
// Turns untrusted JSON bodies into records. Every field is checked; the first
// bad one is reported by its path (such as "pings[3].x") and nothing is kept.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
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

// A request body as nlohmann's document; nullopt when it is not JSON or nests
// deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parseJson(std::string_view body);
Validated<PingBatch> parsePingBatch(const nlohmann::json& body);
// The same from the body's text, read without building a whole nlohmann
// document when it can be; nullopt when the body is not JSON or nests
// deeper than kMaxJsonDepth.
std::optional<Validated<PingBatch>> parsePingBatchText(std::string_view body);
Validated<FriendChange> parseFriendChange(const nlohmann::json& body);
Validated<Feedback> parseFeedback(const nlohmann::json& body);

bool isInstallId(const std::string& s);
// One of the known game servers (see setGameServers), spelled exactly so.
bool isServerId(const std::string& s);
// Digits without a leading zero, at most as long as the field limit allows.
bool isDecimalId(const std::string& s);

// The game servers records may name; the default is the catalogue's list.
std::vector<std::string> defaultGameServers();
void setGameServers(std::vector<std::string> servers);

// Deepest nesting of arrays and objects a request body may have. Bodies are
// checked before parsing: a parser spends seconds and hundreds of megabytes
// on a body of millions of "[" before it can refuse it.
constexpr std::size_t kMaxJsonDepth = 8;
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth);

}  // namespace presence
