/*
 * Turns an HttpRequest into an HttpResponse. handle wraps route, which splits the target into a
 * path and a decoded query, applies the shared per-address limit, and dispatches by path and
 * method through a static table to one handler. Each handler validates its body or query and
 * checks the per-install limit through limited. It then calls the PresenceService and serializes
 * the result with nlohmann::json. Any exception from a handler is caught in handle and becomes a
 * 500 or 503 answer, with its message kept in problem. CORS headers are appended to every answer,
 * including errors.
 */
#include "src/api.hpp"

#include <algorithm>
#include <charconv>

#include "src/log.hpp"
#include "src/validation.hpp"

namespace presence {
namespace {

using nlohmann::json;

// Successful answers are always 200 with a JSON body and no extra headers of their own; handle
// adds the CORS headers later.
HttpResponse ok(const json& body) { return {200, body.dump(), {}}; }

// Gives the value of one hex digit in either case, or -1. percentDecode uses -1 to leave a
// malformed escape as literal text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-style decoding: '+' becomes a space and %XX becomes that byte. A '%' not followed by two
// hex digits is copied as it is, so "%zz" or a trailing "%4" pass through unchanged instead of
// failing.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      // Skips the two digits just consumed; the loop's ++i then moves past them, so "%41" advances
      // three characters in all.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// When a key repeats, the first value wins. A key written without '=' yields an empty string, not
// nullopt.
std::optional<std::string> param(const Query& q, const std::string& name) {
  for (const auto& [k, v] : q)
    if (k == name) return v;
  return std::nullopt;
}

// An absent days gives the fallback. A days that is present but is not a whole decimal integer
// from 1 to 3650 gives nullopt, which callers turn into a 400. For example, "30" gives 30; "30x"
// fails because from_chars stops before the end; "0" and "-5" fail the range check; and a bare
// "days" fails as an empty string.
std::optional<int> daysParam(const Query& q, int fallback) {
  auto v = param(q, "days");
  if (!v) return fallback;
  int days = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), days);
  if (ec != std::errc() || end != v->data() + v->size() || days < 1 || days > 3650)
    return std::nullopt;
  return days;
}

// Returns a pointer to the validation error when the Validated variant holds one, and null when it
// holds the parsed value.
template <typename T>
const InvalidField* invalid(const Validated<T>& v) {
  return std::get_if<InvalidField>(&v);
}

// The field name appears both in the message and as a separate key, so a client can point at the
// offending input.
HttpResponse badField(const InvalidField& f) {
  return Api::error(400, "invalid request: " + f.field + " " + f.reason, f.field);
}

// Installation ids are stored in lower case; a client may send either.
std::string lowerCase(std::string text) {
  // Casts to unsigned char first, because std::tolower on a negative char value is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Splits at the first '?' only, so later '?' characters belong to the query. Pieces between '&'
// are kept in order, and empty ones are dropped. Each name and value is decoded separately, so an
// encoded '=' or '&' inside a value survives. Example: "/v1/heat?server=he1&area=5&days" gives
// path "/v1/heat" and [("server","he1"),("area","5"),("days","")].
std::pair<std::string, Query> splitTarget(const std::string& target) {
  auto q = target.find('?');
  if (q == std::string::npos) return {target, {}};
  Query query;
  std::string rest = target.substr(q + 1);
  std::size_t start = 0;
  // After a trailing '&', start equals rest.size(). The substr there is empty, and the npos break
  // below ends the loop.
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
  // The path is returned undecoded; only query names and values are percent-decoded.
  return {target.substr(0, q), query};
}

// The limiters read options_, which is declared before them and so has already been moved in. Both
// limiters share one window: one is keyed by installation with rateBurst, the other by address
// with addressBurst.
Api::Api(PresenceService& service, ApiOptions options)
    : service_(service), options_(std::move(options)),
      limiter_(options_.rateBurst, options_.rateWindowMs),
      addressLimiter_(options_.addressBurst, options_.rateWindowMs) {}

// field is added only when it is non-empty, so an error not tied to an input has just {"error":
// ...}.
HttpResponse Api::error(int status, const std::string& message, const std::string& field) {
  json body = {{"error", message}};
  if (!field.empty()) body["field"] = field;
  return {status, body.dump(), {}};
}

// Origins must match an entry of the configured list exactly. Any other origin, or a missing
// Origin, gets no CORS headers at all. Vary: Origin keeps caches from serving one origin's answer
// to another.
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
    // A database that is down or restarting is a passing state the client can
    // wait out; anything else is a fault of ours. The log line is written
    // where the answer is sent, with repeats folded.
    res = service_.storageReachable() ? error(500, "internal error") : storageUnavailable();
    res.problem = e.what();
  }
  // These are appended after the try, so error answers carry CORS headers too and a browser client
  // can read the error.
  for (auto& h : corsHeaders(request.origin)) res.headers.push_back(std::move(h));
  return res;
}

