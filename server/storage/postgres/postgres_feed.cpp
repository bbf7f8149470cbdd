// LISTEN side of the live channel between instances on one PostgreSQL
// database. Instances announce a committed change with pg_notify inside its
// transaction, so an announcement arrives only once the change is visible and
// in commit order; a large one comes packed, and one too large even packed
// is a row of live_events named by its id.
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/log.hpp"
#include "src/packed_text.hpp"
#include "storage/repository.hpp"

namespace presence {
namespace {

// How long a silent connection goes untested: a database that vanished
// without closing the socket is noticed within this.
constexpr int kProbeAfterMs = 5000;
// Between attempts to reach a database that is down.
constexpr int kRetryMs = 500;
// Far above any batch's announcement; a packed one unpacking to more is damaged.
constexpr std::size_t kMaxAnnouncementBytes = 64 << 20;

class PostgresFeed final : public LiveFeed {
 public:
  PostgresFeed(std::string url, std::string origin, LiveFeedHandlers handlers)
      : url_(std::move(url)), origin_(std::move(origin)), handlers_(std::move(handlers)) {
    if (::pipe(wake_) != 0) throw std::runtime_error("live feed: pipe failed");
    thread_ = std::thread([this] { run(); });
  }

  ~PostgresFeed() override {
    stopping_ = true;
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    drop();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  bool connected() const override { return connected_; }

 private:
  void run() {
    bool wasLost = false;
    while (!stopping_) {
      if (!conn_) {
        if (!connect()) {
          if (!wasLost) log::warn("live_feed_lost", {{"error", lastError_}});
          wasLost = true;
          sleepMs(kRetryMs);
          continue;
        }
        if (wasLost) log::info("live_feed_back");
        wasLost = false;
      }
      if (!pump()) {
        log::warn("live_feed_lost", {{"error", lastError_}});
        wasLost = true;
        drop();
      }
    }
  }

  // Connects, listens, then lets the service read what it may have missed:
  // anything committed after LISTEN arrives as an announcement.
  bool connect() {
    conn_ = PQconnectdb(url_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      lastError_ = PQerrorMessage(conn_);
      drop();
      return false;
    }
    PGresult* r = PQexec(conn_, "LISTEN tolven_live");
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) {
      lastError_ = PQerrorMessage(conn_);
      drop();
      return false;
    }
    try {
      if (handlers_.listening) handlers_.listening();
    } catch (const std::exception& e) {
      lastError_ = std::string("re-reading after reconnect: ") + e.what();
      drop();
      return false;
    }
    connected_ = true;
    return true;
  }

  // Waits for announcements and hands them over; false when the connection is gone.
  bool pump() {
    pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, kProbeAfterMs);
    if (stopping_) return true;
    if (n == 0) {
      // Quiet: make sure someone is still there.
      PGresult* r = PQexec(conn_, "SELECT 1");
      const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
      if (!ok) lastError_ = PQerrorMessage(conn_);
      return ok && deliver();
    }
    if (PQconsumeInput(conn_) == 0) {
      lastError_ = PQerrorMessage(conn_);
      return false;
    }
    return deliver();
  }

  bool deliver() {
    while (PGnotify* n = PQnotifies(conn_)) {
      std::string note = n->extra;
      PQfreemem(n);
      auto space = note.find(' ');
      if (space == std::string::npos || note.compare(0, space, origin_) == 0) continue;
      std::string payload = note.substr(space + 1);
      if (!payload.empty() && payload[0] == '~') {
        auto text = unpackText(std::string_view(payload).substr(1), kMaxAnnouncementBytes);
        if (!text) {
          // Nothing this instance wrote: what it said is lost, so
          // everything is read anew.
          lastError_ = "announcement could not be unpacked";
          return false;
        }
        payload = std::move(*text);
      } else if (!payload.empty() && payload[0] == '#') {
        const std::string id = payload.substr(1);
        const char* values[] = {id.c_str()};
        PGresult* r = PQexecParams(conn_, "SELECT payload FROM live_events WHERE id = $1", 1, nullptr, values,
                                   nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        if (ok && PQntuples(r) == 1) payload = PQgetvalue(r, 0, 0);
        PQclear(r);
        if (!ok) {
          lastError_ = PQerrorMessage(conn_);
          return false;
        }
        if (payload[0] == '#') {
          // Purged before it was read: only a feed far behind gets here, and
          // reading everything anew is what catches it up.
          lastError_ = "announcement " + id + " no longer stored";
          return false;
        }
      }
      try {
        handlers_.announcement(payload);
      } catch (const std::exception& e) {
        log::error("live_feed_announcement", {{"error", e.what()}});
      }
    }
    return true;
  }

  void drop() {
    connected_ = false;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

  void sleepMs(int ms) {
    pollfd fd = {wake_[0], POLLIN, 0};
    ::poll(&fd, 1, ms);
  }

  std::string url_;
  std::string origin_;
  LiveFeedHandlers handlers_;
  PGconn* conn_ = nullptr;
  std::string lastError_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<LiveFeed> openPostgresFeed(const std::string& url, const std::string& origin,
                                           LiveFeedHandlers handlers) {
  return std::make_unique<PostgresFeed>(url, origin, std::move(handlers));
}

}  // namespace presence
