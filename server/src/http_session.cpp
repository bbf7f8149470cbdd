#include "src/http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "src/validation.hpp"
#include "src/websocket_session.hpp"

namespace presence::net {

void fail(beast::error_code ec, const char* what) {
  if (ec == asio::error::operation_aborted || ec == beast::error::timeout ||
      ec == asio::error::connection_reset || ec == asio::error::eof ||
      ec == websocket::error::closed || ec == asio::error::bad_descriptor)
    return;
  log::info("connection_error", {{"step", what}, {"error", ec.message()}});
}

HttpSession::HttpSession(tcp::socket&& socket, ServerContext& ctx)
    : stream_(std::move(socket)), ctx_(ctx) {
  beast::error_code ec;
  auto remote = stream_.socket().remote_endpoint(ec);
  loopback_ = !ec && remote.address().is_loopback();
  ctx_.sessions.add(this);
}

HttpSession::~HttpSession() { ctx_.sessions.remove(this); }

void HttpSession::run() {
  asio::dispatch(stream_.get_executor(),
                 beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::stop() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    if (!self->busy_) self->do_close();
  });
}

void HttpSession::do_read() {
  if (ctx_.stopping) return do_close();
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  stream_.expires_after(std::chrono::seconds(30));
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

// From the first header on, the request counts as in flight: shutdown lets it finish.
void HttpSession::on_header(beast::error_code ec, std::size_t) {
  if (ec == http::error::end_of_stream) return do_close();
  busy_ = true;
  started_ = std::chrono::steady_clock::now();
  method_ = std::string(parser_->get().method_string());
  path_ = std::string(parser_->get().target());
  path_ = path_.substr(0, path_.find('?'));
  // A declared length over the limit fails here already.
  if (ec == http::error::body_limit) return refuseBody();
  if (ec) return fail(ec, "http_read");
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == http::error::body_limit) return refuseBody();
  if (ec) return fail(ec, "http_read");

  auto req = parser_->release();
  std::string target(req.target());

  if (websocket::is_upgrade(req)) return upgrade(std::move(req), target);

  HttpRequest request{method_, target, std::move(req.body()), std::string(req["x-install-id"]),
                      std::string(req[http::field::origin]), loopback_};
  const unsigned version = req.version();
  const bool keepAlive = req.keep_alive();

  if (method_ == "OPTIONS" || method_ == "HEAD") {
    return respond(ctx_.api.handle(request), version, keepAlive);
  }
  // Storage may wait on the disk; the answer comes back to the network thread.
  asio::post(ctx_.storagePool, [self = shared_from_this(), request = std::move(request), version,
                                keepAlive]() mutable {
    auto res = self->ctx_.api.handle(request);
    asio::post(self->stream_.get_executor(),
               [self, res = std::move(res), version, keepAlive]() mutable {
                 self->respond(std::move(res), version, keepAlive);
               });
  });
}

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
  websocket::detail::sec_ws_accept_type accept;
  websocket::detail::make_sec_ws_accept(accept, key);
  stream_.expires_never();
  log::info("subscribe", {{"server", server}});
  std::make_shared<WebsocketSession>(stream_.release_socket(), ctx_, server)
      ->run(std::string(accept.data(), accept.size()));
}

void HttpSession::respond(HttpResponse res, unsigned version, bool keepAlive) {
  if (ctx_.stopping) keepAlive = false;
  auto msg = std::make_shared<http::response<http::string_body>>(
      static_cast<http::status>(res.status), version);
  msg->set(http::field::server, "tolven-presence");
  if (res.status != 204) msg->set(http::field::content_type, "application/json");
  msg->set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : res.headers) msg->set(name, value);
  msg->keep_alive(keepAlive);
  msg->body() = std::move(res.body);
  msg->prepare_payload();

  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  if (!method_.empty())
    log::info("request", {{"method", method_}, {"path", path_}, {"status", res.status},
                          {"ms", std::round(ms * 10) / 10}});

  http::async_write(stream_, *msg,
                    [self = shared_from_this(), msg, close = msg->need_eof()](beast::error_code ec,
                                                                               std::size_t n) {
                      self->on_write(close, ec, n);
                    });
}

void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
  busy_ = false;
  if (ec) return fail(ec, "http_write");
  if (draining_) return drain();
  if (close) return do_close();
  do_read();
}

void HttpSession::refuseBody() {
  draining_ = true;
  respond(Api::error(413, "body too large", "body"), 11, false);
}

// Closing at once while the client still sends would reset the connection
// and the client would never see the 413; so the rest is read and dropped,
// within bounds, before closing.
void HttpSession::drain() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::seconds(5));
  auto scratch = std::make_shared<std::array<char, 65536>>();
  auto left = std::make_shared<std::size_t>(4 * kMaxBodyBytes);
  auto step = std::make_shared<std::function<void(beast::error_code, std::size_t)>>();
  *step = [self = shared_from_this(), scratch, left, weak = std::weak_ptr(step)](beast::error_code e,
                                                                               std::size_t n) {
    *left -= std::min(*left, n);
    auto next = weak.lock();
    if (e || *left == 0 || !next) return self->do_close();
    self->stream_.async_read_some(asio::buffer(*scratch),
                                  [next](beast::error_code e2, std::size_t n2) { (*next)(e2, n2); });
  };
  stream_.async_read_some(asio::buffer(*scratch), [step](beast::error_code e, std::size_t n) { (*step)(e, n); });
}

void HttpSession::do_close() {
  beast::error_code ec;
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
