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
// connection. Requests above max_request_bytes (1 MiB) are refused as
// malformed, so this only needs to be a little larger.
inline constexpr std::size_t max_ws_message_bytes = (1 << 20) + (64 << 10);

// Answers and events waiting for one session's socket; a session whose
// client stops reading is closed when they would pass this.
inline constexpr std::size_t max_queued_bytes = 16 << 20;

// Requests of one session running at once; the session reads no further
// request until one of them has answered.
inline constexpr std::size_t max_requests_in_flight = 32;

// Events are taken from the station's channel only while less than this
// waits in the queue; behind a slow socket they stay in the channel, whose
// capacity then decides which are lost.
inline constexpr std::size_t event_queue_budget_bytes = 64 << 10;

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
