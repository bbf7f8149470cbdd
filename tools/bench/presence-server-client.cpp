// Load generator for tools/bench/presence-server. Plain POSIX sockets and
// epoll (no Beast), so the client costs little next to the server it measures.
//   presence-server-client PORT[,PORT...] --ingest
//     one ingest round; prints its pings per second
//   presence-server-client PORT[,PORT...] SERVER_PID [SUBSCRIBERS]
//     prints: fanout_p99_ms=N floor_p99_ms=N fanout_ratio=N idle_conn_kib=N
// With several ports (instances sharing one database) the ingest clients and
// the subscribers are spread over them, pings are posted to the first, and the
// second form prints: pg_fanout_p99_ms=N
//
// The floor is the same fan-out without the server: one thread writing the
// same frame to as many connected loopback sockets with plain non-blocking
// writes, received by the same reader loop. Most of the fan-out's cost is
// the kernel's loopback TCP, so the ratio says what the server adds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
int port = 0;
std::vector<int> ports;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int connectLoopback(int to = port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(to));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect: " + std::string(strerror(errno)));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void writeAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    auto n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) throw std::runtime_error("write failed");
    off += static_cast<std::size_t>(n);
  }
}

// Sends one POST on a keep-alive connection and waits for the whole answer.
int post(int fd, const std::string& path, const std::string& body) {
  writeAll(fd, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string in;
  char buf[8192];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("read failed");
    in.append(buf, static_cast<std::size_t>(n));
    auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = in.find("Content-Length: ");
    std::size_t len = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
    if (in.size() >= end + 4 + len) return std::stoi(in.substr(9, 3));
  }
}

std::string uuid(int n) {
  char b[40];
  std::snprintf(b, sizeof b, "00000000-0000-4000-8000-%012d", n);
  return b;
}

std::string pingJson(const std::string& server, long id, double x, double y) {
  char b[512];
  std::snprintf(b, sizeof b,
                R"({"kind":"move","server":"%s","characterId":"%ld","characterName":"Bench%ld","class":"Sage",)"
                R"("discipline":"Seer","areaId":"137438953622","areaName":"Korriban","areaMode":null,"x":%.1f,)"
                R"("y":%.1f,"h":12,"heading":0,"hp":100,"hpMax":100,"status":"ic","lfrp":false,"instance":null,)"
                R"("logTs":null,"raw":null})",
                server.c_str(), id, id, x, y);
  return b;
}

std::string batchJson(int install, const std::vector<std::string>& pings) {
  std::string s = R"({"installId":")" + uuid(install) + R"(","appVersion":"0.1.0","pings":[)";
  for (std::size_t i = 0; i < pings.size(); ++i) s += (i ? "," : "") + pings[i];
  return s + R"(],"sightings":[]})";
}

