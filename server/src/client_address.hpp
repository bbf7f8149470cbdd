#pragma once
// Which address a request counts against for the per-address limits.
#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace presence {

// The peer's address; behind a trusted proxy, the rightmost address of
// X-Forwarded-For that is not itself a trusted proxy (the ones left of it
// are whatever the client chose to write). A forwarded value that is not an
// address counts as the proxy's own.
std::string clientAddress(const boost::asio::ip::address& peer, std::string_view forwardedFor,
                          const std::vector<boost::asio::ip::address>& trusted);

// "1.2.3.4,::1" → addresses; throws std::invalid_argument naming a bad one.
std::vector<boost::asio::ip::address> parseAddressList(std::string_view list);

}  // namespace presence
