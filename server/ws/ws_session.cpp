#include "ws/ws_session.hpp"

#include <malloc.h>

#include <deque>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/log.hpp"
#include "http/access.hpp"
#include "ws/request.hpp"

namespace tarnwick {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace net::experimental::awaitable_operators;

namespace {

constexpr auto tuple_awaitable = net::as_tuple(net::use_awaitable);

// One frame waiting for the socket: a response the queue owns, or an
// event's text shared with every other session.
class Frame {
 public:
  explicit Frame(std::string text) : owned_(std::move(text)) {}
  explicit Frame(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}
  const std::string& text() const { return shared_ ? *shared_ : owned_; }
  std::size_t size() const { return text().size(); }

 private:
  std::string owned_;
  std::shared_ptr<const std::string> shared_;
};

// Frames waiting for the socket, written one at a time in order. Lives on
// the session's strand. A frame pushed while the socket is idle is written
// at once, so a response costs no wake-up of a waiting writer.
class OutgoingQueue : public std::enable_shared_from_this<OutgoingQueue> {
 public:
  OutgoingQueue(websocket::stream<beast::tcp_stream>& ws, net::any_io_executor strand,
                std::string peer)
      : ws_(ws), strand_(strand), peer_(std::move(peer)), ended_(strand), changed_(strand) {
    ended_.expires_at(net::steady_timer::time_point::max());
    changed_.expires_at(net::steady_timer::time_point::max());
  }

  net::any_io_executor strand() const { return strand_; }
  bool writer_done() const { return writer_done_; }
  bool closed_unread() const { return closing_; }

  void push(Frame frame) {
    if (closing_ || going_away_ || writer_done_) {
      return;  // the connection is gone or going; the frame is dropped
    }
    if (bytes_ + frame.size() > max_queued_bytes) {
      close_unread();
      return;
    }
    bytes_ += frame.size();
    frames_.push_back(std::move(frame));
    if (!writing_) {
      write_front();
    }
  }
  void add_sender() { ++senders_; }
  void drop_sender() {
    --senders_;
    notify_change();
    end_when_idle();
  }

  bool has_request_slot(std::size_t limit) const { return senders_ <= limit; }

  // Waits until fewer than `limit` senders besides the session's own are
  // left, that is, until a request slot is free.
  net::awaitable<void> request_slot(std::size_t limit) {
    while (senders_ > limit && !closing_ && !going_away_ && !writer_done_) {
      co_await wait_change();
    }
  }

  // Waits until the queue has room for events, or events are no longer
  // wanted; answers whether to go on forwarding.
  net::awaitable<bool> room_for_events() {
    while (bytes_ >= event_queue_budget_bytes && !events_stopped_ && !closing_ && !going_away_ &&
           !writer_done_) {
      co_await wait_change();
    }
    co_return !events_stopped_ && !closing_ && !going_away_ && !writer_done_;
  }
  void stop_events() {
    events_stopped_ = true;
    notify_change();
  }

  // Ends the connection with "going away" once the frame being written (if
  // any) is out; frames still queued are dropped.
  void close_going_away() {
    if (writer_done_ || closing_ || going_away_) {
      return;
    }
    going_away_ = true;
    if (writing_) {
      frames_.erase(frames_.begin() + 1, frames_.end());
      bytes_ = frames_.front().size();
    } else {
      frames_.clear();
      bytes_ = 0;
      write_close();
    }
    notify_change();
  }

  // Waits for the writer to end: after a failed write, or once the queue is
  // empty and every sender has gone.
  net::awaitable<void> writer_ended() {
    end_when_idle();
    while (!writer_done_) {
      boost::system::error_code ec;
      co_await ended_.async_wait(net::redirect_error(net::use_awaitable, ec));
    }
  }

  // The stream is going away with the session: nothing touches it any more.
  void stream_gone() { writer_done_ = true; }

