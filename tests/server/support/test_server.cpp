/*
 * Builds the harness the server tests share: an in-process HTTP and WebSocket server on a loopback
 * port, blocking HTTP and WebSocket clients, a fake element service and a capture of log records.
 * TestServer runs the server on two threads of its own io_context and stops them before destroying
 * it. WsClient tags each command with an id and queues frames that arrive before the wanted one,
 * so responses and events can be awaited in any order. FakeElementService points the element URL
 * variable at itself while it lives. All clients connect to client_address, which tests may
 * change.
 */
#include "test_server.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "http/http_server.hpp"

namespace tarnwick::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Keeps each record as the logger name, the bracketed level and the payload. sink_it_ is called by
// base_sink with its mutex held, so it touches lines_ without locking again; lines() and clear()
// take the same mutex.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + " [" +
                        std::string(spdlog::level::to_string_view(msg.level).data()) + "] " +
                        std::string(msg.payload.begin(), msg.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Installed before any logger exists, so every target's logger shares it.
std::shared_ptr<CaptureSink> capture() {
  // The function-local static builds the sink once and makes an info-level logger on it the
  // process default.
  static std::shared_ptr<CaptureSink> sink = [] {
    auto s = std::make_shared<CaptureSink>();
    auto logger = std::make_shared<spdlog::logger>("", s);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    return s;
  }();
  return sink;
}
// Forces capture() during static initialisation of this file.
[[maybe_unused]] const bool capture_installed = (capture(), true);

// Address the HTTP and WebSocket clients connect to and name in their Host header;
// set_client_address changes it for every later connection.
std::string client_address = "127.0.0.1";

// mkdtemp fills in the XXXXXX in place; a null return becomes an exception.
std::filesystem::path make_temp_dir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

}  // namespace

void set_client_address(const std::string& address) {
  client_address = address;
}

std::vector<std::string> captured_log() {
  return capture()->lines();
}
void clear_captured_log() {
  capture()->clear();
}
// Counts lines that contain the needle, not occurrences, so a line holding it twice counts once.
std::size_t count_captured(const std::string& needle) {
  std::size_t n = 0;
  for (const auto& line : captured_log()) {
    n += line.find(needle) != std::string::npos ? 1 : 0;
  }
  return n;
}

// The server is built on ioc and blocking, so the destructor stops both before resetting it.
struct TestServer::Impl {
  net::io_context ioc;
  net::thread_pool blocking{2};
  std::optional<HttpServer> server;
  std::vector<std::thread> threads;
  std::filesystem::path own_frontend;
};

TestServer::TestServer(std::filesystem::path frontend, const std::string& address,
                       std::shared_ptr<const MotionOptions> motion, CentralSource central)
    : impl_(std::make_unique<Impl>()), state_(std::make_shared<StationState>()) {
  // With no frontend folder given, a temporary one with a minimal index page is made; it is
  // removed in the destructor.
  if (frontend.empty()) {
    impl_->own_frontend = make_temp_dir("tarnwick-frontend");
    frontend = impl_->own_frontend;
    std::ofstream(frontend / "index.html") << "<!doctype html><title>Tarnwick</title>";
  }
  frontend_ = frontend;
  ServerOptions options{frontend_, state_, "stationhost", std::move(motion), std::move(central)};
  // Read at each refresh: a FakeElementService starts after the server.
  options.refresh = [] { return refresh_options_from_environment(); };
  impl_->server.emplace(impl_->ioc, impl_->blocking, std::move(options));
  // Binding port 0 lets the system choose, and the chosen port is read back for the clients.
  auto bound = impl_->server->bind(tcp::endpoint(net::ip::make_address(address), 0));
  if (!bound) {
    throw std::runtime_error("bind failed: " + bound.error());
  }
  port_ = bound->port();
  impl_->server->start();
  // Two threads run the io_context, so handlers can run at the same time.
  for (int i = 0; i < 2; ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
}

// Stopping the io_context and joining its threads, then joining the blocking pool, means no
// handler is still using the server when it is reset.
TestServer::~TestServer() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    t.join();
  }
  impl_->blocking.join();
  impl_->server.reset();
  if (!impl_->own_frontend.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->own_frontend, ignored);
  }
}

