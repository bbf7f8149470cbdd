/*
 * Runs one HTTP/1.x connection as a chain of asynchronous steps on the socket's executor. do_read
 * reads the header, and on_header charges the address and reserves body memory. on_read then
 * either upgrades to a WebSocket or posts the request to a reader or storage pool. respond writes
 * the answer back on the network executor and loops to do_read. busy_ marks a request in flight so
 * that stop closes only idle sessions. bodyReserved_ holds bytes taken from the shared budget
 * until the answer is written or the session ends.
 */
#include "src/http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <array>
#include <cctype>
#include <string_view>
#include <cmath>
#include <functional>
#include <vector>

#include "src/failure_log.hpp"
#include "src/validation.hpp"
#include "src/websocket_frames.hpp"
#include "src/websocket_session.hpp"

namespace presence::net {

// Errors that are an ordinary end of a connection, such as close, reset, timeout or cancellation,
// are not logged; any other error is logged at info level.
void fail(beast::error_code ec, const char* what) {
  if (ec == asio::error::operation_aborted || ec == beast::error::timeout ||
      ec == asio::error::connection_reset || ec == asio::error::eof ||
      ec == websocket::error::closed || ec == asio::error::bad_descriptor)
    return;
  log::info("connection_error", {{"step", what}, {"error", ec.message()}});
}

// The remote endpoint is read once here. If that fails, loopback_ stays false and peer_ keeps its
// default value.
HttpSession::HttpSession(tcp::socket&& socket, ServerContext& ctx)
    : stream_(std::move(socket)), ctx_(ctx) {
  beast::error_code ec;
  auto remote = stream_.socket().remote_endpoint(ec);
  loopback_ = !ec && remote.address().is_loopback();
  if (!ec) peer_ = remote.address();
  ctx_.sessions.add(this);
}

// Returns any reserved body bytes to the shared budget, whichever path ended the session.
HttpSession::~HttpSession() {
  releaseBody();
  ctx_.sessions.remove(this);
}

// Zeroing bodyReserved_ makes repeated calls release nothing more.
void HttpSession::releaseBody() {
  if (bodyReserved_) ctx_.bodies.release(bodyReserved_);
  bodyReserved_ = 0;
}

namespace {

// The answer to a request the parser refused, where HTTP/1.1 has one.
// A request line naming an HTTP version other than 1.x ("PRI * HTTP/2.0").
bool otherHttpVersion(std::string_view head) {
  // Only the first, complete line is examined. Example: "PRI * HTTP/2.0" ends in "HTTP/2.0", eight
  // characters with digit 2 after "HTTP/", so it returns true. "HTTP/1.1" and "HTTP/11" both
  // return false.
  auto eol = head.find('\n');
  if (eol == std::string_view::npos) return false;
  auto line = head.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto sp = line.rfind(' ');
  if (sp == std::string_view::npos) return false;
  auto v = line.substr(sp + 1);
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(v[5])) &&
         v[6] == '.' && std::isdigit(static_cast<unsigned char>(v[7])) && v[5] != '1';
}

// Only errors of Beast's HTTP parser category are mapped; socket errors get no answer.
std::optional<HttpResponse> answerFor(beast::error_code ec, std::string_view buffered) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
      return std::nullopt;  // the client went away or stalled
    case http::error::body_limit:
      return Api::error(413, "body too large", "body");
    case http::error::header_limit:
      return Api::error(431, "request header fields too large");
    case http::error::bad_version:
      if (otherHttpVersion(buffered)) return Api::error(505, "HTTP version not supported");
      return Api::error(400, "malformed request: " + ec.message());
    default:
      return Api::error(400, "malformed request: " + ec.message());
  }
}

}  // namespace

// Starting on the stream's executor keeps every handler of this session there. shared_from_this
// keeps the session alive while a step is pending.
void HttpSession::run() {
  asio::dispatch(stream_.get_executor(),
                 beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

// A busy session finishes its request. respond then drops keep-alive during shutdown, and do_read
// closes once ctx_.stopping is set.
void HttpSession::stop() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    if (!self->busy_) self->do_close();
  });
}

// Beast's parser serves one message, so each request gets a fresh one. The 30 s deadline covers
// reading the header, and releaseBody frees any reservation left from the previous request.
void HttpSession::do_read() {
  if (ctx_.stopping) return do_close();
  releaseBody();
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  stream_.expires_after(std::chrono::seconds(30));
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

// At most 8 KiB of buffered input is passed to the version check. Setting busy_ keeps stop from
// closing the connection before the refusal is written.
void HttpSession::readFailed(beast::error_code ec) {
  auto data = buffer_.data();
  std::string_view buffered(static_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 8192));
  if (auto res = answerFor(ec, buffered)) {
    busy_ = true;
    return refuse(std::move(*res));
  }
  fail(ec, "http_read");
  do_close();
}

