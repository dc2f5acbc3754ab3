#include "ws/ws_session.hpp"

#include <deque>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/log.hpp"
#include "ws/request.hpp"

namespace tarnwick {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto tuple_awaitable = net::as_tuple(net::use_awaitable);

// Frames waiting for the socket. Lives on the session's strand; request
// tasks elsewhere reach it through a Sender, which posts to that strand.
class OutgoingQueue : public std::enable_shared_from_this<OutgoingQueue> {
 public:
  explicit OutgoingQueue(net::any_io_executor strand) : strand_(strand), wake_(strand) {
    wake_.expires_at(net::steady_timer::time_point::max());
  }

  net::any_io_executor strand() const { return strand_; }
  bool writer_done() const { return writer_done_; }

  void push(std::string frame) {
    if (writer_done_) {
      return;  // the connection is gone; the frame is dropped
    }
    frames_.push_back(std::move(frame));
    wake_.cancel();
  }
  void add_sender() { ++senders_; }
  void drop_sender() {
    --senders_;
    wake_.cancel();
  }

  // Writes queued frames in order until a write fails, or until the queue
  // is empty and every sender has gone.
  net::awaitable<void> run_writer(websocket::stream<beast::tcp_stream>& ws) {
    for (;;) {
      while (!frames_.empty()) {
        std::string frame = std::move(frames_.front());
        frames_.pop_front();
        auto [ec, n] = co_await ws.async_write(net::buffer(frame), tuple_awaitable);
        if (ec) {
          writer_done_ = true;
          frames_.clear();
          co_return;
        }
      }
      if (senders_ == 0) {
        writer_done_ = true;
        co_return;
      }
      boost::system::error_code ec;
      wake_.expires_at(net::steady_timer::time_point::max());
      co_await wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }

 private:
  net::any_io_executor strand_;
  net::steady_timer wake_;
  std::deque<std::string> frames_;
  std::size_t senders_ = 0;
  bool writer_done_ = false;
};

// A handle on the queue held by whoever may still send; the writer finishes
// only after the last one is gone. Created and copied on the session's
// strand (by the read loop); it may be dropped and used anywhere.
class Sender {
 public:
  explicit Sender(std::shared_ptr<OutgoingQueue> q) : q_(std::move(q)) { q_->add_sender(); }
  Sender(const Sender& other) : Sender(other.q_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (q_) {
      net::post(q_->strand(), [q = q_] { q->drop_sender(); });
    }
  }
  void send(std::string frame) const {
    net::post(q_->strand(), [q = q_, f = std::move(frame)]() mutable { q->push(std::move(f)); });
  }

 private:
  std::shared_ptr<OutgoingQueue> q_;
};

net::awaitable<void> run_request(CommandContext ctx, Request request, Sender sender) {
  CommandResult result;
  try {
    result = co_await dispatch(ctx, request.cmd, request.args);
  } catch (const std::exception& e) {
    logger_for("tarnwick_server::ws")->error("command {} failed: {}", request.cmd, e.what());
    result = fail(std::string("internal error: ") + e.what());
  }
  sender.send(response_text(request.id, result));
}

}  // namespace

net::awaitable<void> run_ws_session(beast::tcp_stream stream,
                                    beast::http::request<beast::http::string_body> request,
                                    CommandContext ctx, net::any_io_executor request_executor) {
  auto log = logger_for("tarnwick_server::ws");
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(max_ws_message_bytes);
  auto [accept_ec] = co_await ws.async_accept(request, tuple_awaitable);
  if (accept_ec) {
    log->debug("websocket upgrade failed: {}", accept_ec.message());
    co_return;
  }

  const auto strand = co_await net::this_coro::executor;
  auto queue = std::make_shared<OutgoingQueue>(strand);
  auto subscription = ctx.state->subscribe(strand);
  auto own_sender = std::make_optional<Sender>(queue);

  auto forward_events = [&]() -> net::awaitable<void> {
    while (auto event = co_await subscription->receive()) {
      if (queue->writer_done()) {
        co_return;
      }
      queue->push(event_text(event->name, event->payload));
    }
  };

  auto read_loop = [&]() -> net::awaitable<void> {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
      if (ec) {
        break;
      }
      if (!ws.got_text()) {
        continue;  // binary frames are ignored
      }
      auto parsed = parse_request(beast::buffers_to_string(buffer.data()));
      if (!parsed) {
        log->warn("discarding malformed WS request: {}", parsed.error());
        continue;
      }
      // Each request is a task of its own, so a slow command never holds
      // up the fast ones behind it.
      Sender sender(*own_sender);
      net::co_spawn(net::make_strand(request_executor),
                    run_request(ctx, std::move(*parsed), std::move(sender)), net::detached);
    }
    // The session ends: stop forwarding events, give up our own handle on
    // the queue, and let the writer drain what running requests still send.
    subscription->close();
    own_sender.reset();
  };

  co_await (read_loop() && forward_events() && queue->run_writer(ws));
}

}  // namespace tarnwick
