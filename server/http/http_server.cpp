/*
 * Accepts TCP connections, counts them per peer address and in total, and serves each admitted one
 * as a keep-alive HTTP loop; a connection past either cap gets a fixed 503 instead. Each request
 * first passes an access gate (the remote-access flags, and a Host check for loopback peers), then
 * goes to a WebSocket session at /ws, the log page at /api/log, or the static files. File reads
 * and the log page run on the blocking pool, so disk work never holds a connection's strand. bind
 * must succeed before start spawns the accept loop. shut_down closes the acceptor on its own
 * executor, then closes the WebSocket sessions and waits for them.
 */
#include "http/http_server.hpp"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "app/tasks.hpp"
#include "common/log.hpp"
#include "http/access.hpp"
#include "http/static_files.hpp"
#include "logging/log_page.hpp"
#include "ws/ws_session.hpp"
#include "ws/ws_sessions.hpp"

namespace tarnwick {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Completion token that yields (error_code, result) tuples instead of throwing, so each await
// checks its error inline.
constexpr auto tuple_awaitable = net::as_tuple(net::use_awaitable);
// Set as the parser's body limit; a larger body fails the read, which ends the connection without
// an answer.
constexpr std::size_t max_request_body = 64 * 1024;
// How many refusal coroutines may be alive at once; past this, refused sockets are closed without
// the 503.
constexpr std::size_t max_refusals_answered = 64;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Mirrors the request's HTTP version and keep-alive; prepare_payload sets Content-Length from the
// body.
Response text_response(const Request& req, http::status status, std::string_view content_type,
                       std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// 405 with an Allow header naming the methods the route accepts.
Response method_not_allowed(const Request& req, std::string_view allow) {
  auto res = text_response(req, http::status::method_not_allowed, "text/plain; charset=utf-8",
                           "method not allowed");
  res.set(http::field::allow, allow);
  return res;
}

// Open failure and read failure give distinct texts, which serve_static logs.
Result<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail("cannot open " + file.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    return fail("cannot read " + file.string());
  }
  return out.str();
}

// The connections open at once, by peer address. A connection counts from
// its accept until its session ends; a place may outlive the server (a
// session frame is destroyed with the runtime), so it shares the count.
class ConnectionCount : public std::enable_shared_from_this<ConnectionCount> {
 public:
  ConnectionCount(std::size_t per_peer, std::size_t total) : per_peer_(per_peer), total_(total) {}

  // One admitted connection; gives its place back when it goes.
  class Place {
   public:
    Place(std::shared_ptr<ConnectionCount> owner, net::ip::address peer)
        : owner_(std::move(owner)), peer_(peer) {}
    // The defaulted move leaves the source's owner_ null, so only the moved-to Place releases;
    // this lets optional<Place> be moved into the session frame.
    Place(Place&& other) noexcept = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_) {
        owner_->release(peer_);
      }
    }

   private:
    std::shared_ptr<ConnectionCount> owner_;
    net::ip::address peer_;
  };

  // A place for a new connection from `peer`, or nothing past a cap.
  // Refusals are logged at most once a minute, so a flood of connections
  // cannot flood the log too.
  std::optional<Place> admit(const tcp::endpoint& peer) {
    std::lock_guard lock(mutex_);
    // operator[] inserts a zero entry for an unseen address, which the refusal path below must
    // erase, or the map would grow with every refused address.
    std::size_t& from_peer = by_peer_[peer.address()];
    // Caps are checked before counting: with per_peer 64, a peer already holding 64 is refused, as
    // is anyone once 512 are open in all.
    if (from_peer >= per_peer_ || open_ >= total_) {
      if (from_peer == 0) {
        by_peer_.erase(peer.address());
      }
      ++refused_;
      const auto now = std::chrono::steady_clock::now();
      // The first refusal logs at once with a count of 1; later refusals within the minute only
      // accumulate, and the first one after the minute reports them all, exchange resetting the
      // count to 0.
      if (!last_warning_ || now - *last_warning_ >= std::chrono::minutes(1)) {
        last_warning_ = now;
        logger_for("tarnwick_server")
            ->warn(
                "refused {} connections past the limits ({} in all, {} per address), the "
                "latest from {}",
                std::exchange(refused_, 0), total_, per_peer_, endpoint_text(peer));
      }
      return std::nullopt;
    }
    ++from_peer;
    ++open_;
    // shared_from_this needs this object to be owned by a shared_ptr, as Impl's make_shared
    // provides.
    return std::make_optional<Place>(shared_from_this(), peer.address());
  }

  // Refused connections are answered while few such answers are pending;
  // past that they are closed at once.
  bool start_refusal() { return refusing_.fetch_add(1) < max_refusals_answered; }
  void end_refusal() { --refusing_; }

 private:
  // Drops a peer's entry when its count reaches zero, so the map holds only addresses with open
  // connections.
  void release(const net::ip::address& peer) {
    std::lock_guard lock(mutex_);
    if (auto it = by_peer_.find(peer); it != by_peer_.end() && --it->second == 0) {
      by_peer_.erase(it);
    }
    --open_;
  }

  std::size_t per_peer_;
  std::size_t total_;
  std::mutex mutex_;
  std::map<net::ip::address, std::size_t> by_peer_;
  std::size_t open_ = 0;
  std::size_t refused_ = 0;  // since the last warning
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
  // Atomic rather than under mutex_, since end_refusal runs from refusal completion handlers on
  // other strands.
  std::atomic<std::size_t> refusing_{0};
};