 private:
  net::awaitable<void> wait_change() {
    // The expiry stays at the end of time: setting it would cancel the
    // other waiter's wait (the read loop and the forwarder may both wait).
    boost::system::error_code ec;
    ++waiters_;
    co_await changed_.async_wait(net::redirect_error(net::use_awaitable, ec));
    --waiters_;
  }
  // Cancelling a timer takes the reactor's lock: only done for a waiter.
  void notify_change() {
    if (waiters_ > 0) {
      changed_.cancel();
    }
  }

  void write_front() {
    writing_ = true;
    // The frame stays at the front of the deque, in place, until written.
    ws_.async_write(
        net::buffer(frames_.front().text()),
        net::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->written(ec);
        }));
  }

  // The close frame is a write of its own, so it never overlaps another.
  void write_close() {
    writing_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    net::bind_executor(strand_, [self = shared_from_this()](beast::error_code) {
                      self->writing_ = false;
                      self->end_writer();
                    }));
  }

  void written(beast::error_code ec) {
    writing_ = false;
    bytes_ -= frames_.front().size();
    frames_.pop_front();
    notify_change();
    if (ec || closing_) {
      bytes_ = 0;
      frames_.clear();
      end_writer();
    } else if (going_away_) {
      bytes_ = 0;
      frames_.clear();
      write_close();
    } else if (!frames_.empty()) {
      write_front();
    } else {
      end_when_idle();
    }
  }

  // The client has left answers unread up to the limit: drop them and close
  // the connection. The frame being written stays until its write fails.
  void close_unread() {
    logger_for("tarnwick_server::ws")
        ->warn(
            "closing WebSocket session of {}: the client left {} bytes of answers and events "
            "unread (limit {} bytes)",
            peer_, bytes_, max_queued_bytes);
    closing_ = true;
    while (frames_.size() > (writing_ ? 1 : 0)) {
      bytes_ -= frames_.back().size();
      frames_.pop_back();
    }
    frames_.shrink_to_fit();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    notify_change();
    if (!writing_) {
      end_writer();
    }
  }

  void end_when_idle() {
    if (senders_ == 0 && !writing_ && frames_.empty() && !going_away_) {
      end_writer();
    }
  }
  void end_writer() {
    writer_done_ = true;
    ended_.cancel();
    notify_change();
  }

  websocket::stream<beast::tcp_stream>& ws_;
  net::any_io_executor strand_;
  std::string peer_;
  net::steady_timer ended_;
  net::steady_timer changed_;  // a frame written, a sender gone, or the end
  std::deque<Frame> frames_;
  std::size_t bytes_ = 0;  // in frames_
  std::size_t senders_ = 0;
  bool writing_ = false;
  bool writer_done_ = false;
  bool closing_ = false;
  bool going_away_ = false;
  bool events_stopped_ = false;
  int waiters_ = 0;
};

// A handle on the queue held by whoever may still send; the writer ends
// only after the last one is gone. Created and copied on the session's
// strand (by the read loop); it may be used and dropped anywhere, reaching
// the queue through the strand. Sending gives the handle up in the same
// step.
class Sender {
 public:
  explicit Sender(std::shared_ptr<OutgoingQueue> q) : q_(std::move(q)) { q_->add_sender(); }
  Sender(const Sender& other) : Sender(other.q_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (q_) {
      auto strand = q_->strand();
      net::dispatch(strand, [q = std::move(q_)] { q->drop_sender(); });
    }
  }
  void send_last(std::string frame) && {
    auto strand = q_->strand();
    net::dispatch(strand, [q = std::move(q_), f = std::move(frame)]() mutable {
      q->push(Frame(std::move(f)));
      q->drop_sender();
    });
  }

 private:
  std::shared_ptr<OutgoingQueue> q_;
};

