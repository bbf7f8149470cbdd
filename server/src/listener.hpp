#pragma once
// Accepts connections and starts an HTTP session for each.
#include <vector>

#include "src/net.hpp"

namespace presence::net {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Connections are spread over threads, one io_context each.
  Listener(std::vector<asio::io_context*> threads, tcp::endpoint endpoint, ServerContext& ctx);
  tcp::endpoint local() const { return acceptor_.local_endpoint(); }
  void run() { do_accept(); }
  void stop();

 private:
  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  std::vector<asio::io_context*> threads_;
  std::size_t next_ = 0;
  tcp::acceptor acceptor_;
  ServerContext& ctx_;
};

}  // namespace presence::net