// Content-Length must stay equal to the body's 31 bytes if the text is edited.
constexpr std::string_view busy_response =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 31\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Tarnwick: too many connections.";

// Answers a connection past the caps with 503 and closes it. The client is
// given a moment to read the answer before the close, so the answer is not
// lost to a reset; the read side is drained meanwhile.
net::awaitable<void> refuse_busy(tcp::socket socket) {
  // Writes the prebuilt bytes without reading the request first.
  auto [wec, wn] = co_await net::async_write(socket, net::buffer(busy_response), tuple_awaitable);
  if (!wec) {
    boost::system::error_code ignored;
    // Half-closes the send side so the client sees the end of the answer while the read side stays
    // open for draining.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    beast::tcp_stream stream(std::move(socket));
    // The drain ends on the peer's close, any read error, or this one-second deadline; the
    // stream's destructor then closes the socket.
    stream.expires_after(std::chrono::seconds(1));
    char sink[1024];
    // Reads are discarded; they only empty the receive buffer so the close does not turn into a
    // reset.
    for (;;) {
      auto [rec, rn] = co_await stream.async_read_some(net::buffer(sink), tuple_awaitable);
      if (rec) {
        break;
      }
    }
  }
}

}  // namespace

struct HttpServer::Impl {
  net::io_context& ioc;
  net::thread_pool& blocking;
  ServerOptions options;
  tcp::acceptor acceptor;
  // Reads options in its default initializer, so options must stay declared before this member to
  // be initialized first.
  std::shared_ptr<ConnectionCount> connections =
      std::make_shared<ConnectionCount>(options.max_connections_per_peer, options.max_connections);
  // Shared with every WebSocket session and with shut_down, which closes and awaits them.
  std::shared_ptr<WsSessions> sessions = std::make_shared<WsSessions>();

  Impl(net::io_context& i, net::thread_pool& b, ServerOptions o)
      : ioc(i), blocking(b), options(std::move(o)), acceptor(i) {}

  net::awaitable<Response> serve_static(const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      co_return method_not_allowed(req, "GET, HEAD");
    }
    // Given the whole target, query included, so a redirect can keep the query.
    StaticTarget target = resolve_static(options.frontend_dir, req.target());
    switch (target.kind) {
      case StaticTarget::Kind::bad_path:
        co_return text_response(req, http::status::bad_request, "text/plain; charset=utf-8",
                                "invalid path");
      case StaticTarget::Kind::not_found:
        co_return text_response(req, http::status::not_found, "text/plain; charset=utf-8",
                                "not found");
      case StaticTarget::Kind::redirect: {
        auto res =
            text_response(req, http::status::temporary_redirect, "text/plain; charset=utf-8", "");
        res.set(http::field::location, target.location);
        co_return res;
      }
      case StaticTarget::Kind::file:
        break;
    }
    // Not Beast's file_body: it reads the file while the response is being
    // written, on the connection's thread rather than the blocking pool, and
    // after the status line and headers have gone out, so a file that fails
    // mid-read could only cut the connection instead of answering 500 "could
    // not read file" and logging why. The interface's files are small; one
    // whole read keeps every answer as it is.
    auto read = [file = target.file] { return read_whole_file(file); };
    // The whole file is read on the blocking pool; the coroutine resumes with the Result.
    auto body = co_await run_on_pool(&blocking, std::move(read));
    if (!body) {
      logger_for("tarnwick_server::http")->error("static file: {}", body.error());
      co_return text_response(req, http::status::internal_server_error, "text/plain; charset=utf-8",
                              "could not read file");
    }
    auto res =
        text_response(req, http::status::ok, content_type_for(target.file), std::move(*body));
    // HEAD keeps GET's Content-Length but sends no body; the length is set again after clearing
    // because prepare_payload had taken it from the full body.
    if (req.method() == http::verb::head) {
      const auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    co_return res;
  }