// From the first header on, the request counts as in flight: shutdown lets it finish.
void HttpSession::on_header(beast::error_code ec, std::size_t) {
  // A clean close between requests is neither answered nor logged.
  if (ec == http::error::end_of_stream) return do_close();
  // Timing, method and path are reset before the error check. A refusal of an unparsed request
  // therefore logs "-" and not the previous request's values.
  started_ = std::chrono::steady_clock::now();
  method_.clear();
  path_.clear();
  if (ec) return readFailed(ec);
  busy_ = true;
  auto& req = parser_->get();
  method_ = std::string(req.method_string());
  path_ = std::string(req.target());
  // Only the path is kept for logging; the query is dropped.
  path_ = path_.substr(0, path_.find('?'));
  head_ = req.method() == http::verb::head;
  if (req.version() != 10 && req.version() != 11) return refuse(Api::error(505, "HTTP version not supported"));

  // Every request counts against its address, whatever it is and however it ends.
  auto forwarded = req["x-forwarded-for"];
  address_ = clientAddress(peer_, forwarded, ctx_.trustedProxies);
  // Forwarded-for from an untrusted loopback peer leaves the address as the peer itself. All
  // clients behind that proxy then share one limit, and the process warns about it once.
  if (!forwarded.empty() && address_ == peer_.to_string() && peer_.is_loopback()) {
    // A proxy on this machine that is not named: every client looks alike.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      log::warn("untrusted_forwarded_for", {{"peer", address_},
                                            {"hint", "name the reverse proxy with --trusted-proxy"}});
  }
  if (!ctx_.api.admitAddress(address_)) return refuse(Api::rateLimited());

  // The body's bytes are reserved before it is read (a chunked body may
  // grow to the limit).
  auto declared = parser_->content_length();
  // Without Content-Length, a chunked body is reserved at the full limit, and a request with
  // neither has no body to reserve. Example: Content-Length 2000 reserves 2000 bytes.
  std::size_t need = declared ? static_cast<std::size_t>(*declared) : parser_->chunked() ? kMaxBodyBytes : 0;
  if (need > kMaxBodyBytes) return refuse(Api::error(413, "body too large", "body"));
  if (need > 0) {
    // When the shared budget is used up, the request is refused at once with 503 and a short
    // Retry-After instead of waiting.
    if (!ctx_.bodies.reserve(need)) {
      auto res = Api::error(503, "server busy, try again");
      res.headers.emplace_back("Retry-After", "2");
      return refuse(std::move(res));
    }
    bodyReserved_ = need;
  }
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) return readFailed(ec);

  // release moves the message out of the parser, and do_read emplaces a new parser for the next
  // request.
  auto req = parser_->release();
  std::string target(req.target());

  if (websocket::is_upgrade(req)) return upgrade(std::move(req), target);

  HttpRequest request{method_, target, std::move(req.body()), std::string(req["x-install-id"]),
                      std::string(req[http::field::origin]), loopback_, address_};
  const unsigned version = req.version();
  const bool keepAlive = req.keep_alive();

  // OPTIONS needs no storage and is answered directly on the network executor.
  if (method_ == "OPTIONS") return respond(ctx_.api.handle(request), version, keepAlive);
  // Storage may wait on the disk; the answer comes back to the network
  // thread. Reads have their own pool and connection, so they never wait
  // behind a write.
  const bool read = method_ == "GET" || method_ == "HEAD";
  // The handler runs on a pool, and respond is posted back to the stream's executor because a
  // Beast stream must not be used from two threads. The body is freed first so its memory is not
  // held while the answer waits.
  asio::post(read ? ctx_.readerPool : ctx_.storagePool, [self = shared_from_this(), request = std::move(request),
                                                         version, keepAlive]() mutable {
    auto res = self->ctx_.api.handle(request);
    request.body.clear();
    request.body.shrink_to_fit();
    asio::post(self->stream_.get_executor(),
               [self, res = std::move(res), version, keepAlive]() mutable {
                 self->respond(std::move(res), version, keepAlive);
               });
  });
}

// Only a GET of /v1/live with a valid server, WebSocket version 13 and a key of at most 64
// characters is upgraded. Any other upgrade is answered, and the connection is then closed. The
// HTTP deadline is turned off and the socket released to the WebsocketSession, and this session
// ends when its last reference goes.
void HttpSession::upgrade(http::request<http::string_body> req, const std::string& target) {
  auto [path, query] = splitTarget(target);
  std::string server;
  for (const auto& [k, v] : query)
    if (k == "server") server = v;
  if (path != "/v1/live") return respond(Api::error(404, "not found"), req.version(), false);
  if (!isServerId(server))
    return respond(Api::error(400, "invalid request: server must be \"he\" followed by digits", "server"),
                   req.version(), false);
  auto key = req[http::field::sec_websocket_key];
  if (req.method() != http::verb::get || key.empty() || key.size() > 64 ||
      req[http::field::sec_websocket_version] != "13")
    return respond(Api::error(400, "invalid WebSocket handshake"), req.version(), false);
  stream_.expires_never();
  log::info("subscribe", {{"server", server}});
  std::make_shared<WebsocketSession>(stream_.release_socket(), ctx_, server, address_)
      ->run(websocketAccept(std::string_view(key.data(), key.size())));
}

