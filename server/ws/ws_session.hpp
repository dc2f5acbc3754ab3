#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "commands/dispatch.hpp"
#include "ws/ws_sessions.hpp"

namespace tarnwick {

// The largest WebSocket message the layer reads at all; longer ones end the
// connection. Requests above max_request_bytes are refused as malformed.
inline constexpr std::size_t max_ws_message_bytes = 16 << 20;

// Completes the WebSocket upgrade of `request` and runs the session until
// the peer goes away: requests are dispatched as tasks of their own, their
// responses and the station's events leave through one outgoing queue.
// The session registers with `sessions`, when given, so that it can be
// closed with "going away" when the process ends.
boost::asio::awaitable<void> run_ws_session(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> request, CommandContext ctx,
    std::shared_ptr<WsSessions> sessions = nullptr);

}  // namespace tarnwick
