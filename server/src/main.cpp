// tolven-presence: the presence server.
//   tolven-presence --db PATH|postgres://URL --listen HOST:PORT [options]
// Prints "listening http://HOST:PORT" on stdout once it accepts connections.
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "src/http_session.hpp"
#include "src/listener.hpp"
#include "src/live_hub.hpp"
#include "src/validation.hpp"
#include "src/websocket_session.hpp"

using namespace presence;
using namespace presence::net;

namespace {

struct Options {
  std::string db;
  std::string host = "127.0.0.1";
  unsigned short port = 8787;
  bool testClock = false;
  bool storeRaw = false;
  bool quiet = false;
  int retentionDays = 14;
  // The history backfill sends one batch per replayed log, 40 ms apart,
  // so an honest install can need tens of requests a second for a while.
  double ratePerMinute = 1200;
  // Every request counts, whatever it is: an address with several
  // installations behind it (a household, a campus) still fits.
  double addressRatePerMinute = 2400;
  std::vector<asio::ip::address> trustedProxies;
  int networkThreads = 2;
  std::vector<std::string> extraOrigins;
  std::vector<std::string> extraServers;
  ServiceOptions service;
  std::size_t bodiesInFlightMiB = 64;
  bool quotaExemptSet = false;
  std::size_t maxSubscribers = 20000;
  std::size_t maxSubscribersPerAddress = 50;
};

// How long start-up waits for the live feed's first LISTEN before taking
// connections anyway; the database answered the storage a moment ago, so
// this is only reached when it stopped answering since.
constexpr std::chrono::seconds kFeedStartWait{10};

const char* kUsage =
    "usage: tolven-presence --db PATH|postgres://URL [--listen HOST:PORT]\n"
    "  --db PATH                    SQLite database file (created when missing), or a PostgreSQL URL\n"
    "  --listen HOST:PORT           address to serve on (port 0 picks a free port; default 127.0.0.1:8787)\n"
    "  --store-raw                  keep the raw log lines clients send (debugging only)\n"
    "  --sighting-retention-days N  how long sightings are kept (default 14)\n"
    "  --rate-limit N               requests per install and minute (default 1200, 0 = off)\n"
    "  --address-rate-limit N       requests of any kind per client address and minute (default 2400, 0 = off)\n"
    "  --trusted-proxy ADDR[,ADDR]  a reverse proxy whose X-Forwarded-For names the client (repeatable)\n"
    "  --new-installs-per-address N new installations one address may bring per UTC day (default 10, 0 = off)\n"
    "  --new-characters-per-address N  new characters one address may bring per UTC day (default 100, 0 = off)\n"
    "  --quota-exempt ADDR[,ADDR]   addresses the two daily counts leave alone (default 127.0.0.1,::1:\n"
    "                               local tools; \"none\" for none). Behind a reverse proxy name it with\n"
    "                               --trusted-proxy, so clients are counted by their forwarded address\n"
    "  --max-subscribers N          live-channel subscribers in total (default 20000, 0 = no limit)\n"
    "  --max-subscribers-per-address N  live-channel subscribers per client address (default 50, 0 = no limit)\n"
    "  --max-live-per-install N     live characters one installation may show at once (default 16)\n"
    "  --registry-days N            a character leaves the registry N days after its last record (default 30)\n"
    "  --read-cache-ms N            how long heat and activity answers are reused (default 60000)\n"
    "  --bodies-in-flight-mib N     request body bytes read at once over all connections (default 64)\n"
    "  --game-server ID             accept records for this game server id too (repeatable)\n"
    "  --allow-origin ORIGIN        add a CORS origin (repeatable)\n"
    "  --network-threads N          threads serving connections (default 2)\n"
    "  --test-clock                 enable POST /v1/_test/clock from loopback (tests only)\n"
    "  --quiet                      log warnings and errors only\n";

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << problem << "\n" << kUsage;
  std::exit(2);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) usage(std::string("missing value for ") + argv[i]);
    return argv[++i];
  };
  auto number = [&](int& i) {
    auto v = value(i);
    try {
      return std::stod(v);
    } catch (...) {
      usage("not a number: " + v);
    }
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--db") o.db = value(i);
    else if (a == "--listen") {
      auto v = value(i);
      auto colon = v.rfind(':');
      if (colon == std::string::npos) usage("--listen wants HOST:PORT");
      o.host = v.substr(0, colon);
      try {
        auto port = std::stoul(v.substr(colon + 1));
        if (port > 65535) throw std::out_of_range("port");
        o.port = static_cast<unsigned short>(port);
      } catch (...) {
        usage("bad port in --listen");
      }
    } else if (a == "--store-raw") o.storeRaw = true;
    else if (a == "--test-clock") o.testClock = true;
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--sighting-retention-days") o.retentionDays = static_cast<int>(number(i));
    else if (a == "--rate-limit") o.ratePerMinute = number(i);
    else if (a == "--address-rate-limit") o.addressRatePerMinute = number(i);
    else if (a == "--trusted-proxy") {
      try {
        for (auto& p : parseAddressList(value(i))) o.trustedProxies.push_back(p);
      } catch (const std::exception& e) {
        usage(std::string("--trusted-proxy: ") + e.what());
      }
    } else if (a == "--new-installs-per-address") o.service.newInstallsPerAddressDay = static_cast<std::int64_t>(number(i));
    else if (a == "--new-characters-per-address") o.service.newCharactersPerAddressDay = static_cast<std::int64_t>(number(i));
    else if (a == "--max-live-per-install") o.service.maxLivePerInstall = static_cast<std::size_t>(std::max(1.0, number(i)));
    else if (a == "--registry-days") o.service.registryMaxAgeMs = static_cast<TimeMs>(std::max(1.0, number(i))) * kDayMs;
    else if (a == "--read-cache-ms") o.service.readCacheMs = static_cast<TimeMs>(std::max(0.0, number(i)));
    else if (a == "--bodies-in-flight-mib") o.bodiesInFlightMiB = static_cast<std::size_t>(std::max(9.0, number(i)));
    else if (a == "--game-server") o.extraServers.push_back(value(i));
    else if (a == "--max-subscribers") o.maxSubscribers = static_cast<std::size_t>(std::max(0.0, number(i)));
    else if (a == "--max-subscribers-per-address") o.maxSubscribersPerAddress = static_cast<std::size_t>(std::max(0.0, number(i)));
    else if (a == "--quota-exempt") {
      auto v = value(i);
      o.quotaExemptSet = true;
      if (v == "none") continue;
      try {
        for (auto& p : parseAddressList(v)) o.service.quotaExempt.push_back(p.to_string());
      } catch (const std::exception& e) {
        usage(std::string("--quota-exempt: ") + e.what());
      }
    }
    else if (a == "--allow-origin") o.extraOrigins.push_back(value(i));
    else if (a == "--network-threads") o.networkThreads = std::clamp(static_cast<int>(number(i)), 1, 64);
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else usage("unknown option " + a);
  }
  if (o.db.empty()) usage("--db is required");
  if (!o.quotaExemptSet) o.service.quotaExempt = {"127.0.0.1", "::1"};
  return o;
}

