/*
 * Validates request bodies into model records, and works the same over nlohmann's document and the
 * lighter JsonView through templated helpers. Each helper checks one field and throws a Reject
 * with the field's path and reason at the first failure. guarded turns that exception, and the
 * malformed-value exceptions of either document type, into the InvalidField side of a Validated
 * result. The entry points that take text first bound the nesting depth with a character scan and
 * only then parse. The accepted game servers form one process-wide list, guarded by a mutex and
 * replaced whole through setGameServers.
 */
#include "src/validation.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "src/field_limits.hpp"
#include "src/json_view.hpp"

namespace presence {
namespace {

using nlohmann::json;

// It is thrown rather than returned, so the first bad field ends the whole parse without each
// helper checking what its callee gave back.
struct Reject {
  InvalidField invalid;
};

[[noreturn]] void reject(const std::string& field, const std::string& reason) {
  throw Reject{{field, reason}};
}

const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}
const JsonValue* member(const JsonValue& obj, const char* name) { return obj.find(name); }

// Bytes below 0x20 and DEL count as control characters; UTF-8 bytes of 0x80 and above pass, so
// non-ASCII names are kept.
bool hasControlChars(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Checks run in this order: present and a string, non-empty unless allowEmpty, at most maxLen
// bytes, no control characters. path is the field's prefix, such as "pings[3].", so an error reads
// "pings[3].characterName".
template <typename J>
std::string text(const J& obj, const char* name, const std::string& path, std::size_t maxLen,
                 bool allowEmpty = false) {
  auto v = member(obj, name);
  if (!v || !v->is_string()) reject(path + name, "must be a string");
  auto s = v->template get<std::string>();
  if (!allowEmpty && s.empty()) reject(path + name, "must not be empty");
  if (s.size() > maxLen) reject(path + name, "too long");
  if (hasControlChars(s)) reject(path + name, "must not contain control characters");
  return s;
}

template <typename J>
std::optional<std::string> optText(const J& obj, const char* name, const std::string& path,
                                   std::size_t maxLen) {
  // Absent and null both give nullopt, while a present empty string is kept as "" because text is
  // called with allowEmpty set.
  auto v = member(obj, name);
  if (!v || v->is_null()) return std::nullopt;
  return text(obj, name, path, maxLen, true);
}

// Log lines may carry tabs; only their length and type matter here.
template <typename J>
std::optional<std::string> rawLine(const J& obj, const std::string& path) {
  auto v = member(obj, "raw");
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) reject(path + "raw", "must be a string or null");
  auto s = v->template get<std::string>();
  if (s.size() > limits::kRaw) reject(path + "raw", "too long");
  // Tabs pass here, unlike in text; only CR and LF are refused.
  if (s.find('\n') != std::string::npos || s.find('\r') != std::string::npos)
    reject(path + "raw", "must be a single line");
  return s;
}

template <typename J>
std::optional<double> optNumber(const J& obj, const char* name, const std::string& path) {
  // Integers and floats alike are read as double; number differs only in refusing an absent or
  // null value.
  auto v = member(obj, name);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) reject(path + name, "must be a number or null");
  double d = v->template get<double>();
  if (!std::isfinite(d)) reject(path + name, "must be finite");
  return d;
}

template <typename J>
double number(const J& obj, const char* name, const std::string& path) {
  auto v = optNumber(obj, name, path);
  if (!v) reject(path + name, "must be a number");
  return *v;
}

template <typename J>
std::string server(const J& obj, const std::string& path) {
  auto s = text(obj, "server", path, limits::kServer);
  if (!isServerId(s)) reject(path + "server", "must be a known game server id");
  return s;
}

template <typename J>
std::string decimalId(const J& obj, const char* name, const std::string& path) {
  auto s = text(obj, name, path, limits::kCharacterId);
  if (!isDecimalId(s)) reject(path + name, "must be a decimal id");
  return s;
}

template <typename J>
std::optional<std::string> optDecimalId(const J& obj, const char* name, const std::string& path) {
  auto v = member(obj, name);
  if (!v || v->is_null()) return std::nullopt;
  return decimalId(obj, name, path);
}

