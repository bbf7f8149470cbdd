/*
 * Runs each live channel as a client WebSocket over a GIO socket connection on the main loop.
 * LiveChannels::open stores a Channel in the owner's map and starts an asynchronous connect; on
 * success the channel sends the upgrade request, checks the server's answer against the expected
 * accept key, then feeds every read to LiveFrameReader and forwards text, heartbeats and closes to
 * the page as payloads tagged with the channel id. Writes go out one at a time from a queue. Each
 * pending GIO callback holds a shared reference to the channel, so it outlives its map entry until
 * the last callback has run.
 */
#include "live_channel.h"

#include <gio/gio.h>

#include <array>
#include <deque>
#include <vector>

#include "core/live_frames.h"

namespace tolven::linux_host {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kReadChunk = 64 * 1024;
// A server that pings faster than it reads our pongs gets no more of them.
constexpr std::size_t kMaxQueuedFrames = 8;
// The page needs to know the server is alive, not each ping: a flood of pings must not
// become a flood of script calls.
constexpr gint64 kBeatGapUs = G_USEC_PER_SEC;
// After we close, the close frame gets this long to leave before the socket is dropped.
constexpr guint kCloseGraceMs = 2000;
constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Copies GLib's encoded text into a std::string and frees the GLib buffer.
std::string base64(const guchar* data, gsize length) {
  gchar* text = g_base64_encode(data, length);
  std::string out = text;
  g_free(text);
  return out;
}

// Splits one 32-bit random value into the four bytes of a frame mask, lowest byte first.
std::array<unsigned char, 4> randomMask() {
  const guint32 r = g_random_int();
  return {static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8), static_cast<unsigned char>(r >> 16),
          static_cast<unsigned char>(r >> 24)};
}

// Falls back to `otherwise` when GLib gave no error or no message.
std::string errorText(GError* error, const char* otherwise) {
  return error != nullptr && error->message != nullptr ? error->message : otherwise;
}

}  // namespace

// Owned by the owner's map until end() erases it; from then on only the shared references held by
// pending callbacks keep it alive.
struct LiveChannels::Channel : std::enable_shared_from_this<Channel> {
  LiveChannels* owner = nullptr;
  std::uint64_t id = 0;
  std::string caller;
  LiveAddress address;
  GCancellable* readCancel = g_cancellable_new();
  GCancellable* writeCancel = g_cancellable_new();
  GSocketClient* client = nullptr;
  GSocketConnection* connection = nullptr;
  std::string accept;
  std::string head;
  bool upgraded = false;
  bool ended = false;
  bool dropped = false;
  LiveFrameReader reader;
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  std::deque<std::string> outbox;
  bool writing = false;
  gint64 lastBeat = 0;

  // Runs once the map entry and every held reference are gone; cancelling first keeps any late GIO
  // completion from writing into a freed buffer.
  ~Channel() {
    g_cancellable_cancel(readCancel);
    g_cancellable_cancel(writeCancel);
    drop();
    g_clear_object(&client);
    g_object_unref(readCancel);
    g_object_unref(writeCancel);
  }