// One process per SQLite file: a second one would hold a live channel of its
// own and each would show only half the players. The lock is on a file of
// its own (an flock on the database file itself would be released by
// SQLite's own closing of that file) and ends with the process, however it ends.
void lockDatabase(const std::string& path) {
  const auto lockPath = path + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      throw std::runtime_error("another tolven-presence is already serving " + path +
                               "; one SQLite database takes one server (several instances need PostgreSQL)");
    throw std::runtime_error("cannot lock " + lockPath + ": " + std::strerror(errno));
  }
  // Kept open (and locked) for the life of the process.
}

// Runs fn once a period, the first time one period after the start (not at
// once), until the context stops or the timer is cancelled.
void every(asio::io_context& ioc, std::chrono::milliseconds period, std::function<void()> fn,
           std::vector<std::shared_ptr<asio::steady_timer>>& timers) {
  auto timer = std::make_shared<asio::steady_timer>(ioc);
  timers.push_back(timer);
  auto tick = std::make_shared<std::function<void(beast::error_code)>>();
  *tick = [timer, period, fn, weak = std::weak_ptr(tick)](beast::error_code ec) {
    if (ec) return;
    fn();
    timer->expires_after(period);
    if (auto t = weak.lock()) timer->async_wait([t](beast::error_code e) { (*t)(e); });
  };
  timer->expires_after(period);
  timer->async_wait([tick](beast::error_code ec) { (*tick)(ec); });
}

}  // namespace

