#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"

namespace tarnwick {

// A loopback peer in the narrow sense: IPv4 with first octet 127, or ::1
// exactly. An IPv4-mapped address (::ffff:127.0.0.1) is not local.
bool is_local_peer(const boost::asio::ip::address& peer);

// The text form of a socket address: 0.0.0.0:7878, [::1]:7878.
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& ep);

inline constexpr std::string_view remote_disabled_body =
    "Tarnwick: remote access is disabled. Enable \"Allow Remote\" in the Tarnwick window running "
    "on the station machine, or connect from that machine itself.";

// Whether a request's Host header may be served to a loopback peer: an IP
// literal (with or without port), "localhost" or this machine's own name.
// Anything else is a foreign name resolved to this machine (DNS rebinding).
bool host_allowed_for_loopback(std::string_view host, std::string_view own_hostname);

// Whether a WebSocket upgrade's Origin names the same host and port as its
// Host header. Requests without Origin (non-browser clients) pass.
bool origin_matches_host(std::string_view origin, std::string_view host);

// The listen address from TARNWICK_PORT and TARNWICK_BIND (as given, not
// read from the environment here: nullptr means unset).
Result<boost::asio::ip::tcp::endpoint> listen_address(const char* port_env, const char* bind_env);

// The port from TARNWICK_PORT: digits with at most one leading '+', 0 to
// 65535; anything else falls back to 7878 silently.
unsigned short parse_port(const char* port_env);

}  // namespace tarnwick