// Paths are compared exactly, with no folding of case or trailing slashes.
HttpResponse Api::route(const HttpRequest& req) {
  using Handler = HttpResponse (Api::*)(const HttpRequest&, const Query&);
  struct Route {
    const char* method;
    const char* path;
    Handler handler;
  };
  // Being static, the table is built once; the member pointers let a single loop dispatch every
  // route.
  static const Route routes[] = {
      {"GET", "/healthz", &Api::health},
      {"GET", "/v1/health", &Api::health},
      {"POST", "/v1/pings", &Api::postPings},
      {"POST", "/v1/friends", &Api::postFriend},
      {"POST", "/v1/feedback", &Api::postFeedback},
      {"DELETE", "/v1/me", &Api::deleteMe},
      {"GET", "/v1/me", &Api::getMe},
      {"GET", "/v1/registry", &Api::getRegistry},
      {"GET", "/v1/heat", &Api::getHeat},
      {"GET", "/v1/activity", &Api::getActivity},
      {"POST", "/v1/_test/clock", &Api::postTestClock},
  };
  const auto [path, query] = splitTarget(req.target);
  // Preflight is answered before any limit or route check, with an empty 204. handle still adds
  // the CORS headers, so an unknown path also passes preflight.
  if (req.method == "OPTIONS") return {204, "", {}};
  // The network edge counted this request for this instance; this counts it
  // for all of them.
  if (options_.sharedLimit && options_.addressBurst > 0 && !req.address.empty())
    if (auto r = options_.sharedLimit("address:" + req.address, options_.addressBurst, options_.rateWindowMs);
        r && !*r)
      return rateLimited();
  // HEAD is answered as GET; the network edge sends the headers only.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  // known records that the path exists under some method; it is what separates a 405 from a 404.
  bool known = false;
  for (const auto& r : routes) {
    if (path != r.path) continue;
    // Unless the test clock is enabled and the request comes from loopback, this route is skipped
    // before known is set, so such callers get 404 rather than 405.
    if (r.handler == &Api::postTestClock && !(options_.testClock && req.fromLoopback)) continue;
    known = true;
    if (method == r.method) return (this->*r.handler)(req, query);
  }
  return known ? error(405, "method not allowed") : error(404, "not found");
}

// When a shared counter is configured and rateBurst is positive, the shared counter decides. A
// nullopt from it falls back to the local per-install limiter.
bool Api::limited(const std::string& installId) {
  if (options_.sharedLimit && options_.rateBurst > 0)
    if (auto r = options_.sharedLimit("install:" + installId, options_.rateBurst, options_.rateWindowMs)) return !*r;
  return !limiter_.allow(installId);
}

// Answers 503 when the database or the live feed is not ok. subscribers and liveFeed appear in the
// body only when their callbacks are set.
HttpResponse Api::health(const HttpRequest&, const Query&) {
  auto report = service_.health();
  json body = {{"ok", report.ok}, {"database", report.ok ? "ok" : report.problem}};
  if (options_.liveSubscribers) body["subscribers"] = options_.liveSubscribers();
  if (options_.liveFeed) {
    // Without it this instance's subscribers miss the other instances' players.
    auto feed = options_.liveFeed();
    body["liveFeed"] = feed;
    // Assigns false to both the body's ok and report.ok, so the status chosen below also becomes
    // 503.
    if (feed != "ok") body["ok"] = report.ok = false;
  }
  return {report.ok ? 200 : 503, body.dump(), {}};
}

