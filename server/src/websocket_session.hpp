#pragma once
// One subscriber of a game server's live channel: snapshot first, then every
// message in publish order, one write in flight.
//
// After the handshake the WebSocket framing is done here by hand: every
// server frame is unmasked, so one encoded frame is shared by all
// subscribers of a broadcast, and an idle subscriber holds no buffers. That
// is what keeps fan-out to thousands of sockets cheap.
#include <deque>

#include "src/net.hpp"

namespace presence::net {

// A complete unmasked text frame carrying payload.
LiveMessage encodeTextFrame(const std::string& payload);

class WebsocketSession : public std::enable_shared_from_this<WebsocketSession> {
 public:
  WebsocketSession(tcp::socket&& socket, ServerContext& ctx, std::string server, std::string address);
  ~WebsocketSession();

  // Writes the 101 answer (accept: the Sec-WebSocket-Accept value), then the snapshot.
  void run(const std::string& accept);
  // The network thread that owns this session.
  asio::any_io_executor executor() { return socket_.get_executor(); }
  // On the session's network thread only. frame from encodeTextFrame.
  void deliver(const LiveMessage& frame) { enqueue(frame); }
  // Sends a close frame ("going away") and ends the connection.
  void close();
  // Pings a quiet client; drops one that stayed silent too long.
  void keepAlive();

 private:
  void enqueue(const LiveMessage& bytes);
  void flush();
  void popFront();
  void on_write(beast::error_code ec, std::size_t bytes);
  void closeWith(const LiveMessage& closeFrame);
  void do_wait();
  void on_readable(beast::error_code ec);
  bool consumeFrames();
  void terminate();

  tcp::socket socket_;
  ServerContext& ctx_;
  std::string server_;
  std::string address_;
  bool slot_ = false;  // holds one of ctx.slots
  std::deque<LiveMessage> queue_;
  LiveMessage snapshot_;  // while still queued
  std::size_t queuedBytes_ = 0;
  std::size_t written_ = 0;  // of the front frame
  bool writing_ = false;   // an asynchronous write is pending
  std::string partial_;  // an unfinished client frame
  std::chrono::steady_clock::time_point lastHeard_;
  bool joined_ = false;
  bool closeAfterWrite_ = false;
  bool dead_ = false;
};

}  // namespace presence::net
