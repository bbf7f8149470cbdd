#include "src/websocket_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "src/live_hub.hpp"

namespace presence::net {
namespace {

// A subscriber that lets this much pile up is not reading; it is dropped
// (and reconnects for a fresh snapshot) instead of growing without bound.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxQueuedMessages = 8192;

}  // namespace

WebsocketSession::WebsocketSession(tcp::socket&& socket, ServerContext& ctx, std::string server)
    : ws_(std::move(socket)), ctx_(ctx), server_(std::move(server)) {}

WebsocketSession::~WebsocketSession() {
  if (joined_) ctx_.hub.leave(server_, this);
}

void WebsocketSession::run(http::request<http::string_body> req) {
  ws_.set_option(websocket::stream_base::timeout{
      std::chrono::seconds(30),  // handshake
      std::chrono::seconds(60),  // idle: a ping goes out at half of it
      true});
  ws_.read_message_max(4096);  // clients send nothing but control frames
  ws_.auto_fragment(false);
  // Small buffers keep an idle subscriber cheap; the server sends short text
  // frames only.
  ws_.write_buffer_bytes(256);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::server, "tolven-presence");
  }));
  ws_.async_accept(req, beast::bind_front_handler(&WebsocketSession::on_accept, shared_from_this()));
}

void WebsocketSession::on_accept(beast::error_code ec) {
  if (ec) return fail(ec, "ws_accept");
  if (ctx_.stopping) return close();
  ctx_.service.subscribe(server_, [&](const LiveMessage& snapshot) {
    ctx_.hub.join(server_, this);
    joined_ = true;
    on_send(snapshot);  // already on the strand; later publishes queue behind it
  });
  do_read();
}

void WebsocketSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WebsocketSession::on_read, shared_from_this()));
}

void WebsocketSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    if (ec != websocket::error::closed) fail(ec, "ws_read");
    return;
  }
  buffer_.consume(buffer_.size());
  buffer_.shrink_to_fit();
  do_read();
}

void WebsocketSession::send(const LiveMessage& message) {
  asio::post(ws_.get_executor(),
             [self = shared_from_this(), message] { self->on_send(message); });
}

void WebsocketSession::on_send(const LiveMessage& message) {
  if (dropped_) return;
  if (queuedBytes_ + message->size() > kMaxQueuedBytes || queue_.size() >= kMaxQueuedMessages) {
    dropped_ = true;
    log::warn("subscriber_dropped", {{"server", server_}, {"queued", queue_.size()}});
    beast::get_lowest_layer(ws_).close();
    return;
  }
  queue_.push_back(message);
  queuedBytes_ += message->size();
  if (queue_.size() > 1) return;  // a write is in flight
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()),
                  beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
}

void WebsocketSession::on_write(beast::error_code ec, std::size_t) {
  if (ec) return fail(ec, "ws_write");
  queuedBytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (queue_.empty()) {
    queue_.shrink_to_fit();
    return;
  }
  ws_.async_write(asio::buffer(*queue_.front()),
                  beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
}

void WebsocketSession::close() {
  asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
    if (self->dropped_ || !self->ws_.is_open()) return;
    self->dropped_ = true;
    self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
  });
}

}  // namespace presence::net