HttpResponse Api::rateLimited() {
  auto res = error(429, "rate limited");
  res.headers.emplace_back("Retry-After", "5");
  return res;
}

HttpResponse Api::storageUnavailable() {
  auto res = error(503, "the database is unavailable, try again later");
  res.headers.emplace_back("Retry-After", "10");
  return res;
}

// Checks run in order: JSON syntax, then field validation, then the per-install limit. A malformed
// request is therefore answered without counting against any installation, and the id that is
// limited is the validated one.
HttpResponse Api::postPings(const HttpRequest& req, const Query&) {
  auto parsed = parsePingBatchText(req.body);
  if (!parsed) return error(400, "invalid JSON", "body");
  auto& batch = *parsed;
  if (auto bad = invalid(batch)) return badField(*bad);
  auto& b = std::get<PingBatch>(batch);
  if (limited(b.installId)) return rateLimited();
  auto result = service_.ingest(b, req.address);
  // The service reports a per-address daily quota on new installations or characters. The
  // hour-long Retry-After tells the client not to come back soon.
  if (result.quotaExceeded) {
    auto res = error(429, "too many new installations or characters from this address today");
    res.headers.emplace_back("Retry-After", "3600");
    return res;
  }
  return ok({{"ok", true},
             {"accepted", result.pings},
             {"sightings", result.sightings},
             {"conflicts", result.conflicts}});
}

// Follows the same order as postPings: parse, validate, rate-limit, then apply.
HttpResponse Api::postFriend(const HttpRequest& req, const Query&) {
  auto body = parseJson(req.body);
  if (!body) return error(400, "invalid JSON", "body");
  auto change = parseFriendChange(*body);
  if (auto bad = invalid(change)) return badField(*bad);
  auto& c = std::get<FriendChange>(change);
  if (limited(c.installId)) return rateLimited();
  service_.setFriend(c);
  return ok({{"ok", true}});
}

HttpResponse Api::postFeedback(const HttpRequest& req, const Query&) {
  auto body = parseJson(req.body);
  if (!body) return error(400, "invalid JSON", "body");
  auto feedback = parseFeedback(*body);
  if (auto bad = invalid(feedback)) return badField(*bad);
  auto& f = std::get<Feedback>(feedback);
  if (limited(f.installId)) return rateLimited();
  service_.addFeedback(f);
  return ok({{"ok", true}});
}

// The installation comes from the x-install-id header, not from a body. It is lowercased after
// validation so that the limiter key and the stored id agree whichever case the client sent.
HttpResponse Api::deleteMe(const HttpRequest& req, const Query&) {
  if (!isInstallId(req.installIdHeader))
    return error(400, "invalid request: x-install-id must be a UUID", "x-install-id");
  const std::string installId = lowerCase(req.installIdHeader);
  if (limited(installId)) return rateLimited();
  auto result = service_.deleteInstall(installId);
  // The log line carries only counts, never the installation id.
  log::info("install_deleted", {{"characters", result.characters.size()}, {"positions", result.positions}});
  // The position count is reported to the client under the key "pings".
  return ok({{"characters", result.characters.size()}, {"pings", result.positions}});
}