  // Each asynchronous step holds the channel until its callback ran.
  void* hold() { return new std::shared_ptr<Channel>(shared_from_this()); }
  // Takes back the heap copy made by hold() and frees it, returning a fresh reference that keeps
  // the channel alive for the rest of the callback.
  static std::shared_ptr<Channel> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<Channel>> held(static_cast<std::shared_ptr<Channel>*>(data));
    return *held;
  }

  // Once the socket is dropped the page hears nothing more from this channel.
  void emit(json payload) {
    if (dropped) return;
    payload["id"] = id;
    owner->emit_(caller, payload);
  }

  void start() {
    client = g_socket_client_new();
    g_socket_client_set_tls(client, address.secure);
    GSocketConnectable* where = g_network_address_new(address.host.c_str(), address.port);
    g_socket_client_connect_async(client, where, readCancel, onConnected, hold());
    g_object_unref(where);
  }

  // A cancelled connect means close() already ended the channel, so nothing is reported. The ended
  // check covers a connect that finished just before the cancel was seen.
  static void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    GSocketConnection* made = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    if (made == nullptr) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->end(1006, errorText(error, "cannot connect"));
      g_clear_error(&error);
      return;
    }
    if (self->ended) {
      g_object_unref(made);
      return;
    }
    self->connection = made;
    // The accept key is base64(SHA-1(key + GUID)) over a 16-byte random key, so the server's
    // answer proves it read this request.
    std::array<guchar, 16> nonce{};
    for (auto& b : nonce) b = static_cast<guchar>(g_random_int_range(0, 256));
    const std::string key = base64(nonce.data(), nonce.size());
    const std::string keyed = key + std::string(kHandshakeGuid);
    std::array<guint8, 20> digest{};
    gsize digestLength = digest.size();
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(keyed.data()), static_cast<gssize>(keyed.size()));
    g_checksum_get_digest(sha1, digest.data(), &digestLength);
    g_checksum_free(sha1);
    self->accept = base64(digest.data(), digestLength);
    self->send(handshakeRequest(self->address.hostPort, self->address.target, key));
    self->read();
  }

  // Reads at most kReadChunk bytes into the channel's one buffer; only one read is ever
  // outstanding, since the next starts only after this one's callback.
  void read() {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    g_input_stream_read_async(in, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, readCancel, onRead, hold());
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->end(1006, errorText(error, "read failed"));
      g_clear_error(&error);
      return;
    }
    // A zero-byte read is end of stream, which the page hears as an abnormal close with code 1006.
    if (self->ended) return;
    if (n == 0) return self->end(1006, "the server closed the connection");
    self->received(std::string_view(self->buffer.data(), static_cast<std::size_t>(n)));
    if (!self->ended) self->read();
  }

  void received(std::string_view bytes) {
    // Bytes gather in `head` until the header block ends; anything after it is already frame data
    // and goes to frames() instead of being lost.
    if (!upgraded) {
      head.append(bytes);
      const auto headEnd = handshakeHeadEnd(head);
      if (!headEnd) {
        if (head.size() > kLiveMaxHandshakeHead) end(1006, "the server's answer to the upgrade is too long");
        return;
      }
      if (auto wrong = checkHandshake(std::string_view(head).substr(0, *headEnd), accept)) return end(1006, *wrong);
      upgraded = true;
      const std::string rest = head.substr(*headEnd);
      head.clear();
      head.shrink_to_fit();
      emit({{"kind", "open"}});
      if (!ended) frames(rest);
      return;
    }
    frames(bytes);
  }

  // Events after the one that ended the channel are discarded.
  void frames(std::string_view bytes) {
    std::vector<LiveEvent> events;
    reader.feed(bytes, events);
    for (auto& e : events) {
      if (ended) return;
      switch (e.kind) {
        case LiveEvent::Kind::Text:
          emit({{"kind", "message"}, {"text", std::move(e.data)}});
          break;
        case LiveEvent::Kind::Ping:
          // Pongs echo the ping's data in a masked client frame; with 8 frames already queued the
          // pong is skipped, but the beat is still counted.
          if (outbox.size() < kMaxQueuedFrames) send(encodeClientFrame(kOpPong, e.data, randomMask()));
          // lastBeat starts at 0, so the first ping always yields a beat; after that at most one
          // per second.
          if (const gint64 now = g_get_monotonic_time(); now - lastBeat >= kBeatGapUs) {
            lastBeat = now;
            emit({{"kind", "beat"}});
          }
          break;
        case LiveEvent::Kind::Close:
          // Code 1005 means the server's close carried no status, so the echoed close has an empty
          // payload.
          send(encodeClientFrame(kOpClose, e.code == 1005 ? "" : closePayload(e.code, ""), randomMask()));
          end(e.code, e.data);
          break;
        case LiveEvent::Kind::Fault:
          send(encodeClientFrame(kOpClose, closePayload(e.code, e.data), randomMask()));
          end(e.code, e.data);
          break;
      }
    }
  }

  void send(std::string frame) {
    outbox.push_back(std::move(frame));
    pump();
  }

  // Only one write is in flight at a time; before the connection exists frames just wait in the
  // queue.
  void pump() {
    if (writing || outbox.empty() || connection == nullptr) return;
    writing = true;
    const std::string& next = outbox.front();  // a deque keeps it in place while more are queued
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all_async(out, next.data(), next.size(), G_PRIORITY_DEFAULT, writeCancel, onWritten, hold());
  }

  // The written frame leaves the queue only now, so `next` stayed valid for the whole write.
  static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
    self->writing = false;
    if (!self->outbox.empty()) self->outbox.pop_front();
    if (!ok) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) self->end(1006, errorText(error, "write failed"));
      g_clear_error(&error);
      self->drop();
      return;
    }
    // After end(), the socket is dropped as soon as the queue has drained, without waiting for the
    // grace timer.
    if (self->ended && self->outbox.empty()) return self->drop();
    self->pump();
  }

  // Ends the channel: the page hears why (unless it asked for the end itself), reading
  // stops, and the socket goes once what is queued (a close frame) has left.
  void end(int code, const std::string& reason, bool tellPage = true) {
    // Later calls do nothing, so a read failure after a close cannot report twice.
    if (ended) return;
    if (tellPage) emit({{"kind", "close"}, {"code", code}, {"reason", reason}});
    ended = true;
    // Removing the map entry makes ids unknown to close(); the channel itself lives on through
    // held references.
    owner->channels_.erase(id);
    g_cancellable_cancel(readCancel);
    if (!writing && outbox.empty()) return drop();
    // The timer holds a reference, so the channel survives up to kCloseGraceMs even if its writes
    // finished earlier.
    g_timeout_add(kCloseGraceMs, onGraceOver, hold());
  }

  static gboolean onGraceOver(gpointer data) {
    auto self = take(data);
    g_cancellable_cancel(self->writeCancel);
    self->drop();
    return G_SOURCE_REMOVE;
  }

  // Closes the socket at once: a TLS goodbye or an orderly shutdown could wait forever on
  // a server that stopped reading.
  void drop() {
    // With a write in flight the connection object is kept for onWritten, which drops again and
    // releases it then.
    dropped = true;
    if (connection == nullptr) return;
    if (GSocket* socket = g_socket_connection_get_socket(connection)) g_socket_close(socket, nullptr);
    if (!writing) g_clear_object(&connection);
  }
};

// Ids start at 1 and only grow, so one never returns to a later channel. The id is returned before
// the connect completes; the outcome reaches the page as events carrying this id.
std::uint64_t LiveChannels::open(const LiveAddress& address, const std::string& caller) {
  auto channel = std::make_shared<Channel>();
  channel->owner = this;
  channel->id = nextId_++;
  channel->caller = caller;
  channel->address = address;
  channels_[channel->id] = channel;
  channel->start();
  return channel->id;
}

// The local copy keeps the channel alive while end() erases its map entry. A close frame is only
// meaningful after the upgrade, so before it the socket is simply dropped, and the page hears no
// close event.
void LiveChannels::close(std::uint64_t id) {
  const auto it = channels_.find(id);
  if (it == channels_.end()) return;
  const std::shared_ptr<Channel> channel = it->second;
  if (channel->upgraded) channel->send(encodeClientFrame(kOpClose, closePayload(1000, ""), randomMask()));
  channel->end(1000, "", false);
}

}  // namespace tolven::linux_host