// A session's place among the open sessions, so that it can be closed with
// "going away" at the process's clean end. Ends on the strand with the
// session, on every way out.
class SessionRegistration {
 public:
  SessionRegistration(std::shared_ptr<WsSessions> sessions, std::shared_ptr<OutgoingQueue> queue)
      : sessions_(std::move(sessions)), queue_(std::move(queue)) {
    if (sessions_ != nullptr) {
      // The closer holds the queue, which checks on the strand that the
      // session is still there before it touches the stream.
      id_ = sessions_->add(
          [q = queue_] { net::dispatch(q->strand(), [q] { q->close_going_away(); }); });
    }
  }
  SessionRegistration(const SessionRegistration&) = delete;
  SessionRegistration& operator=(const SessionRegistration&) = delete;
  ~SessionRegistration() {
    queue_->stream_gone();
    if (sessions_ != nullptr) {
      sessions_->remove(id_);
    }
  }

 private:
  // Shared: the frame may go when the runtime is destroyed, after the server.
  std::shared_ptr<WsSessions> sessions_;
  std::shared_ptr<OutgoingQueue> queue_;
  std::uint64_t id_ = 0;
};

net::awaitable<void> run_request(CommandContext ctx, Request request, Sender sender) {
  CommandResult result;
  try {
    result = co_await dispatch(ctx, request.cmd, request.args);
  } catch (const std::exception& e) {
    logger_for("tarnwick_server::ws")
        ->error("command {} failed: {}", log_quote(request.cmd), log_quote(e.what()));
    result = fail(std::string("internal error: ") + e.what());
  }
  std::move(sender).send_last(response_text(request.id, result));
}

}  // namespace

net::awaitable<void> run_ws_session(beast::tcp_stream stream,
                                    beast::http::request<beast::http::string_body> request,
                                    CommandContext ctx, std::shared_ptr<WsSessions> sessions) {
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
  boost::system::error_code peer_ec;
  const auto peer = beast::get_lowest_layer(ws).socket().remote_endpoint(peer_ec);
  auto queue = std::make_shared<OutgoingQueue>(ws, strand, endpoint_text(peer));
  auto subscription = ctx.state->subscribe(strand);
  auto own_sender = std::make_optional<Sender>(queue);
  SessionRegistration registration(std::move(sessions), queue);

  // An event is taken from the channel only when the queue has room for it,
  // so behind a slow socket events wait in the channel, and the channel's
  // capacity decides which of them are lost.
  auto forward_events = [&]() -> net::awaitable<void> {
    while (co_await queue->room_for_events()) {
      auto event = co_await subscription->receive();
      if (!event || queue->writer_done()) {
        co_return;
      }
      queue->push(Frame(std::move(event->text)));
    }
  };

  auto read_loop = [&]() -> net::awaitable<void> {
    for (;;) {
      if (!queue->has_request_slot(max_requests_in_flight)) {
        co_await queue->request_slot(max_requests_in_flight);  // rare: no frame per request
      }
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
      if (ec) {
        break;
      }
      if (!ws.got_text()) {
        continue;  // binary frames are ignored
      }
      auto parsed = parse_request(
          std::string_view(static_cast<const char*>(buffer.cdata().data()), buffer.size()));
      if (!parsed) {
        log->warn("discarding malformed WS request: {}", log_quote(parsed.error()));
        continue;
      }
      // Each request is a task of its own, so a slow command never holds
      // up the fast ones behind it. It runs on the session's strand: tasks
      // interleave at their waits, commands hand long work to the blocking
      // pool, and a response goes to the queue without a hop between
      // threads (a strand per request made `core_version` round trips
      // almost half as fast).
      Sender sender(*own_sender);
      net::co_spawn(strand, run_request(ctx, std::move(*parsed), std::move(sender)), net::detached);
    }
    // The session ends: stop forwarding events, give up our own handle on
    // the queue, and let the writer drain what running requests still send.
    subscription->close();
    queue->stop_events();
    own_sender.reset();
  };

  co_await (read_loop() && forward_events());
  co_await queue->writer_ended();
  if (queue->closed_unread()) {
    // Up to the queue's bound was just freed at once; without a trim the
    // allocator may keep much of it from the system for good.
    ::malloc_trim(0);
  }
}

}  // namespace tarnwick
