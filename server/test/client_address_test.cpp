// Which address a request counts against, with and without a trusted proxy.
#include <gtest/gtest.h>

#include "src/client_address.hpp"

using namespace presence;
using boost::asio::ip::make_address;

TEST(ClientAddress, ForwardedAddressesOnlyFromTrustedProxies) {
  const auto proxies = parseAddressList("10.0.0.1, 10.0.0.2,::1");
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* counted;
  };
  const Case cases[] = {
      {"203.0.113.9", "", "203.0.113.9"},
      {"203.0.113.9", "198.51.100.1", "203.0.113.9"},           // not a proxy: its header is ignored
      {"10.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"10.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1"},    // the client wrote the left part
      {"10.0.0.1", "198.51.100.1, 10.0.0.2", "198.51.100.1"},   // through two proxies
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "garbage", "10.0.0.1"},
      {"::ffff:10.0.0.1", "198.51.100.1", "198.51.100.1"},      // IPv4 through an IPv6 socket
      {"::1", "2001:db8::5", "2001:db8::5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clientAddress(make_address(c.peer), c.forwarded, proxies), c.counted) << c.peer << " / " << c.forwarded;
  EXPECT_THROW(parseAddressList("10.0.0.1,proxy.example"), std::invalid_argument);
}
