/*
 * Listens on one endpoint and hands each accepted socket to a new HttpSession, giving sockets to
 * the io_contexts in turn. do_accept and on_accept form a loop on the acceptor's executor, which
 * ends once stop closes the acceptor.
 */
#include "src/listener.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/http_session.hpp"

namespace presence::net {

Listener::Listener(std::vector<asio::io_context*> threads, tcp::endpoint endpoint, ServerContext& ctx)
    : threads_(std::move(threads)), acceptor_(*threads_.front()), ctx_(ctx) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

void Listener::stop() {
  // The close is posted to the acceptor's executor, where accept handlers run, and the captured
  // pointer keeps the listener alive until then.
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
  });
}

void Listener::do_accept() {
  // Round robin: with three contexts sockets go to 0, 1, 2, 0 and so on, each socket bound to its
  // chosen context.
  auto& thread = *threads_[next_++ % threads_.size()];
  acceptor_.async_accept(thread,
                         beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(beast::error_code ec, tcp::socket socket) {
  // Aborted or closed means stop ran: the loop ends without a new accept.
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: back off instead of spinning.
    fail(ec, "accept");
    auto timer = std::make_shared<asio::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(100));
    // The timer is captured so it lives until it fires; the wait result is ignored and accepting
    // resumes.
    timer->async_wait([self = shared_from_this(), timer](beast::error_code) { self->do_accept(); });
    return;
  } else {
    // An error from this call lands in ec and the session starts regardless.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpSession>(std::move(socket), ctx_)->run();
  }
  do_accept();
}

}  // namespace presence::net