int main(int argc, char** argv) {
  // Batches are parsed, stored and announced in large short-lived buffers;
  // handing their memory back to the system after each one cost more than
  // keeping it for the next.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  auto opts = parseArgs(argc, argv);
  log::setQuiet(opts.quiet);
  try {
    if (!opts.extraServers.empty()) {
      auto servers = defaultGameServers();
      for (auto& s : opts.extraServers) servers.push_back(s);
      setGameServers(servers);
    }
    if (!isPostgresUrl(opts.db)) lockDatabase(opts.db);
    auto repo = openRepository(opts.db, opts.storeRaw);
    // A second connection for reads: SQLite's WAL lets it read while the
    // writer commits.
    auto reader = openRepository(opts.db, opts.storeRaw);
    Clock clock;
    opts.service.sightingRetentionMs = opts.retentionDays * kDayMs;
    PresenceService service(*repo, clock, opts.service, reader.get());
    service.setEncoder([](const std::string& s) { return encodeTextFrame(s); });
    // A database that takes no writes is reported from the start.
    service.probeWrite();
    if (auto h = service.health(); !h.ok) log::error("storage_unhealthy", {{"problem", h.problem}});
    ApiOptions apiOptions;
    apiOptions.testClock = opts.testClock;
    apiOptions.rateBurst = opts.ratePerMinute;
    apiOptions.addressBurst = opts.addressRatePerMinute;
    for (auto& o : opts.extraOrigins) apiOptions.allowedOrigins.push_back(o);
    LiveHub hub;
    apiOptions.liveSubscribers = [&hub] { return hub.size(); };
    // On PostgreSQL any number of instances may serve one community: request
    // limits are counted in the database on a connection of their own, and
    // live changes announced by the others arrive through the feed.
    std::unique_ptr<Repository> limits;
    std::mutex limitsMutex;
    // Declared before the feed, whose thread sets it: it outlives that thread.
    std::promise<void> feedListening;
    std::unique_ptr<LiveFeed> feed;
    if (isPostgresUrl(opts.db)) {
      limits = openRepository(opts.db, false);
      apiOptions.sharedLimit = [&](const std::string& key, double burst, double windowMs) -> std::optional<bool> {
        std::lock_guard lock(limitsMutex);
        try {
          return limits->takeToken(key, burst, windowMs);
        } catch (const std::exception&) {
          return std::nullopt;  // counted here until the database answers again
        }
      };
      apiOptions.liveFeed = [&feed] { return feed && feed->connected() ? "ok" : "reconnecting"; };
    }
    Api api(service, apiOptions);
    // Network threads each run their own io_context, so a connection lives on
    // one thread and needs no strand. Two storage threads decode and check
    // request bodies; the service lets one at a time at the database, so one
    // batch is decoded while the one before it is written and synced.
    // Timers and signals run on the first network thread.
    std::vector<std::unique_ptr<asio::io_context>> network;
    std::vector<asio::io_context*> threads;
    for (int i = 0; i < opts.networkThreads; ++i) {
      network.push_back(std::make_unique<asio::io_context>(1));
      threads.push_back(network.back().get());
    }
    auto& ioc = *network.front();
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (auto* t : threads) keepRunning.push_back(asio::make_work_guard(*t));
    asio::thread_pool storagePool(2);
    asio::thread_pool readerPool(2);
    service.setSink(&hub);
    if (isPostgresUrl(opts.db)) {
      LiveFeedHandlers handlers;
      handlers.announcement = [&service](const std::string& payload) { service.applyAnnouncement(payload); };
      // The first time closes the gap since start-up. Connections are taken
      // only after it (below), so nobody has subscribed yet to need a new
      // snapshot, unless the feed took too long and they were let in first.
      handlers.listening = [&service, &hub, &feedListening, first = true]() mutable {
        service.resync(!first || hub.size() > 0);
        if (!first) log::info("live_resynced");
        if (first) feedListening.set_value();
        first = false;
      };
      feed = openPostgresFeed(opts.db, service.instanceId(), std::move(handlers));
      // A subscriber let in before this instance listens would miss what the
      // others announce meanwhile: its snapshot is older than the LISTEN.
      if (feedListening.get_future().wait_for(kFeedStartWait) != std::future_status::ready)
        log::warn("live_feed_slow", {{"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(kFeedStartWait).count()}});
    }
    SessionRegistry sessions;
    BodyBudget bodies(opts.bodiesInFlightMiB * 1024 * 1024);
    SubscriberSlots slots(opts.maxSubscribers, opts.maxSubscribersPerAddress);
    ServerContext ctx{api, service, hub, sessions, storagePool, readerPool, bodies, slots, opts.trustedProxies};

    auto address = asio::ip::make_address(opts.host == "localhost" ? "127.0.0.1" : opts.host);
    auto listener = std::make_shared<Listener>(threads, tcp::endpoint{address, opts.port}, ctx);
    listener->run();

    std::vector<std::shared_ptr<asio::steady_timer>> timers;
    every(ioc, std::chrono::seconds(10), [&] { service.sweep(); }, timers);
    every(ioc, std::chrono::seconds(20), [&] { hub.keepAlive(); }, timers);
    auto purge = [&] {
      asio::post(storagePool, [&] {
        try {
          if (auto n = service.purgeSightings()) log::info("sightings_purged", {{"count", n}});
        } catch (const std::exception& e) {
          log::error("purge_failed", {{"error", e.what()}});
        }
      });
    };
    purge();
    every(ioc, std::chrono::hours(1), purge, timers);
    every(ioc, std::chrono::seconds(10), [&] { asio::post(storagePool, [&] { service.probeWrite(); }); }, timers);
    if (feed)
      every(ioc, std::chrono::seconds(10), [&] {
        asio::post(storagePool, [&] {
          try {
            service.purgeAnnouncements();
          } catch (const std::exception& e) {
            log::warn("purge_failed", {{"error", e.what()}});
          }
        });
      }, timers);

    // Graceful stop: no new connections, subscribers told we are going away,
    // idle connections closed; a request in flight finishes and is answered.
    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    asio::steady_timer deadline(ioc);
    signals.async_wait([&](beast::error_code ec, int) {
      if (ec) return;
      log::info("stopping");
      ctx.stopping = true;
      listener->stop();
      for (auto& t : timers) t->cancel();
      hub.closeAll();
      sessions.stopAll();
      // Done when every session has ended, at the latest after 10 s.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto check = std::make_shared<std::function<void(beast::error_code)>>();
      *check = [&, until, weak = std::weak_ptr(check)](beast::error_code e) {
        if (e) return;
        if ((hub.size() == 0 && sessions.size() == 0) || std::chrono::steady_clock::now() > until) {
          for (auto* t : threads) t->stop();
          return;
        }
        deadline.expires_after(std::chrono::milliseconds(20));
        if (auto c = weak.lock()) deadline.async_wait([c](beast::error_code e2) { (*c)(e2); });
      };
      deadline.expires_after(std::chrono::milliseconds(1));
      deadline.async_wait([check](beast::error_code e) { (*check)(e); });
    });

    auto local = listener->local();
    log::info("started", {{"port", local.port()}});
    std::printf("listening http://%s:%u\n", opts.host.c_str(), static_cast<unsigned>(local.port()));
    std::fflush(stdout);

    std::vector<std::thread> running;
    for (std::size_t i = 1; i < threads.size(); ++i) running.emplace_back([t = threads[i]] { t->run(); });
    ioc.run();
    for (auto& r : running) r.join();
    storagePool.join();
    readerPool.join();
    feed.reset();
    log::info("stopped");
  } catch (const std::exception& e) {
    log::error("fatal", {{"error", e.what()}});
    return 1;
  }
  return 0;
}
