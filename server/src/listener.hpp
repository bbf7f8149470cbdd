#pragma once
// Accepts connections and starts an HTTP session for each.
#include "src/net.hpp"

namespace presence::net {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, tcp::endpoint endpoint, ServerContext& ctx);
  tcp::endpoint local() const { return acceptor_.local_endpoint(); }
  void run() { do_accept(); }
  void stop();

 private:
  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  ServerContext& ctx_;
};

}  // namespace presence::net