// User plus system CPU time of a process, in ms.
double cpuMs(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto rest = stat.substr(stat.rfind(')') + 2);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < rest.size()) {
    auto sp = rest.find(' ', start);
    fields.push_back(rest.substr(start, sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  // utime and stime are fields 14 and 15 of the whole line.
  return (std::stod(fields.at(11)) + std::stod(fields.at(12))) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rssKib(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  throw std::runtime_error("no VmRSS");
}

// Concurrent clients, each with its own install and 200 characters, sending
// 200-ping batches back to back.
double ingest() {
  const int clients = 8, batches = 40, perBatch = 200;
  std::atomic<long> pings{0};
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = connectLoopback(ports[static_cast<std::size_t>(c) % ports.size()]);
      for (int b = 0; b < batches; ++b) {
        std::vector<std::string> list;
        for (int i = 0; i < perBatch; ++i)
          list.push_back(pingJson("he3000", 900000L + c * 1000 + i, 10.0 * b + i, 5.0 * i));
        if (post(fd, "/v1/pings", batchJson(1000 + c, list)) != 200) throw std::runtime_error("ingest refused");
        pings += perBatch;
      }
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  return pings / (msSince(t0) / 1000.0);
}

struct Subscriber {
  int fd = -1;
  std::string in;
  bool upgraded = false;
  int received = 0;  // text frames after the snapshot
  bool snapshot = false;
};

void sendPong(int fd, const std::string& payload) {
  std::string f;
  f += static_cast<char>(0x8A);
  f += static_cast<char>(0x80 | payload.size());
  f.append("\0\0\0\0", 4);  // zero mask: payload unchanged
  f += payload;
  writeAll(fd, f);
}

// Reads what is there; calls onText for every complete text frame.
template <typename F>
bool pump(Subscriber& s, F&& onText) {
  char buf[16384];
  for (;;) {
    auto n = ::read(s.fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) break;
    s.in.append(buf, static_cast<std::size_t>(n));
    // A short read emptied the socket: spare the extra call that would say so.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  if (!s.upgraded) {
    auto end = s.in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    if (s.in.compare(9, 3, "101") != 0) return false;
    s.upgraded = true;
    s.in.erase(0, end + 4);
  }
  for (;;) {
    if (s.in.size() < 2) return true;
    auto b0 = static_cast<unsigned char>(s.in[0]), b1 = static_cast<unsigned char>(s.in[1]);
    std::size_t len = b1 & 0x7f, head = 2;
    if (len == 126) {
      if (s.in.size() < 4) return true;
      len = (static_cast<unsigned char>(s.in[2]) << 8) | static_cast<unsigned char>(s.in[3]);
      head = 4;
    } else if (len == 127) {
      if (s.in.size() < 10) return true;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(s.in[2 + i]);
      head = 10;
    }
    if (s.in.size() < head + len) return true;
    int opcode = b0 & 0x0f;
    if (opcode == 1) onText(s, std::string_view(s.in).substr(head, len));
    if (opcode == 9) sendPong(s.fd, s.in.substr(head, len));
    if (opcode == 8) return false;
    s.in.erase(0, head + len);
  }
}

// p99 of the latencies.
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(v.size()))) - 1];
}

