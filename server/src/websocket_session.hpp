#pragma once
// One subscriber of a game server's live channel: snapshot first, then every
// message in publish order, one write in flight.
#include <deque>

#include "src/net.hpp"

namespace presence::net {

class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
 public:
  WebsocketSession(tcp::socket&& socket, ServerContext& ctx, std::string server);
  ~WebsocketSession();

  void run(http::request<http::string_body> req);
  // Thread-safe: posts to the session's strand.
  void send(const LiveMessage& message);
  void close();

 private:
  void on_accept(beast::error_code ec);
  void do_read();
  void on_read(beast::error_code ec, std::size_t bytes);
  void on_send(const LiveMessage& message);
  void on_write(beast::error_code ec, std::size_t bytes);

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  ServerContext& ctx_;
  std::string server_;
  std::deque<LiveMessage> queue_;
  std::size_t queuedBytes_ = 0;
  bool joined_ = false;
  bool dropped_ = false;
};

}  // namespace presence::net
