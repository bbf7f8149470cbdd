/*
 * Defines the live_open and live_close commands and the address rules behind them. setLiveService
 * stores the transport and the page's connect origins in file-level state that both commands and
 * OpenArgs::check read. live_open's check parses the url with parseLiveUrl and asks
 * connectAllowsWebSocket whether the page may reach it; the run step parses it again and hands the
 * address to the service. canonical and canonicalSource give both sides of that comparison one
 * "host:port" spelling.
 */
#include "live_commands.h"

#include <array>
#include <charconv>

#include "text.h"

namespace tolven {
namespace {

using json = nlohmann::ordered_json;

LiveService* service = nullptr;
ConnectOrigins origins;

// "host:port" with the host in lower case and bracketed when it is an IPv6 address, the
// port spelled out even when it is the scheme's default: the one form both sides compare in.
std::string canonical(std::string_view host, std::uint16_t port) {
  // Example: ("::1", 80) gives "[::1]:80" and ("Example.COM", 443) gives "example.com:443".
  std::string h = asciiLower(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

// A source's "host" or "host:port" in the canonical form, with the default port of `secure`.
std::optional<std::string> canonicalSource(std::string_view hostPort, bool secure) {
  std::string_view host = hostPort;
  std::uint16_t port = secure ? 443 : 80;
  // The last colon separates a port only when it lies after any "]", so "[::1]" keeps its address
  // whole while "[::1]:8080" splits. With secure true, "example.com" becomes "example.com:443".
  const std::size_t close = hostPort.rfind(']');
  const std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = hostPort.substr(0, colon);
    const std::string_view digits = hostPort.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc()) return std::nullopt;
  }
  return canonical(host, port);
}

struct OpenArgs {
  static std::optional<std::string> check(std::string_view name, const json& args) {
    ArgReader read(name, args);
    const auto url = read.text("url");
    if (read.failed()) return read.error();
    const auto address = parseLiveUrl(*url);
    if (!address) return "not a WebSocket address: " + lossyUtf8(url->substr(0, 200));
    if (!connectAllowsWebSocket(origins, *address)) {
      return "refusing to open " + lossyUtf8(url->substr(0, 200)) + ": not an address the page may reach";
    }
    return std::nullopt;
  }
};

const auto kCommands = std::to_array<CommandDef>({
    {"live_open", OpenArgs::check,
     [](std::string_view, const json& args, CommandContext& context, const Respond& respond) {
       // Until setLiveService has given a transport, an open fails with this text rather than
       // going through a null pointer.
       if (service == nullptr) return respond(CommandResult::failure("the host has no live-channel transport"));
       const auto address = parseLiveUrl(args["url"].get_ref<const std::string&>());
       respond(CommandResult::json(json{{"id", service->open(*address, context.caller)}}));
     }},
    {"live_close",
     [](std::string_view name, const json& args) -> std::optional<std::string> {
       ArgReader read(name, args);
       read.unsignedInt("id");
       if (read.failed()) return read.error();
       return std::nullopt;
     },
     [](std::string_view, const json& args, CommandContext&, const Respond& respond) {
       // With no transport there is nothing to end; the reply is null either way.
       if (service != nullptr) service->close(args["id"].get<std::uint64_t>());
       respond(CommandResult::json(nullptr));
     }},
});

}  // namespace

std::optional<LiveAddress> parseLiveUrl(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = asciiLower(url.substr(0, sep));
  if (scheme != "ws" && scheme != "wss") return std::nullopt;
  LiveAddress a;
  a.secure = scheme == "wss";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  a.port = a.secure ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be digits in 1..65535, so ":0", ":65536" and ":80x" all fail.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    a.port = static_cast<std::uint16_t>(value);
  }
  a.host = std::string(host);
  a.hostPort = std::string(authority);
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  }
  a.target = target.empty() ? "/" : target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return a;
}

bool connectAllowsWebSocket(const ConnectOrigins& given, const LiveAddress& address) {
  // There are three ways in, tried in order. The first is plain ws to localhost on any port. The
  // second is the presence origin's own host and port, where a plain presence scheme also admits
  // plain ws. The third is wss on 443 to a subdomain of the domain parentDomain gives for the
  // presence or tile host.
  const std::string here = canonical(address.host, address.port);
  if (!address.secure && asciiLower(address.host) == "localhost") return true;
  const auto presence = parseOrigin(given.presenceUrl);
  if (presence) {
    const bool plain = presence->scheme == "http" || presence->scheme == "ws";
    if ((address.secure || plain) && canonicalSource(presence->hostPort, address.secure) == here) return true;
  }
  if (!address.secure || address.port != 443) return false;
  const std::string host = asciiLower(address.host);
  for (const auto& origin : {presence, parseOrigin(given.tileUrl)}) {
    if (!origin) continue;
    const auto domain = parentDomain(origin->host);
    // The host must be longer than the domain plus its dot and end in "." + domain. With domain
    // "example.org", "live.example.org" passes while "example.org" and "liveexample.org" do not.
    if (domain && host.size() > domain->size() + 1 && host.ends_with("." + asciiLower(*domain))) return true;
  }
  return false;
}

void setLiveService(LiveService* s, ConnectOrigins o) {
  service = s;
  origins = std::move(o);
}

std::span<const CommandDef> liveCommands() { return kCommands; }

}  // namespace tolven