  net::awaitable<Response> serve_log_page(const Request& req) {
    if (req.method() != http::verb::get) {
      co_return method_not_allowed(req, "GET");
    }
    // log_page_response reads the log file and blocks, hence the pool; its int status is cast
    // straight to http::status.
    auto page = co_await run_on_pool(&blocking, [] { return log_page_response(); });
    co_return text_response(req, static_cast<http::status>(page.status), page.content_type,
                            std::move(page.body));
  }

  // Handles one connection: keep-alive requests until the peer closes, or
  // hands the connection to a WebSocket session on upgrade.
  net::awaitable<void> session(tcp::socket socket, [[maybe_unused]] ConnectionCount::Place place) {
    auto log = logger_for("tarnwick_server::http");
    boost::system::error_code peer_ec;
    // The peer may already be gone; the connection then ends silently and its Place is released
    // with the frame.
    const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) {
      co_return;
    }
    // Computed once per connection; used by the gate and passed into a WebSocket's command
    // context.
    const bool local = is_local_peer(peer.address());
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;

    for (;;) {
      // A fresh 60-second deadline for each request, so an idle keep-alive connection times out
      // and closes.
      stream.expires_after(std::chrono::seconds(60));
      // A new parser per request, because a parser handles one message; the buffer outlives it so
      // bytes read past one request serve the next.
      http::request_parser<http::string_body> parser;
      parser.body_limit(max_request_body);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
      // The peer closed cleanly between requests.
      if (ec == http::error::end_of_stream) {
        break;
      }
      if (ec) {
        // Timeouts, aborts and resets are ordinary endings and are not logged.
        if (ec != beast::error::timeout && ec != net::error::operation_aborted &&
            ec != net::error::connection_reset) {
          log->debug("request from {} failed: {}", endpoint_text(peer), ec.message());
        }
        break;
      }
      Request req = parser.release();
      log->debug("{} {} from {}", log_quote(req.method_string()), log_quote(req.target()),
                 endpoint_text(peer));

      // route may consume the stream for a WebSocket; then nothing may be written to it.
      std::optional<Response> routed = co_await route(req, peer, local, stream);
      if (!routed) {
        co_return;  // the connection became a WebSocket session and ended
      }
      Response& res = *routed;
      log->debug("{} {} -> {}", log_quote(req.method_string()), log_quote(req.target()),
                 res.result_int());
      const bool keep_alive = res.keep_alive();
      auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
      if (wec) {
        log->error("writing response to {} failed: {}", endpoint_text(peer), wec.message());
        break;
      }
      if (!keep_alive) {
        break;
      }
    }
    boost::system::error_code ignored;
    // Half-closes after the loop so the client sees the end of the stream.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  // The access gate, then the route table. A /ws upgrade consumes the stream
  // and answers nothing.
  net::awaitable<std::optional<Response>> route(Request& req, const tcp::endpoint& peer, bool local,
                                                beast::tcp_stream& stream) {
    const auto& state = options.state;
    // A non-loopback peer is refused unless remote viewing or remote commands are allowed; each
    // such request is logged.
    if (!local && !state->remote_view_allowed() && !state->remote_command_allowed()) {
      logger_for("tarnwick_server")
          ->warn("rejected connection from {}: remote access is disabled", endpoint_text(peer));
      co_return text_response(req, http::status::forbidden, "text/plain; charset=utf-8",
                              std::string(remote_disabled_body));
    }
    // A missing Host gives an empty view, which passes the check below.
    const std::string_view host = req[http::field::host];
    // Applies only to loopback peers, against names resolved to this machine.
    if (local && !host.empty() && !host_allowed_for_loopback(host, options.hostname)) {
      logger_for("tarnwick_server")
          ->warn("rejected request from {} for host {}", endpoint_text(peer), log_quote(host));
      co_return text_response(req, http::status::forbidden, "text/plain; charset=utf-8",
                              "Tarnwick: this host name is not served; use the station's address "
                              "or localhost.");
    }

    std::string_view target = req.target();
    // Routing ignores the query: "/ws?x=1" still reaches the WebSocket route.
    std::string_view path = target.substr(0, target.find('?'));
    if (path == "/ws") {
      if (req.method() != http::verb::get) {
        co_return method_not_allowed(req, "GET");
      }
      if (!beast::websocket::is_upgrade(req)) {
        co_return text_response(req, http::status::bad_request, "text/plain; charset=utf-8",
                                "expected a WebSocket upgrade");
      }
      // A missing Origin passes; a mismatched one is refused and logged.
      if (!origin_matches_host(req[http::field::origin], host)) {
        logger_for("tarnwick_server")
            ->warn("rejected WebSocket from {}: origin {} does not match host {}",
                   endpoint_text(peer), log_quote(req[http::field::origin]), log_quote(host));
        co_return text_response(req, http::status::forbidden, "text/plain; charset=utf-8",
                                "Tarnwick: cross-site WebSocket requests are refused.");
      }
      CommandContext ctx{options.state,  local,           &blocking,
                         options.motion, options.central, options.refresh};
      // Stream and request are moved away here, so only nullopt may follow.
      co_await run_ws_session(std::move(stream), std::move(req), std::move(ctx), sessions);
      co_return std::nullopt;
    }
    if (path == "/api/log") {
      co_return co_await serve_log_page(req);
    }
    co_return co_await serve_static(req);
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      // Each socket gets its own strand, serializing its connection's handlers while connections
      // run in parallel.
      auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(ioc), tuple_awaitable);
      if (ec) {
        // operation_aborted comes from shut_down closing the acceptor and ends the loop.
        if (ec == net::error::operation_aborted) {
          co_return;
        }
        logger_for("tarnwick_server")->error("accept failed: {}", ec.message());
        continue;
      }
      boost::system::error_code peer_ec;
      // The peer address is needed for the per-peer count; a socket without one is dropped.
      const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
      if (peer_ec) {
        continue;
      }
      auto place = connections->admit(peer);
      if (!place) {
        if (connections->start_refusal()) {
          net::co_spawn(socket.get_executor(), refuse_busy(std::move(socket)),
                        [count = connections](std::exception_ptr) { count->end_refusal(); });
        } else {
          // Balances the increment; the socket closes as it leaves scope at continue.
          connections->end_refusal();
        }
        continue;
      }
      auto ex = socket.get_executor();
      // The Place moves into the session frame and is held until the session ends, WebSocket
      // included.
      spawn_logged(ex, session(std::move(socket), std::move(*place)), "tarnwick_server::http",
                   "connection failed");
    }
  }
};