// The bare broadcast: connects `count` loopback sockets to a listener of our
// own, then `rounds` times writes one frame of frameBytes to every accepted
// socket from one thread, 50 ms apart, and returns the p99 from just before
// each round's first write to each receipt.
double floorP99(int count, int rounds, std::size_t frameBytes) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 4096) != 0)
    throw std::runtime_error("floor listener: " + std::string(strerror(errno)));
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int savedPort = port;
  port = ntohs(addr.sin_port);
  std::vector<int> readers, writers;
  for (int i = 0; i < count; ++i) {
    readers.push_back(connectLoopback());
    int w = accept(lfd, nullptr, nullptr);
    if (w < 0) throw std::runtime_error("floor accept: " + std::string(strerror(errno)));
    int one = 1;
    setsockopt(w, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ioctl(w, FIONBIO, &one);
    ioctl(readers.back(), FIONBIO, &one);
    writers.push_back(w);
  }
  port = savedPort;
  close(lfd);
  // The frame a ping is on the live channel: a text frame of about that size.
  std::string frame;
  frame += static_cast<char>(0x81);
  frame += static_cast<char>(126);
  frame += static_cast<char>((frameBytes >> 8) & 0xff);
  frame += static_cast<char>(frameBytes & 0xff);
  frame += std::string(frameBytes, 'x');

  int ep = epoll_create1(0);
  for (int i = 0; i < count; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, readers[static_cast<std::size_t>(i)], &ev);
  }
  std::vector<std::atomic<long long>> sentAt(static_cast<std::size_t>(rounds));
  std::thread writer([&] {
    for (int r = 0; r < rounds; ++r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sentAt[static_cast<std::size_t>(r)] = Clock::now().time_since_epoch().count();
      for (int w : writers)
        if (::write(w, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
          throw std::runtime_error("floor write fell short");
    }
  });
  std::vector<std::size_t> got(static_cast<std::size_t>(count), 0);
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(count) * rounds);
  std::vector<epoll_event> events(1024);
  char buf[65536];
  const auto t0 = Clock::now();
  while (latencies.size() < static_cast<std::size_t>(count) * rounds) {
    if (msSince(t0) > 120000) throw std::runtime_error("floor timed out");
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      auto i = events[static_cast<std::size_t>(k)].data.u32;
      for (;;) {
        auto m = ::read(readers[i], buf, sizeof buf);
        if (m <= 0) break;
        auto before = got[i] / frame.size();
        got[i] += static_cast<std::size_t>(m);
        auto now = Clock::now().time_since_epoch().count();
        for (auto r = before; r < got[i] / frame.size(); ++r)
          latencies.push_back(static_cast<double>(now - sentAt[r].load()) / 1e6);
      }
    }
  }
  writer.join();
  for (int fd : readers) close(fd);
  for (int fd : writers) close(fd);
  close(ep);
  return p99(latencies);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT[,PORT...] --ingest | PORT[,PORT...] SERVER_PID [SUBSCRIBERS]\n", argv[0]);
    return 2;
  }
  for (const char* p = argv[1]; *p;) {
    ports.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p) ++p;
  }
  port = ports.front();
  const bool cluster = ports.size() > 1;
  if (std::string(argv[2]) == "--ingest") {
    try {
      std::printf("%.0f\n", ingest());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench failed: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  int serverPid = std::atoi(argv[2]);
  int subscribers = argc > 3 ? std::atoi(argv[3]) : 5000;
  try {
    // Idle subscribers: the server's resident memory before and after.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = rssKib(serverPid);
    int ep = epoll_create1(0);
    std::vector<Subscriber> subs(static_cast<std::size_t>(subscribers));
    for (int i = 0; i < subscribers; ++i) {
      auto& s = subs[static_cast<std::size_t>(i)];
      s.fd = connectLoopback(ports[static_cast<std::size_t>(i) % ports.size()]);
      writeAll(s.fd,
               "GET /v1/live?server=he4000 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
      int fl = 1;
      ioctl(s.fd, FIONBIO, &fl);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<uint32_t>(i);
      epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
    }
    std::vector<epoll_event> events(1024);
    auto loop = [&](auto&& onText, auto&& done, double timeoutMs) {
      auto t0 = Clock::now();
      while (!done()) {
        if (msSince(t0) > timeoutMs) throw std::runtime_error("timed out waiting for the live channel");
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < n; ++k) {
          auto& s = subs[events[static_cast<std::size_t>(k)].data.u32];
          if (!pump(s, onText)) throw std::runtime_error("subscriber closed");
        }
      }
    };
    int snapshots = 0;
    loop([&](Subscriber& s, std::string_view) {
           if (!s.snapshot) ++snapshots;
           s.snapshot = true;
         },
         [&] { return snapshots == subscribers; }, 60000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long after = rssKib(serverPid);
    double idleKib = static_cast<double>(after - before) / subscribers;

    // Fan-out: one ping at a time from a separate connection; latency from
    // just before the POST is written to each subscriber's receipt.
    const int rounds = 40;
    std::vector<std::atomic<long long>> sentAt(rounds);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(rounds) * subscribers);
    std::atomic<int> posted{0};
    const double serverCpu0 = cpuMs(serverPid);
    const double clientCpu0 = cpuMs(getpid());
    const auto fanoutStart = Clock::now();
    std::thread poster([&] {
      int fd = connectLoopback();
      for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sentAt[static_cast<std::size_t>(r)] = Clock::now().time_since_epoch().count();
        post(fd, "/v1/pings", batchJson(9999, {pingJson("he4000", 777000 + r % 5, r, r)}));
        ++posted;
      }
      close(fd);
    });
    long total = 0;
    std::size_t frameBytes = 0;
    loop([&](Subscriber& s, std::string_view text) {
           frameBytes = text.size();
           auto r = static_cast<std::size_t>(s.received++);
           auto now = Clock::now().time_since_epoch().count();
           latencies.push_back(static_cast<double>(now - sentAt[r].load()) / 1e6);
           ++total;
         },
         [&] { return total == static_cast<long>(rounds) * subscribers; }, 120000);
    poster.join();
    std::fprintf(stderr,
                 "fanout: per round of %d subscribers, server cpu %.1f ms, bench client cpu %.1f ms; wall %.0f ms for %d rounds\n",
                 subscribers, (cpuMs(serverPid) - serverCpu0) / rounds, (cpuMs(getpid()) - clientCpu0) / rounds,
                 msSince(fanoutStart), rounds);
    const double fanout = p99(latencies);
    for (auto& s : subs) close(s.fd);
    close(ep);
    if (cluster) {
      std::printf("pg_fanout_p99_ms=%.1f\n", fanout);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double floor = floorP99(subscribers, rounds, frameBytes);

    std::printf("fanout_p99_ms=%.1f floor_p99_ms=%.1f fanout_ratio=%.2f idle_conn_kib=%.2f\n", fanout, floor,
                fanout / floor, idleKib);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
