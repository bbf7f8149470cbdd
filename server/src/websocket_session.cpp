#include "src/websocket_session.hpp"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "src/live_hub.hpp"
#include "src/websocket_frames.hpp"

namespace presence::net {
namespace {

// A subscriber that lets this much pile up is not reading; it is dropped
// (and reconnects for a fresh snapshot) instead of growing without bound.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxQueuedMessages = 8192;
// Clients send only control frames; anything larger is abuse.
constexpr std::size_t kMaxClientFrame = 4096;
// keepAlive() runs every 20 s; a client that answered no ping for this long is gone.
constexpr auto kSilenceLimit = std::chrono::seconds(65);

enum Opcode : unsigned char { kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA };

LiveMessage controlFrame(unsigned char opcode, const std::string& payload = {}) {
  return std::make_shared<const std::string>(frameHeader(opcode, payload.size()) + payload);
}

}  // namespace

LiveMessage encodeTextFrame(const std::string& payload) {
  auto frame = frameHeader(kText, payload.size());
  frame += payload;
  return std::make_shared<const std::string>(std::move(frame));
}

WebsocketSession::WebsocketSession(tcp::socket&& socket, ServerContext& ctx, std::string server, std::string address)
    : socket_(std::move(socket)), ctx_(ctx), server_(std::move(server)), address_(std::move(address)),
      lastHeard_(std::chrono::steady_clock::now()) {}

WebsocketSession::~WebsocketSession() {
  if (joined_) ctx_.hub.leave(server_, this);
  if (slot_) ctx_.slots.give(address_);
}

void WebsocketSession::run(const std::string& accept) {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), accept] {
    // Writes and reads are attempted directly and must never block the network thread.
    beast::error_code ec;
    self->socket_.non_blocking(true, ec);
    self->enqueue(std::make_shared<const std::string>(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " + accept + "\r\nServer: tolven-presence\r\n\r\n"));
    if (self->ctx_.stopping) return self->close();
    // Over a limit: the handshake completes so the client reads why (1013
    // "try again later") instead of guessing from a refused upgrade.
    if (auto why = self->ctx_.slots.take(self->address_); !why.empty()) {
      log::warn("subscriber_refused", {{"reason", why}});
      return self->closeWith(controlFrame(kClose, std::string("\x03\xf5", 2) + why));
    }
    self->slot_ = true;
    self->ctx_.service.subscribe(self->server_, [&](const LiveMessage& snapshotFrame) {
      self->ctx_.hub.join(self->server_, self.get());
      self->joined_ = true;
      // On the network thread: later broadcasts queue behind the snapshot.
      // The snapshot is as large as the channel is full and shared by
      // everyone who joins before it changes: only what queues after it
      // counts towards the slow-subscriber limit, so a full channel still
      // takes newcomers.
      self->snapshot_ = snapshotFrame;
      self->enqueue(snapshotFrame);
    });
    self->do_wait();
  });
}

void WebsocketSession::enqueue(const LiveMessage& bytes) {
  if (dead_ || closeAfterWrite_) return;
  const std::size_t exempt = snapshot_ && bytes != snapshot_ ? snapshot_->size() : 0;
  if (queuedBytes_ - exempt + (bytes == snapshot_ ? 0 : bytes->size()) > kMaxQueuedBytes ||
      queue_.size() >= kMaxQueuedMessages) {
    log::warn("subscriber_dropped", {{"server", server_}, {"queued", queue_.size()}});
    return terminate();
  }
  queue_.push_back(bytes);
  queuedBytes_ += bytes->size();
  if (!writing_) flush();
}