// Makes one HTTP/1.1 request on a fresh connection and reads the whole reply. Header names are
// lower-cased, and a later field with the same name replaces an earlier one in the map.
HttpReply http_request(unsigned short port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address(client_address), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, client_address + ":" + std::to_string(port));
  for (const auto& [k, v] : headers) {
    req.set(k, v);
  }
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD reply can carry a Content-Length without a body, so the parser is told not to wait for
  // one.
  parser.skip(method == "HEAD");
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpReply reply;
  reply.status = res.result_int();
  for (const auto& field : res) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    reply.headers[name] = std::string(field.value());
  }
  reply.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return reply;
}

struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  std::deque<std::string> pending;  // frames read but not yet asked for
  std::optional<int> close_code;

  // Runs one async read on the client's own io_context for at most timeout. It returns nothing on
  // timeout or any error, and records the close code when the server closed the stream.
  std::optional<std::string> read_frame(std::chrono::milliseconds timeout) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    // restart is required because an earlier run left the context stopped.
    ioc.restart();
    ioc.run_for(timeout);
    if (!result) {
      // Timed out: abandon the read by closing the socket's read side would
      // break the stream, so cancel and let it finish.
      beast::get_lowest_layer(ws).socket().cancel();
      ioc.restart();
      // Running to completion after the cancel lets the handler fire before buffer and result go
      // out of scope.
      ioc.run();
      return std::nullopt;
    }
    if (*result) {
      if (*result == websocket::error::closed) {
        close_code = ws.reason().code;
      }
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
};

// A positive receive_buffer_bytes opens the socket before connecting, so the buffer size is set
// from the start of the connection.
WsClient::WsClient(unsigned short port, const std::map<std::string, std::string>& headers,
                   int receive_buffer_bytes)
    : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint server(net::ip::make_address(client_address), port);
  if (receive_buffer_bytes > 0) {
    auto& socket = beast::get_lowest_layer(impl_->ws).socket();
    socket.open(server.protocol());
    socket.set_option(net::socket_base::receive_buffer_size(receive_buffer_bytes));
  }
  beast::get_lowest_layer(impl_->ws).connect(server);
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) {
      req.set(k, v);
    }
  }));
  // Allows incoming messages up to 64 << 20 = 67,108,864 bytes.
  impl_->ws.read_message_max(64 << 20);
  // The blocking handshake requests /ws and carries the caller's headers through the decorator.
  impl_->ws.handshake(client_address + ":" + std::to_string(port), "/ws");
}

WsClient::~WsClient() {
  close();
}

// Sends a normal close only while the stream is open; errors are dropped, so the destructor does
// not throw.
void WsClient::close() {
  if (impl_->ws.is_open()) {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
  }
}

std::optional<int> WsClient::close_code() const {
  return impl_->close_code;
}

// Closes the TCP socket with no WebSocket close frame, so the server sees the connection vanish.
void WsClient::drop() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::send_text(const std::string& frame) {
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(frame));
}

void WsClient::send_binary(const std::string& frame) {
  impl_->ws.binary(true);
  impl_->ws.write(net::buffer(frame));
}

// Queued frames are handed out first, in arrival order, before anything new is read.
std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  if (!impl_->pending.empty()) {
    auto f = std::move(impl_->pending.front());
    impl_->pending.pop_front();
    return f;
  }
  return impl_->read_frame(timeout);
}

// Searches the queue first, then reads new frames until one matches. Non-matching frames are
// queued for later calls, and the time left is recomputed before each read.
std::optional<std::string> WsClient::wait_for(const std::function<bool(const Json&)>& wanted,
                                              std::chrono::milliseconds timeout) {
  for (auto it = impl_->pending.begin(); it != impl_->pending.end(); ++it) {
    if (wanted(Json::parse(*it))) {
      auto f = std::move(*it);
      impl_->pending.erase(it);
      return f;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    auto frame = impl_->read_frame(left);
    if (!frame) {
      return std::nullopt;
    }
    if (wanted(Json::parse(*frame))) {
      return frame;
    }
    impl_->pending.push_back(std::move(*frame));
  }
}

std::optional<std::string> WsClient::wait_response(const std::string& id,
                                                   std::chrono::milliseconds timeout) {
  return wait_for([&id](const Json& j) { return j.contains("id") && j["id"] == id; }, timeout);
}

// Ids run c1, c2 and so on per client, so the response is found by id even when events arrive in
// between. Waits the default timeout, then throws naming the command.
Json WsClient::call(const std::string& cmd, const Json& args) {
  const std::string id = "c" + std::to_string(++next_id_);
  send_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  auto frame = wait_response(id);
  if (!frame) {
    throw std::runtime_error("no response to " + cmd);
  }
  return Json::parse(*frame);
}

// Any frame with an event key counts; responses read meanwhile stay queued for later calls.
std::optional<Json> WsClient::wait_event(std::chrono::milliseconds timeout) {
  auto frame = wait_for([](const Json& j) { return j.contains("event"); }, timeout);
  if (!frame) {
    return std::nullopt;
  }
  return Json::parse(*frame);
}

struct FakeElementService::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  std::atomic<int> requests{0};
  std::atomic<bool> stopping{false};
  std::optional<std::string> saved_url;
};

