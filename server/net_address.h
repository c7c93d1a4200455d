// Client addresses as the limits see them. An IPv6 client counts as its /64, since one household
// or one rented server is handed a whole /64 and can pick any address in it; an IPv4 client counts
// as its address, and an IPv4-mapped IPv6 address as the IPv4 address inside it.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelar::server {

using IpAddress = boost::asio::ip::address;

// ::ffff:a.b.c.d as a.b.c.d; any other address unchanged.
IpAddress Unmapped(const IpAddress& a);

// The key a client is counted under: "192.0.2.7", or "2001:db8:1:2::/64" for every address of
// that /64.
std::string ClientKey(const IpAddress& a);

// The wider key a crowd of one customer shares: "192.0.2.7" for IPv4 (as ClientKey), or
// "2001:db8:1:200::/56" for IPv6, since a customer is often handed a /56 of 256 /64s.
std::string NetworkKey(const IpAddress& a);

// A network such as 10.0.0.0/8 or 2001:db8::/32; a bare address is the network of that address.
struct Cidr {
  IpAddress network;
  int prefix = 0;
  bool Contains(const IpAddress& a) const;
};
std::optional<Cidr> ParseCidr(std::string_view text);
bool InAny(const std::vector<Cidr>& networks, const IpAddress& a);

// The client behind trusted proxies. When the peer is one of `trusted`, the X-Forwarded-For
// values (every header, in order) are read from the right: each trusted hop is skipped, and the
// first address that is not trusted is the client. An entry that is not an address ends the walk
// at the last address known good, so a client cannot pass itself off as someone else by writing
// its own header; a peer that is not trusted is always the client.
IpAddress ClientAddress(const IpAddress& peer, const std::vector<std::string_view>& forwarded_for,
                        const std::vector<Cidr>& trusted);

}  // namespace quelar::server