HttpServer::HttpServer(net::io_context& ioc, net::thread_pool& blocking, ServerOptions options)
    : impl_(std::make_unique<Impl>(ioc, blocking, std::move(options))) {}

HttpServer::~HttpServer() = default;

// Opens, sets reuse_address, makes an IPv6 socket IPv6-only so it does not also take IPv4, binds
// and listens; any failure closes the acceptor so bind can be tried again.
Result<tcp::endpoint> HttpServer::bind(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) {
    a.set_option(net::socket_base::reuse_address(true), ec);
  }
  if (!ec && endpoint.address().is_v6()) {
    a.set_option(net::ip::v6_only(true), ec);
  }
  if (!ec) {
    a.bind(endpoint, ec);
  }
  if (!ec) {
    a.listen(net::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    a.close();
    return fail(ec.message());
  }
  return a.local_endpoint();
}

void HttpServer::start() {
  // Assumes bind succeeded; the loop runs once the io_context runs.
  spawn_logged(impl_->ioc.get_executor(), impl_->accept_loop(), "tarnwick_server", "server error");
}

bool HttpServer::shut_down(std::chrono::milliseconds timeout) {
  // The close is posted to the acceptor's executor because shut_down may run on any thread; the
  // raw pointer requires the server to outlive that handler.
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  // Only WebSocket sessions are awaited; plain HTTP connections are not waited for.
  impl_->sessions->close_all();
  return impl_->sessions->wait_until_empty(timeout);
}

}  // namespace tarnwick