// The acceptor binds a loopback port at construction, so the URL is known before the first
// request. The variable's previous value is kept for restoring.
FakeElementService::FakeElementService(int status, std::string body)
    : impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  if (const char* old = std::getenv("TARNWICK_CELESTRAK_URL")) {
    impl_->saved_url = old;
  }
  ::setenv("TARNWICK_CELESTRAK_URL", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  // Serves connections one at a time, each with the same status and body, closing after the reply.
  // A request that fails to read is skipped and not counted.
  impl_->thread = std::thread([this, status, body = std::move(body)] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl_->ioc);
      impl_->acceptor.accept(socket, ec);
      // The stopping flag turns the destructor's own connection into the signal to end the loop.
      if (ec || impl_->stopping) {
        return;
      }
      beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) {
        continue;
      }
      ++impl_->requests;
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = body;
      res.keep_alive(false);
      res.prepare_payload();
      http::write(socket, res, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  });
}

FakeElementService::~FakeElementService() {
  // Wake the blocking accept() with a connection of our own.
  impl_->stopping = true;
  beast::error_code ec;
  tcp::socket poke(impl_->ioc);
  poke.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
  // The thread is joined before the acceptor closes, because the loop is still using it until
  // then.
  impl_->thread.join();
  impl_->acceptor.close(ec);
  if (impl_->saved_url) {
    ::setenv("TARNWICK_CELESTRAK_URL", impl_->saved_url->c_str(), 1);
  } else {
    ::unsetenv("TARNWICK_CELESTRAK_URL");
  }
}

int FakeElementService::requests() const {
  return impl_->requests.load();
}

// Builds a JSON array of four element sets that all carry the given epoch and differ only in name,
// number and orbit values.
std::string sample_elements_json(const std::string& epoch) {
  struct Set {
    const char* name;
    int norad;
    double incl, raan, ecc, argp, ma, mm;
  };
  const Set sets[] = {
      {"ISS (ZARYA)", 25544, 51.64, 120.5, 0.0005, 80.0, 280.1, 15.50},
      {"SO-50", 27607, 64.55, 200.3, 0.0070, 300.0, 59.4, 14.80},
      {"AO-91", 43017, 97.70, 10.0, 0.0230, 150.0, 210.0, 14.78},
      {"NOT IN CATALOGUE", 99999, 98.0, 50.0, 0.001, 0.0, 0.0, 14.9},
  };
  Json out = Json::array();
  for (const auto& s : sets) {
    out.push_back({{"OBJECT_NAME", s.name},
                   {"OBJECT_ID", "1998-067A"},
                   {"NORAD_CAT_ID", s.norad},
                   {"CLASSIFICATION_TYPE", "U"},
                   {"EPOCH", epoch},
                   {"MEAN_MOTION_DOT", 0.0001},
                   {"MEAN_MOTION_DDOT", 0},
                   {"BSTAR", 0.0002},
                   {"ELEMENT_SET_NO", 999},
                   {"INCLINATION", s.incl},
                   {"RA_OF_ASC_NODE", s.raan},
                   {"ECCENTRICITY", s.ecc},
                   {"ARG_OF_PERICENTER", s.argp},
                   {"MEAN_ANOMALY", s.ma},
                   {"MEAN_MOTION", s.mm},
                   {"REV_AT_EPOCH", 40000},
                   {"EPHEMERIS_TYPE", 0}});
  }
  return out.dump();
}

int ws_upgrade_status(unsigned short port, const std::map<std::string, std::string>& headers) {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address(client_address), port));
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) {
      req.set(k, v);
    }
  }));
  websocket::response_type res;
  beast::error_code ec;
  const std::string host = headers.count("Host") ? headers.at("Host") : "127.0.0.1";
  ws.handshake(res, host, "/ws", ec);
  return res.result_int();
}

}  // namespace tarnwick::testing