// Failures are logged with the internal problem when there is one, and otherwise with the error
// text parsed back out of the body.
void HttpSession::respond(HttpResponse res, unsigned version, bool keepAlive) {
  if (res.status >= 400) {
    std::string reason = res.problem;
    if (reason.empty()) {
      auto body = nlohmann::json::parse(res.body, nullptr, false);
      if (body.is_object() && body.contains("error") && body["error"].is_string()) reason = body["error"];
    }
    logFailedRequest(method_.empty() ? "-" : method_, path_.empty() ? "-" : path_, res.status, reason);
  }
  // During shutdown, no connection is kept alive. need_eof is then true and on_write closes.
  if (ctx_.stopping) keepAlive = false;
  auto msg = std::make_shared<http::response<http::string_body>>(
      static_cast<http::status>(res.status), version);
  msg->set(http::field::server, "tolven-presence");
  if (res.status != 204) msg->set(http::field::content_type, "application/json");
  msg->set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : res.headers) msg->set(name, value);
  msg->keep_alive(keepAlive);
  // For HEAD, the Content-Length of the would-be body is set while the body itself stays empty.
  if (head_) {
    // The headers a GET would get, without its body.
    msg->content_length(res.body.size());
  } else {
    msg->body() = std::move(res.body);
    msg->prepare_payload();
  }

  // Measured from the first header and rounded to 0.1 ms. Refusals made before a method is known
  // produce no request line.
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  if (!method_.empty())
    log::info("request", {{"method", method_}, {"path", path_}, {"status", res.status},
                          {"ms", std::round(ms * 10) / 10}});

  // msg is captured in the handler so that the message outlives the asynchronous write.
  http::async_write(stream_, *msg,
                    [self = shared_from_this(), msg, close = msg->need_eof()](beast::error_code ec,
                                                                               std::size_t n) {
                      self->on_write(close, ec, n);
                    });
}

// busy_ is cleared first so that a stop arriving now can close the session. After a refusal, the
// session drains instead of reading another request.
void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
  busy_ = false;
  releaseBody();
  if (ec) return fail(ec, "http_write");
  if (draining_) return drain();
  if (close) return do_close();
  do_read();
}

// A refusal always answers as HTTP/1.1 without keep-alive and always sends a body, even for HEAD,
// then drains.
void HttpSession::refuse(HttpResponse res) {
  releaseBody();
  draining_ = true;
  head_ = false;
  respond(std::move(res), 11, false);
}

// Closing at once while the client still sends would reset the connection
// and the client would never see the answer; so the rest is read and
// dropped, within bounds, before closing.
void HttpSession::drain() {
  // Shutting the sending side lets the client see the answer end. Up to four bodies' worth of
  // input is then discarded within 5 s.
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::seconds(5));
  auto scratch = std::make_shared<std::array<char, 65536>>();
  auto left = std::make_shared<std::size_t>(4 * kMaxBodyBytes);
  // step refers to itself only through a weak pointer, so it forms no cycle. The pending read's
  // handler holds the strong reference, and the chain is freed when no read is pending.
  auto step = std::make_shared<std::function<void(beast::error_code, std::size_t)>>();
  *step = [self = shared_from_this(), scratch, left, weak = std::weak_ptr(step)](beast::error_code e,
                                                                               std::size_t n) {
    *left -= std::min(*left, n);
    auto next = weak.lock();
    // Stops on a read error, which includes the client closing or the deadline passing, or once
    // the allowance is used up.
    if (e || *left == 0 || !next) return self->do_close();
    self->stream_.async_read_some(asio::buffer(*scratch),
                                  [next](beast::error_code e2, std::size_t n2) { (*next)(e2, n2); });
  };
  stream_.async_read_some(asio::buffer(*scratch), [step](beast::error_code e, std::size_t n) { (*step)(e, n); });
}

void HttpSession::do_close() {
  beast::error_code ec;
  // Sending is shut before the close, and errors are ignored because the socket may already be
  // gone.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
}

void SessionRegistry::add(HttpSession* s) {
  std::lock_guard lock(mutex_);
  sessions_.insert(s);
}

void SessionRegistry::remove(HttpSession* s) {
  std::lock_guard lock(mutex_);
  sessions_.erase(s);
}

std::size_t SessionRegistry::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Weak pointers are taken under the lock, and stop is called outside it. A session whose last
// owner is already gone yields an expired pointer and is skipped.
void SessionRegistry::stopAll() {
  std::vector<std::weak_ptr<HttpSession>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto* s : sessions_) targets.push_back(s->weak_from_this());
  }
  for (const auto& wp : targets)
    if (auto sp = wp.lock()) sp->stop();
}

}  // namespace presence::net