namespace {

// A missing time becomes JSON null rather than an omitted key, so clients always see the same
// keys.
json optTime(const std::optional<TimeMs>& t) { return t ? json(*t) : json(nullptr); }

json spanJson(const RecordSpan& s) {
  return {{"count", s.count}, {"oldest", optTime(s.oldest)}, {"newest", optTime(s.newest)}};
}

json optText(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

// What the server holds for the asking installation, and nothing of anyone else's.
HttpResponse Api::getMe(const HttpRequest& req, const Query&) {
  // Follows the same header validation and lowercasing as deleteMe, so both look up the same
  // stored id.
  if (!isInstallId(req.installIdHeader))
    return error(400, "invalid request: x-install-id must be a UUID", "x-install-id");
  const std::string installId = lowerCase(req.installIdHeader);
  if (limited(installId)) return rateLimited();
  auto held = service_.holdings(installId);
  json characters = json::array();
  // An unknown name or status is sent as null. Each span gives a count together with its oldest
  // and newest times.
  for (const auto& c : held.characters)
    characters.push_back({{"server", c.server},
                          {"characterId", c.characterId},
                          {"characterName", optText(c.name)},
                          {"status", optText(c.status)},
                          {"positions", spanJson(c.positions)},
                          {"sightings", spanJson(c.sightings)}});
  json friends = json::array();
  for (const auto& f : held.friends)
    friends.push_back({{"server", f.server}, {"characterId", f.characterId}, {"since", f.since}});
  return ok({{"characters", characters}, {"friends", friends}});
}

namespace {

// Only a server id accepted by isServerId passes. An absent server and an invalid one both give
// nullopt and the same 400.
std::optional<std::string> serverParam(const Query& q) {
  auto server = param(q, "server");
  if (!server || !isServerId(*server)) return std::nullopt;
  return server;
}

HttpResponse badServer() {
  return Api::error(400, "invalid request: server must be a known game server id", "server");
}

HttpResponse badDays() {
  return Api::error(400, "invalid request: days must be an integer from 1 to 3650", "days");
}

}  // namespace

// The service hands back the registry already serialized, so it is sent as is without building
// JSON here.
HttpResponse Api::getRegistry(const HttpRequest&, const Query& q) {
  auto server = serverParam(q);
  if (!server) return badServer();
  return {200, *service_.registryBody(*server), {}};
}

// area must be a decimal id, and days defaults to 365. Each cell is sent as a compact array [cx,
// cz, people, days, samples] rather than an object, and the requested days is echoed back.
HttpResponse Api::getHeat(const HttpRequest&, const Query& q) {
  auto server = serverParam(q);
  if (!server) return badServer();
  auto area = param(q, "area");
  if (!area || !isDecimalId(*area)) return error(400, "invalid request: area must be a decimal id", "area");
  auto days = daysParam(q, 365);
  if (!days) return badDays();
  auto heat = service_.heat(*server, *area, *days);
  json cells = json::array();
  for (const auto& c : heat.cells) cells.push_back({c.cx, c.cz, c.people, c.days, c.samples});
  return ok({{"cell", heat.cell}, {"cells", cells}, {"players", heat.players},
             {"minPlayers", heat.minPlayers}, {"days", *days}});
}

// days defaults to 90 here. Unlike getHeat, the days in the answer is the one the service reports,
// not the query's.
HttpResponse Api::getActivity(const HttpRequest&, const Query& q) {
  auto server = serverParam(q);
  if (!server) return badServer();
  auto days = daysParam(q, 90);
  if (!days) return badDays();
  auto activity = service_.activity(*server, *days);
  json body = {{"days", activity.days}, {"players", activity.players}, {"minPlayers", activity.minPlayers}};
  // No grid at all while too few were In Character: the client tells the two apart by its presence.
  if (activity.grid) body["grid"] = *activity.grid;
  return ok(body);
}

// Test clock: moves the server's notion of now (loopback, --test-clock only).
HttpResponse Api::postTestClock(const HttpRequest& req, const Query&) {
  // Both fields are optional, and any non-number is ignored. nowMs sets the time first, then
  // advanceMs moves it from there. The service's sweep then runs at the new time before the answer
  // reports it.
  auto body = parseJson(req.body);
  if (!body || !body->is_object()) return error(400, "invalid JSON", "body");
  if (auto n = body->find("nowMs"); n != body->end() && n->is_number())
    service_.clock().setNow(n->get<TimeMs>());
  if (auto a = body->find("advanceMs"); a != body->end() && a->is_number())
    service_.clock().advance(a->get<TimeMs>());
  service_.sweep();
  return ok({{"nowMs", service_.clock().now()}});
}

}  // namespace presence
