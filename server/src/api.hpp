#pragma once
// HTTP semantics of the presence server as a function of a request and the
// service: routing, validation, rate limits and CORS, with no sockets in sight
// (the network sessions only translate Beast's messages to and from these).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "src/presence_service.hpp"
#include "src/rate_limiter.hpp"

namespace presence {

using Query = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query
  std::string body;
  std::string installIdHeader;
  std::string origin;
  bool fromLoopback = false;
  // The client's address (the forwarded one behind a configured proxy).
  std::string address;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // What went wrong inside, for the log only; never sent.
  std::string problem{};
};

struct ApiOptions {
  bool testClock = false;
  std::vector<std::string> allowedOrigins = {"tolven://localhost", "http://localhost:1420",
                                             "http://127.0.0.1:1420"};
  double rateBurst = 1200;       // requests per install
  double rateWindowMs = 60'000;  // to refill a whole burst
  double addressBurst = 2400;    // requests of any kind per address, same window
  // Reported by the health answer; the network layer knows the number.
  std::function<std::size_t()> liveSubscribers;
  // Instances sharing a database count requests there, so a client spread
  // over them gets no more than from one. nullopt from it: count here.
  std::function<std::optional<bool>(const std::string& key, double burst, double windowMs)> sharedLimit;
  // State of the live channel between instances ("ok" or what is wrong).
  std::function<std::string()> liveFeed;
};

class Api {
 public:
  Api(PresenceService& service, ApiOptions options);

  HttpResponse handle(const HttpRequest& request);
  // Counts one request from this address; false when it is over its limit.
  // The network edge asks before it reads a body.
  bool admitAddress(const std::string& address) { return addressLimiter_.allow(address); }
  static HttpResponse rateLimited();
  // The database cannot be reached: the client should come back later.
  static HttpResponse storageUnavailable();
  // CORS headers for a response to this origin (none for other origins).
  std::vector<std::pair<std::string, std::string>> corsHeaders(const std::string& origin) const;
  // Error answers built outside handle(), such as an oversized body.
  static HttpResponse error(int status, const std::string& message, const std::string& field = "");

 private:
  HttpResponse route(const HttpRequest& request);
  HttpResponse health(const HttpRequest&, const Query&);
  HttpResponse postPings(const HttpRequest&, const Query&);
  HttpResponse postFriend(const HttpRequest&, const Query&);
  HttpResponse postFeedback(const HttpRequest&, const Query&);
  HttpResponse deleteMe(const HttpRequest&, const Query&);
  HttpResponse getMe(const HttpRequest&, const Query&);
  HttpResponse getRegistry(const HttpRequest&, const Query&);
  HttpResponse getHeat(const HttpRequest&, const Query&);
  HttpResponse getActivity(const HttpRequest&, const Query&);
  HttpResponse postTestClock(const HttpRequest&, const Query&);
  bool limited(const std::string& installId);

  PresenceService& service_;
  ApiOptions options_;
  RateLimiter limiter_;
  RateLimiter addressLimiter_;
};

// Splits "path?query" and decodes the query's percent escapes.
std::pair<std::string, Query> splitTarget(const std::string& target);

}  // namespace presence
