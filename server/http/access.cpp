/*
 * Answers the access and listen questions of the HTTP server. is_local_peer and
 * host_allowed_for_loopback judge whether a peer address or Host header counts as local, with
 * host_part stripping ports and brackets first. origin_matches_host compares an Origin header's
 * authority with Host, allowing for a default port written on one side only. parse_port and
 * listen_address turn the port and bind environment strings into an endpoint, parse_port falling
 * back to 7878 on bad input and listen_address failing on an address that is neither bracketed
 * IPv6 nor strict dotted IPv4.
 */
#include "http/access.hpp"

#include "common/text.hpp"

namespace tarnwick {

namespace ip = boost::asio::ip;

bool is_local_peer(const ip::address& peer) {
  if (peer.is_v4()) {
    return peer.to_v4().to_bytes()[0] == 127;
  }
  return peer.to_v6() == ip::address_v6::loopback();
}

std::string endpoint_text(const ip::tcp::endpoint& ep) {
  // Built by appending: chained operator+ here trips a false -Wrestrict
  // warning of GCC 12 at -O3.
  const bool v6 = ep.address().is_v6();
  std::string text = v6 ? "[" : "";
  text.append(ep.address().to_string()).append(v6 ? "]:" : ":").append(std::to_string(ep.port()));
  return text;
}

namespace {

// Splits "host:port" / "[v6]:port" / "host" into the host part.
std::string_view host_part(std::string_view host) {
  // "[::1]:80" gives "::1", and a '[' with no ']' returns the whole input. With exactly one colon
  // the port is cut, so "box:80" gives "box". With several colons, as in a bare "::1", the text is
  // kept whole.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(':') == colon) {
    return host.substr(0, colon);
  }
  return host;
}

}  // namespace

// Accepts any IP literal, "localhost" or the machine's own hostname, compared case-insensitively
// after dropping a port and one trailing dot. An empty name, or an empty own_hostname, never
// matches by name.
bool host_allowed_for_loopback(std::string_view host, std::string_view own_hostname) {
  std::string name = to_lower(host_part(host));
  if (!name.empty() && name.back() == '.') {
    name.pop_back();  // "localhost." is "localhost"
  }
  if (name.empty()) {
    return false;
  }
  boost::system::error_code ec;
  ip::make_address(name, ec);
  if (!ec) {
    return true;
  }
  return name == "localhost" || (!own_hostname.empty() && name == to_lower(own_hostname));
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
  if (origin.empty()) {
    return true;
  }
  // Origin is scheme://host[:port]; compare its authority with Host.
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) {
    return false;
  }
  std::string scheme = to_lower(origin.substr(0, sep));
  std::string authority = to_lower(origin.substr(sep + 3));
  std::string h = to_lower(host);
  if (authority == h) {
    return true;
  }
  // A default port may be spelled out on one side only.
  const std::string default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (default_port.empty()) {
    return false;
  }
  return authority + default_port == h || authority == h + default_port;
}

// An optional '+' then digits only. The bound is checked after each digit, so the value cannot
// grow past 65535 before rejection. "0" is accepted as 0, while "+", "" and "70000" give 7878.
unsigned short parse_port(const char* port_env) {
  constexpr unsigned short fallback = 7878;
  if (port_env == nullptr) {
    return fallback;
  }
  std::string_view s(port_env);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return fallback;
  }
  unsigned long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return fallback;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) {
      return fallback;
    }
  }
  return static_cast<unsigned short>(value);
}

namespace {

// Four dotted decimal octets, each 0-255 without leading zeros.
bool parse_ipv4(std::string_view s, ip::address_v4& out) {
  ip::address_v4::bytes_type bytes{};
  std::size_t part = 0;
  while (part < 4) {
    auto dot = s.find('.');
    std::string_view octet = s.substr(0, dot);
    if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == '0')) {
      return false;
    }
    unsigned value = 0;
    for (char c : octet) {
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) {
      return false;
    }
    bytes[part++] = static_cast<unsigned char>(value);
    if (dot == std::string_view::npos) {
      break;
    }
    s.remove_prefix(dot + 1);
  }
  if (part != 4 || s.find('.') != std::string_view::npos) {
    return false;
  }
  out = ip::address_v4(bytes);
  return true;
}

}  // namespace

Result<ip::tcp::endpoint> listen_address(const char* port_env, const char* bind_env) {
  const unsigned short port = parse_port(port_env);
  const std::string bind = bind_env != nullptr ? bind_env : "0.0.0.0";
  const std::string text = bind + ":" + std::to_string(port);
  const std::string_view invalid = "invalid socket address syntax";

  // The address is everything before the last colon; the port part is ours.
  std::string_view addr = std::string_view(text).substr(0, text.rfind(':'));
  if (!addr.empty() && addr.front() == '[') {
    if (addr.size() < 3 || addr.back() != ']') {
      return fail(std::string(invalid));
    }
    std::string inner(addr.substr(1, addr.size() - 2));
    if (inner.find('%') != std::string::npos) {
      return fail(std::string(invalid));
    }
    boost::system::error_code ec;
    auto v6 = ip::make_address_v6(inner, ec);
    if (ec) {
      return fail(std::string(invalid));
    }
    return ip::tcp::endpoint(v6, port);
  }
  ip::address_v4 v4;
  if (!parse_ipv4(addr, v4)) {
    return fail(std::string(invalid));
  }
  return ip::tcp::endpoint(v4, port);
}

}  // namespace tarnwick
