/*
 * Resolves the address a request is charged to. That is the peer itself unless the peer is a
 * trusted proxy. Otherwise it is the first untrusted hop found by walking X-Forwarded-For from its
 * right end. Every comparison is between addresses normalized by plain, and parseAddressList
 * builds the trusted list in that same form.
 */
#include "src/client_address.hpp"

#include <algorithm>
#include <stdexcept>

namespace presence {
namespace {

// Strips only spaces and tabs, the whitespace expected around list items.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// IPv4 seen through an IPv6 socket compares as the plain IPv4 address.
boost::asio::ip::address plain(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

bool isTrusted(const boost::asio::ip::address& a, const std::vector<boost::asio::ip::address>& trusted) {
  return std::find(trusted.begin(), trusted.end(), plain(a)) != trusted.end();
}

}  // namespace

std::string clientAddress(const boost::asio::ip::address& peer, std::string_view forwardedFor,
                          const std::vector<boost::asio::ip::address>& trusted) {
  auto current = plain(peer);
  if (!isTrusted(current, trusted)) return current.to_string();
  // Walk from the right: each hop was added by the one before it.
  while (!forwardedFor.empty()) {
    auto comma = forwardedFor.rfind(',');
    auto part = trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    forwardedFor = comma == std::string_view::npos ? std::string_view{} : forwardedFor.substr(0, comma);
    boost::system::error_code ec;
    auto hop = boost::asio::ip::make_address(std::string(part), ec);
    // An unparsable hop stops the walk, and current stays the last trusted address.
    if (ec) break;
    current = plain(hop);
    // The first untrusted hop is the answer. If every hop is trusted, the loop runs out and the
    // leftmost hop is returned.
    if (!isTrusted(current, trusted)) break;
  }
  return current.to_string();
}

std::vector<boost::asio::ip::address> parseAddressList(std::string_view list) {
  std::vector<boost::asio::ip::address> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto part = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // Empty items from doubled or trailing commas are skipped, but an unparsable item throws
    // instead of being dropped.
    if (part.empty()) continue;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(part), ec);
    if (ec) throw std::invalid_argument("not an IP address: " + std::string(part));
    out.push_back(plain(a));
  }
  return out;
}

}  // namespace presence
