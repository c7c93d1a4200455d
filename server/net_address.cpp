/*
 * Parses addresses and networks, derives the keys clients are counted under, and finds the client
 * behind proxies. Addresses pass through Unmapped before they are compared or made into keys, so
 * an IPv4 client looks the same whether it came as IPv4 or mapped into IPv6. ClientAddress ties
 * the parts together: it parses each forwarded entry and tests it against the trusted networks.
 */
#include "net_address.h"

#include <charconv>

namespace quelar::server {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<IpAddress> ParseAddress(std::string_view text) {
  text = Trim(text);
  // A proxy may write an IPv6 address in brackets.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // The length is bounded before the text is copied into a string.
  if (text.empty() || text.size() > 64) return std::nullopt;
  boost::system::error_code ec;
  IpAddress a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return Unmapped(a);
}

}  // namespace

IpAddress Unmapped(const IpAddress& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

std::string ClientKey(const IpAddress& address) {
  IpAddress a = Unmapped(address);
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  // Clears the low 64 bits, so 2001:db8:1:2::5 and 2001:db8:1:2::9 share one key.
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string NetworkKey(const IpAddress& address) {
  IpAddress a = Unmapped(address);
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  // Seven bytes are 56 bits: 2001:db8:1:2ff:: becomes 2001:db8:1:200::/56.
  for (std::size_t i = 7; i < bytes.size(); ++i) bytes[i] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/56";
}

// Expects `network` in unmapped form, as ParseCidr leaves it. Addresses of different families
// never match, and prefix 0 matches all of its own family.
bool Cidr::Contains(const IpAddress& address) const {
  IpAddress a = Unmapped(address);
  if (a.is_v4() != network.is_v4()) return false;
  auto match = [this](const auto& x, const auto& y) {
    int bits = prefix;
    for (std::size_t i = 0; i < x.size() && bits > 0; ++i, bits -= 8) {
      // For a /20, two bytes compare whole, then 4 bits remain and the mask is 0xF0. Both sides
      // are masked, so host bits set in the network do not matter.
      unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
      if ((x[i] & mask) != (y[i] & mask)) return false;
    }
    return true;
  };
  if (a.is_v4()) return match(a.to_v4().to_bytes(), network.to_v4().to_bytes());
  return match(a.to_v6().to_bytes(), network.to_v6().to_bytes());
}

std::optional<Cidr> ParseCidr(std::string_view text) {
  auto slash = text.find('/');
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const int max = address->is_v4() ? 32 : 128;
  int prefix = max;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The whole text after the slash must be a number in range: "/", "/-1", "/24x" and an IPv4
    // "/33" are refused.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || prefix < 0 || prefix > max)
      return std::nullopt;
  }
  return Cidr{*address, prefix};
}

bool InAny(const std::vector<Cidr>& networks, const IpAddress& a) {
  for (const auto& n : networks) {
    if (n.Contains(a)) return true;
  }
  return false;
}

IpAddress ClientAddress(const IpAddress& peer, const std::vector<std::string_view>& forwarded_for,
                        const std::vector<Cidr>& trusted) {
  IpAddress client = Unmapped(peer);
  if (!InAny(trusted, client)) return client;
  for (auto header = forwarded_for.rbegin(); header != forwarded_for.rend(); ++header) {
    std::string_view rest = *header;
    while (true) {
      auto comma = rest.rfind(',');
      std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
      auto address = ParseAddress(entry);
      if (!address) return client;
      client = *address;
      if (!InAny(trusted, client)) return client;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  // Every hop was trusted: the leftmost entry is the client, or the peer when there was no header.
  return client;
}

}  // namespace quelar::server