template <typename J>
std::string installId(const J& body) {
  // isInstallId accepts hex in either case, and lowering afterwards makes the upper- and
  // lower-case spellings of one UUID the same installation.
  auto v = member(body, "installId");
  if (!v || !v->is_string() || !isInstallId(v->template get<std::string>()))
    reject("installId", "must be a UUID");
  auto s = v->template get<std::string>();
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

template <typename J>
bool flag(const J& obj, const char* name, const std::string& path, bool fallback) {
  // An absent flag takes the fallback, but an explicit null is refused as not a boolean.
  auto v = member(obj, name);
  if (!v) return fallback;
  if (!v->is_boolean()) reject(path + name, "must be a boolean");
  return v->template get<bool>();
}

template <typename J>
const J& array(const J& obj, const char* name, std::size_t maxItems) {
  // The error names the bare field with no path prefix, so this fits top-level fields of the body
  // only.
  auto v = member(obj, name);
  if (!v || !v->is_array()) reject(name, "must be a list");
  if (v->size() > maxItems) reject(name, "too many entries");
  return *v;
}

template <typename J>
void requireObject(const J& v, const std::string& field) {
  if (!v.is_object()) reject(field.empty() ? "body" : field, "must be an object");
}

// Log times are stored as integers: keep them where that conversion is exact.
bool isEpochMs(double t) { return t >= 0 && t <= 4'102'444'800'000.0; }  // up to 2100

template <typename J>
Ping parsePing(const J& v, const std::string& path) {
  // This strips the trailing dot of the prefix, so "pings[3]." reports its error as "pings[3]".
  requireObject(v, path.substr(0, path.size() - 1));
  Ping p;
  p.kind = text(v, "kind", path, limits::kKind);
  static const char* kinds[] = {"login", "area", "move", "status", "heartbeat", "history"};
  if (std::find(std::begin(kinds), std::end(kinds), p.kind) == std::end(kinds))
    reject(path + "kind", "unknown kind");
  p.server = server(v, path);
  p.characterId = decimalId(v, "characterId", path);
  p.characterName = text(v, "characterName", path, limits::kCharacterName);
  p.cls = optText(v, "class", path, limits::kClass);
  p.discipline = optText(v, "discipline", path, limits::kDiscipline);
  p.areaId = optDecimalId(v, "areaId", path);
  p.areaName = optText(v, "areaName", path, limits::kAreaName);
  p.areaMode = optText(v, "areaMode", path, limits::kAreaMode);
  p.x = optNumber(v, "x", path);
  p.y = optNumber(v, "y", path);
  p.h = optNumber(v, "h", path);
  p.heading = optNumber(v, "heading", path);
  p.hp = optNumber(v, "hp", path);
  p.hpMax = optNumber(v, "hpMax", path);
  p.status = optText(v, "status", path, limits::kStatus);
  if (p.status && *p.status != "ic" && *p.status != "ooc" && *p.status != "invisible")
    reject(path + "status", "must be \"ic\", \"ooc\" or \"invisible\"");
  // Every kind except history must carry a status.
  if (!p.status && p.kind != "history") reject(path + "status", "required for this kind");
  p.lfrp = flag(v, "lfrp", path, false);
  if (auto inst = member(v, "instance"); inst && !inst->is_null()) {
    // The range is checked on the 64-bit value before get<int>, so a huge integer is refused
    // rather than narrowed.
    if (!inst->is_number_integer() || inst->template get<std::int64_t>() < 1 || inst->template get<std::int64_t>() > 6)
      reject(path + "instance", "must be an integer from 1 to 6 or null");
    p.instance = inst->template get<int>();
  }
  p.logTs = optNumber(v, "logTs", path);
  if (p.logTs && !isEpochMs(*p.logTs)) reject(path + "logTs", "out of range");
  p.raw = rawLine(v, path);
  return p;
}

template <typename J>
Sighting parseSighting(const J& v, const std::string& path) {
  requireObject(v, path.substr(0, path.size() - 1));
  Sighting s;
  s.server = server(v, path);
  s.seenBy = decimalId(v, "seenBy", path);
  s.characterId = decimalId(v, "characterId", path);
  s.characterName = text(v, "characterName", path, limits::kCharacterName);
  s.areaId = optDecimalId(v, "areaId", path);
  // Unlike a ping, a sighting must carry a full position and a log time.
  s.x = number(v, "x", path);
  s.y = number(v, "y", path);
  s.h = number(v, "h", path);
  s.logTs = number(v, "logTs", path);
  if (!isEpochMs(s.logTs)) reject(path + "logTs", "out of range");
  s.raw = rawLine(v, path);
  return s;
}

// Returning the record from f converts it into the variant's record side, and each catch yields
// the InvalidField side.
template <typename T, typename F>
Validated<T> guarded(F&& f) {
  try {
    return f();
  } catch (const Reject& r) {
    return r.invalid;
  } catch (const json::exception&) {
    // Integer overflow in get<int>() and similar type surprises.
    return InvalidField{"body", "malformed value"};
  } catch (const std::logic_error&) {
    // The same from a JsonValue.
    return InvalidField{"body", "malformed value"};
  }
}

}  // namespace

