#include "csp.h"

#include <algorithm>
#include <vector>

namespace tolven {
namespace {

class SourceList {
 public:
  void add(std::string source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(std::move(source));
  }
  std::string join() const {
    std::string out;
    for (const auto& s : sources_) out += (out.empty() ? "" : " ") + s;
    return out;
  }

 private:
  std::vector<std::string> sources_;
};

bool isAddressOrLocal(std::string_view host) {
  if (host == "localhost" || host.find(':') != std::string_view::npos || host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<std::string> parentDomain(std::string_view host) {
  if (host.empty() || isAddressOrLocal(host)) return std::nullopt;
  const std::size_t firstDot = host.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  const std::string_view parent = host.substr(firstDot + 1);
  if (parent.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(parent);
}

std::optional<Origin> parseOrigin(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(rest);
  if (host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return Origin{scheme, std::string(rest), host};
}

std::string buildCsp(const ConnectOrigins& origins) {
  SourceList connect;
  connect.add("'self'");
  connect.add("ipc:");
  connect.add("ipc://localhost");
  const auto presence = parseOrigin(origins.presenceUrl);
  if (presence) {
    connect.add("https://" + presence->hostPort);
    connect.add("wss://" + presence->hostPort);
    // A plain-HTTP presence server (the local one) also needs its own scheme and the
    // matching WebSocket scheme, which the loopback sources below do not all cover.
    if (presence->scheme == "http" || presence->scheme == "ws") {
      connect.add("http://" + presence->hostPort);
      connect.add("ws://" + presence->hostPort);
    }
  }
  // Pictures come from the page itself, from notes (data:), from drawing (blob:) and from
  // the tile server; never from any other host, so a note cannot carry a tracking picture.
  SourceList img;
  img.add("'self'");
  img.add("data:");
  img.add("blob:");
  const auto tile = parseOrigin(origins.tileUrl);
  if (tile) {
    for (auto* list : {&connect, &img}) {
      list->add("https://" + tile->hostPort);
      if (tile->scheme == "http") list->add("http://" + tile->hostPort);
    }
  }
  for (const auto& origin : {presence, tile}) {
    if (!origin) continue;
    if (const auto domain = parentDomain(origin->host)) {
      connect.add("https://*." + *domain);
      connect.add("wss://*." + *domain);
    }
  }
  for (const auto& url : {origins.updateUrl, origins.releaseDownloadUrl}) {
    if (const auto origin = parseOrigin(url)) connect.add("https://" + origin->hostPort);
  }
  connect.add("http://localhost:*");
  connect.add("ws://localhost:*");
  connect.add("http://127.0.0.1:*");

  // A video or sound in a note is held in the note as a data: address, like a picture.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src " + img.join() +
         "; media-src 'self' data:; connect-src " + connect.join();
}

}  // namespace tolven
