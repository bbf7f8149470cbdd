#include "src/api.hpp"

#include <algorithm>
#include <charconv>

#include "src/log.hpp"
#include "src/validation.hpp"

namespace presence {
namespace {

using nlohmann::json;

HttpResponse ok(const json& body) { return {200, body.dump(), {}}; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Query = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> param(const Query& q, const std::string& name) {
  for (const auto& [k, v] : q)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<int> daysParam(const Query& q, int fallback) {
  auto v = param(q, "days");
  if (!v) return fallback;
  int days = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), days);
  if (ec != std::errc() || end != v->data() + v->size() || days < 1 || days > 3650)
    return std::nullopt;
  return days;
}

std::optional<json> parseJson(const std::string& body) {
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

template <typename T>
const InvalidField* invalid(const Validated<T>& v) {
  return std::get_if<InvalidField>(&v);
}

HttpResponse badField(const InvalidField& f) {
  return Api::error(400, "invalid request: " + f.field + " " + f.reason, f.field);
}

}  // namespace

std::pair<std::string, Query> splitTarget(const std::string& target) {
  auto q = target.find('?');
  if (q == std::string::npos) return {target, {}};
  Query query;
  std::string rest = target.substr(q + 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto amp = rest.find('&', start);
    auto part = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string::npos)
        query.emplace_back(percentDecode(part), "");
      else
        query.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {target.substr(0, q), query};
}

Api::Api(PresenceService& service, ApiOptions options)
    : service_(service), options_(std::move(options)),
      limiter_(options_.rateBurst, options_.rateWindowMs) {}

HttpResponse Api::error(int status, const std::string& message, const std::string& field) {
  json body = {{"error", message}};
  if (!field.empty()) body["field"] = field;
  return {status, body.dump(), {}};
}

std::vector<std::pair<std::string, std::string>> Api::corsHeaders(const std::string& origin) const {
  if (origin.empty() ||
      std::find(options_.allowedOrigins.begin(), options_.allowedOrigins.end(), origin) ==
          options_.allowedOrigins.end())
    return {};
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
          {"Access-Control-Allow-Headers", "content-type, x-install-id"},
          {"Access-Control-Max-Age", "600"},
          {"Vary", "Origin"}};
}

HttpResponse Api::handle(const HttpRequest& request) {
  HttpResponse res;
  try {
    res = route(request);
  } catch (const std::exception& e) {
    log::error("request_failed", {{"method", request.method}, {"error", e.what()}});
    res = error(500, "internal error");
  }
  for (auto& h : corsHeaders(request.origin)) res.headers.push_back(std::move(h));
  return res;
}

HttpResponse Api::route(const HttpRequest& req) {
  const auto [path, query] = splitTarget(req.target);
  const auto& m = req.method;

  if (m == "OPTIONS") return {204, "", {}};

  if (path == "/healthz" || path == "/v1/health") {
    if (m != "GET") return error(405, "method not allowed");
    return ok({{"ok", true}});
  }

  if (path == "/v1/pings") {
    if (m != "POST") return error(405, "method not allowed");
    auto body = parseJson(req.body);
    if (!body) return error(400, "invalid JSON", "body");
    auto batch = parsePingBatch(*body);
    if (auto bad = invalid(batch)) return badField(*bad);
    auto& b = std::get<PingBatch>(batch);
    if (limited(b.installId)) return {429, json{{"error", "rate limited"}}.dump(), {{"Retry-After", "5"}}};
    auto result = service_.ingest(b);
    return ok({{"ok", true},
               {"accepted", result.pings},
               {"sightings", result.sightings},
               {"conflicts", result.conflicts}});
  }

  if (path == "/v1/friends" || path == "/v1/feedback") {
    if (m != "POST") return error(405, "method not allowed");
    auto body = parseJson(req.body);
    if (!body) return error(400, "invalid JSON", "body");
    if (path == "/v1/friends") {
      auto change = parseFriendChange(*body);
      if (auto bad = invalid(change)) return badField(*bad);
      auto& c = std::get<FriendChange>(change);
      if (limited(c.installId)) return error(429, "rate limited");
      service_.setFriend(c);
    } else {
      auto feedback = parseFeedback(*body);
      if (auto bad = invalid(feedback)) return badField(*bad);
      auto& f = std::get<Feedback>(feedback);
      if (limited(f.installId)) return error(429, "rate limited");
      service_.addFeedback(f);
    }
    return ok({{"ok", true}});
  }

  if (path == "/v1/me") {
    if (m != "DELETE") return error(405, "method not allowed");
    if (!isInstallId(req.installIdHeader)) return error(400, "invalid request: x-install-id must be a UUID", "x-install-id");
    std::string installId = req.installIdHeader;
    std::transform(installId.begin(), installId.end(), installId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (limited(installId)) return error(429, "rate limited");
    auto result = service_.deleteInstall(installId);
    log::info("install_deleted", {{"characters", result.characters.size()}, {"positions", result.positions}});
    return ok({{"characters", result.characters.size()}, {"pings", result.positions}});
  }

  if (path == "/v1/registry" || path == "/v1/heat" || path == "/v1/activity") {
    if (m != "GET") return error(405, "method not allowed");
    auto server = param(query, "server");
    if (!server || !isServerId(*server)) return error(400, "invalid request: server must be \"he\" followed by digits", "server");
    if (path == "/v1/registry") {
      json list = json::array();
      for (const auto& c : service_.registry(*server)) list.push_back(PresenceService::playerJson(c));
      return ok({{"characters", list}});
    }
    if (path == "/v1/heat") {
      auto area = param(query, "area");
      if (!area || !isDecimalId(*area)) return error(400, "invalid request: area must be a decimal id", "area");
      auto days = daysParam(query, 365);
      if (!days) return error(400, "invalid request: days must be an integer from 1 to 3650", "days");
      auto heat = service_.heat(*server, *area, *days);
      json cells = json::array();
      for (const auto& c : heat.cells) cells.push_back({c.cx, c.cz, c.people, c.days, c.samples});
      return ok({{"cell", heat.cell}, {"cells", cells}, {"players", heat.players},
                 {"minPlayers", heat.minPlayers}, {"days", *days}});
    }
    auto days = daysParam(query, 90);
    if (!days) return error(400, "invalid request: days must be an integer from 1 to 3650", "days");
    auto activity = service_.activity(*server, *days);
    json body = {{"days", activity.days}, {"players", activity.players}, {"minPlayers", activity.minPlayers}};
    if (activity.grid) body["grid"] = *activity.grid;
    return ok(body);
  }

  if (path == "/v1/_test/clock" && options_.testClock && req.fromLoopback) {
    if (m != "POST") return error(405, "method not allowed");
    auto body = parseJson(req.body);
    if (!body || !body->is_object()) return error(400, "invalid JSON", "body");
    if (auto n = body->find("nowMs"); n != body->end() && n->is_number())
      service_.clock().setNow(n->get<TimeMs>());
    if (auto a = body->find("advanceMs"); a != body->end() && a->is_number())
      service_.clock().advance(a->get<TimeMs>());
    service_.sweep();
    return ok({{"nowMs", service_.clock().now()}});
  }

  return error(404, "not found");
}

}  // namespace presence