bool isInstallId(const std::string& s) {
  // The string must be exactly 36 characters, with dashes at indices 8, 13, 18 and 23 and hex
  // digits of either case everywhere else.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

namespace {

std::mutex serversMutex;
// The list is set from defaultGameServers on the first call; every read and every replacement
// happens under serversMutex.
std::vector<std::string>& knownServers() {
  static std::vector<std::string> servers = defaultGameServers();
  return servers;
}

}  // namespace

std::vector<std::string> defaultGameServers() {
  return {"he3000", "he3001", "he4000", "he4001", "he4002", "he4003", "he8000"};
}

void setGameServers(std::vector<std::string> servers) {
  std::lock_guard lock(serversMutex);
  // This replaces the whole list, so an id missing from the new list is refused by every later
  // isServerId call.
  knownServers() = std::move(servers);
}

// Exactly as the game writes them: "he04000" would otherwise be a second
// registry entry for the same people.
bool isServerId(const std::string& s) {
  std::lock_guard lock(serversMutex);
  const auto& list = knownServers();
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Canonical decimal: "02001" would name the same character as "2001".
bool isDecimalId(const std::string& s) {
  // "0" passes, while "02001", "" and anything longer than limits::kCharacterId fail.
  return !s.empty() && s.size() <= limits::kCharacterId && (s[0] != '0' || s.size() == 1) &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only brackets outside string literals are counted. Escapes are tracked, so the escaped quote
// inside "a\"[" does not end the string and its bracket is not counted. For example, [{"k":"[["}]
// reaches depth 2. A closing bracket at depth 0 is ignored, and text that is not JSON can pass
// here; the parser refuses it later.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The scan returns at the first bracket past the limit, without reading the rest of the
      // text.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

template <typename J>
Validated<PingBatch> readPingBatch(const J& body) {
  return guarded<PingBatch>([&] {
    requireObject(body, "");
    PingBatch b;
    b.installId = installId(body);
    b.appVersion = text(body, "appVersion", "", limits::kAppVersion);
    b.historical = flag(body, "historical", "", false);
    // Both lists must be present, even when empty, and their lengths are checked before any
    // element is parsed.
    const auto& pings = array(body, "pings", kMaxPingsPerBatch);
    const auto& sightings = array(body, "sightings", kMaxSightingsPerBatch);
    b.pings.reserve(pings.size());
    for (std::size_t i = 0; i < pings.size(); ++i)
      b.pings.push_back(parsePing(pings[i], "pings[" + std::to_string(i) + "]."));
    b.sightings.reserve(sightings.size());
    for (std::size_t i = 0; i < sightings.size(); ++i)
      b.sightings.push_back(parseSighting(sightings[i], "sightings[" + std::to_string(i) + "]."));
    return b;
  });
}

}  // namespace

Validated<PingBatch> parsePingBatch(const json& body) { return readPingBatch(body); }

namespace {

// nlohmann's document for a body whose depth has been checked.
std::optional<json> parseCheckedJson(std::string_view body) {
  // The false argument makes a syntax error give a discarded value instead of throwing.
  auto j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

std::optional<json> parseJson(std::string_view body) {
  if (!jsonDepthWithin(body, kMaxJsonDepth)) return std::nullopt;
  return parseCheckedJson(body);
}

std::optional<Validated<PingBatch>> parsePingBatchText(std::string_view body) {
  if (!jsonDepthWithin(body, kMaxJsonDepth)) return std::nullopt;
  // When the lighter view cannot read the body, nlohmann's parser gets a second try; the answer is
  // nullopt only when both fail.
  if (auto doc = JsonView::parse(body)) return readPingBatch(doc->root());
  auto j = parseCheckedJson(body);
  if (!j) return std::nullopt;
  return readPingBatch(*j);
}

Validated<FriendChange> parseFriendChange(const json& body) {
  return guarded<FriendChange>([&] {
    requireObject(body, "");
    FriendChange f;
    f.installId = installId(body);
    f.server = server(body, "");
    f.characterId = decimalId(body, "characterId", "");
    f.action = text(body, "action", "", limits::kFriendAction);
    if (f.action != "add" && f.action != "remove") reject("action", "must be \"add\" or \"remove\"");
    return f;
  });
}

Validated<Feedback> parseFeedback(const json& body) {
  return guarded<Feedback>([&] {
    requireObject(body, "");
    Feedback f;
    f.installId = installId(body);
    f.appVersion = text(body, "appVersion", "", limits::kAppVersion);
    f.kind = text(body, "kind", "", limits::kFeedbackKind);
    const auto& reasons = array(body, "reasons", 16);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
      // Up to 16 reasons are allowed, and each must be a non-empty string of at most
      // limits::kFeedbackReason bytes.
      if (!reasons[i].is_string() || reasons[i].get<std::string>().size() > limits::kFeedbackReason ||
          reasons[i].get<std::string>().empty())
        reject("reasons[" + std::to_string(i) + "]", "must be a short text");
      f.reasons.push_back(reasons[i].get<std::string>());
    }
    if (auto r = member(body, "rating"); r && !r->is_null()) {
      // As with a ping's instance, the range is checked on the 64-bit value before it is narrowed
      // to int.
      if (!r->is_number_integer() || r->get<std::int64_t>() < 1 || r->get<std::int64_t>() > 5)
        reject("rating", "must be an integer from 1 to 5 or null");
      f.rating = r->get<int>();
    }
    if (auto c = member(body, "comment"); c && !c->is_null()) {
      if (!c->is_string()) reject("comment", "must be a string or null");
      if (c->get<std::string>().size() > limits::kFeedbackComment) reject("comment", "too long");
      f.comment = c->get<std::string>();
    }
    return f;
  });
}

}  // namespace presence
