#pragma once
// One HTTP connection: reads requests (keep-alive), hands API work to the
// storage pool, writes answers in order, upgrades "/v1/live" to a WebSocket.
#include <mutex>
#include <optional>
#include <unordered_set>

#include "src/net.hpp"

namespace presence::net {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, ServerContext& ctx);
  ~HttpSession();
  void run();
  // Ends the connection once no request is in flight.
  void stop();

 private:
  void do_read();
  void on_header(beast::error_code ec, std::size_t bytes);
  void on_read(beast::error_code ec, std::size_t bytes);
  void upgrade(http::request<http::string_body> req, const std::string& target);
  void respond(HttpResponse res, unsigned version, bool keepAlive);
  void on_write(bool close, beast::error_code ec, std::size_t bytes);
  // Answers a request that will not be served and ends the connection.
  void refuse(HttpResponse res);
  void readFailed(beast::error_code ec);
  void releaseBody();
  void drain();
  void do_close();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ServerContext& ctx_;
  std::string method_, path_;
  std::chrono::steady_clock::time_point started_;
  bool busy_ = false;
  bool draining_ = false;
  bool loopback_ = false;
  bool head_ = false;
  asio::ip::address peer_;
  std::string address_;
  std::size_t bodyReserved_ = 0;
};

// Open HTTP sessions, so shutdown can close the idle ones.
class SessionRegistry {
 public:
  void add(HttpSession* s);
  void remove(HttpSession* s);
  void stopAll();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::unordered_set<HttpSession*> sessions_;
};

}  // namespace presence::net