// Writes straight away while the socket takes it (the usual case: a small
// frame into an empty send buffer), and only falls back to an asynchronous
// write when the kernel buffer is full.
void WebsocketSession::flush() {
  while (!queue_.empty()) {
    const auto& front = *queue_.front();
    beast::error_code ec;
    auto n = socket_.write_some(asio::buffer(front.data() + written_, front.size() - written_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      fail(ec, "ws_write");
      return terminate();
    }
    written_ += n;
    if (written_ < front.size()) break;
    popFront();
  }
  if (queue_.empty()) {
    if (closeAfterWrite_) terminate();
    return;
  }
  writing_ = true;
  const auto& front = *queue_.front();
  asio::async_write(socket_, asio::buffer(front.data() + written_, front.size() - written_),
                    beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
}

void WebsocketSession::on_write(beast::error_code ec, std::size_t) {
  writing_ = false;
  if (ec) {
    fail(ec, "ws_write");
    return terminate();
  }
  popFront();
  flush();
}

void WebsocketSession::popFront() {
  queuedBytes_ -= queue_.front()->size();
  if (queue_.front() == snapshot_) snapshot_.reset();
  queue_.pop_front();
  written_ = 0;
}

// Waits for readability instead of keeping a read buffer per idle socket.
void WebsocketSession::do_wait() {
  socket_.async_wait(tcp::socket::wait_read,
                     beast::bind_front_handler(&WebsocketSession::on_readable, shared_from_this()));
}

void WebsocketSession::on_readable(beast::error_code ec) {
  if (ec || dead_) return terminate();
  std::array<char, 4096> buf;
  for (;;) {
    auto n = socket_.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) break;
    if (ec) return terminate();  // eof or reset
    partial_.append(buf.data(), n);
    lastHeard_ = std::chrono::steady_clock::now();
    if (!consumeFrames()) return;
  }
  do_wait();
}

// Handles the complete client frames in partial_; false when the session ends.
bool WebsocketSession::consumeFrames() {
  for (;;) {
    if (partial_.size() < 2) return true;
    auto b0 = static_cast<unsigned char>(partial_[0]);
    auto b1 = static_cast<unsigned char>(partial_[1]);
    std::size_t len = b1 & 0x7f, head = 2;
    if (len == 126) {
      if (partial_.size() < 4) return true;
      len = (static_cast<std::size_t>(static_cast<unsigned char>(partial_[2])) << 8) |
            static_cast<unsigned char>(partial_[3]);
      head = 4;
    } else if (len == 127) {
      len = kMaxClientFrame + 1;
    }
    if (len > kMaxClientFrame) {
      terminate();
      return false;
    }
    const bool masked = (b1 & 0x80) != 0;
    const std::size_t need = head + (masked ? 4 : 0) + len;
    if (partial_.size() < need) return true;
    std::string payload = partial_.substr(head + (masked ? 4 : 0), len);
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= partial_[head + i % 4];
    partial_.erase(0, need);
    switch (b0 & 0x0f) {
      case kClose:
        // Echo the close, then end: the client started the closing handshake.
        closeWith(controlFrame(kClose, payload.substr(0, 2)));
        return false;
      case kPing:
        enqueue(controlFrame(kPong, payload));
        break;
      default:
        break;  // pongs and data frames: only being heard matters
    }
  }
}

void WebsocketSession::close() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    if (self->dead_ || self->closeAfterWrite_) return;
    self->closeWith(controlFrame(kClose, std::string("\x03\xe9", 2)));  // 1001 going away
  });
}

void WebsocketSession::closeWith(const LiveMessage& closeFrame) {
  enqueue(closeFrame);
  closeAfterWrite_ = true;
  if (!writing_ && queue_.empty()) terminate();
}

void WebsocketSession::keepAlive() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (std::chrono::steady_clock::now() - self->lastHeard_ > kSilenceLimit) return self->terminate();
    self->enqueue(controlFrame(kPing));
  });
}

void WebsocketSession::terminate() {
  if (dead_) return;
  dead_ = true;
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  if (joined_) {
    ctx_.hub.leave(server_, this);
    joined_ = false;
  }
}

}  // namespace presence::net
