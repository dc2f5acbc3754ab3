#pragma once

// An in-process Tarnwick server on 127.0.0.1, and plain clients for it (a
// test gives it a temporary home with TempHome). Only test_server.cpp
// includes Beast, so the test files themselves compile quickly.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/motion_options.hpp"
#include "state/station_state.hpp"
#include "support/temp_home.hpp"

namespace tarnwick::testing {

using Json = nlohmann::json;

class TestServer {
 public:
  // Serves `frontend` (a temporary directory with an index.html when empty).
  // `motion` shortens the stow's wait or puts a simulated clock under the
  // track sessions; `central` is where a Brantle is searched for.
  explicit TestServer(std::filesystem::path frontend = {}, const std::string& address = "127.0.0.1",
                      std::shared_ptr<const MotionOptions> motion = nullptr,
                      CentralSource central = {});
  ~TestServer();
  unsigned short port() const { return port_; }
  StationState& state() { return *state_; }
  const std::filesystem::path& frontend() const { return frontend_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<StationState> state_;
  std::filesystem::path frontend_;
  unsigned short port_ = 0;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

HttpReply http_request(unsigned short port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers = {});

class WsClient {
 public:
  // Connects to /ws; throws when the upgrade is refused. A receive buffer
  // size other than 0 fixes the socket's buffer, as a stalled tab whose
  // socket holds little.
  explicit WsClient(unsigned short port, const std::map<std::string, std::string>& headers = {},
                    int receive_buffer_bytes = 0);
  ~WsClient();

  void send_text(const std::string& frame);
  void send_binary(const std::string& frame);
  // The next text frame, or nothing when none arrives in time.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a request and waits for the response with its id; events and other
  // responses that arrive meanwhile are kept for later reads.
  Json call(const std::string& cmd, const Json& args = Json::object());
  // Raw response text for `id`, after sending nothing (the request was sent).
  std::optional<std::string> wait_response(
      const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next event frame (responses are kept for later).
  std::optional<Json> wait_event(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();
  // The code of the close frame the server sent, once a read has met it.
  std::optional<int> close_code() const;
  // Closes the socket without the closing handshake, as a crashed tab does.
  void drop();

 private:
  // The first frame, kept or newly read, that `wanted` accepts; the others
  // read meanwhile are kept for later.
  std::optional<std::string> wait_for(const std::function<bool(const Json&)>& wanted,
                                      std::chrono::milliseconds timeout);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int next_id_ = 0;
};

// Upgrade attempt that answers the HTTP status (101 on success).
int ws_upgrade_status(unsigned short port, const std::map<std::string, std::string>& headers);

// A stand-in for the element service on 127.0.0.1: answers every request
// with the given status and body. TARNWICK_CELESTRAK_URL points at it while
// it lives.
class FakeElementService {
 public:
  FakeElementService(int status, std::string body);
  ~FakeElementService();
  unsigned short port() const { return port_; }
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// Element sets in the service's JSON form, with their epoch at `epoch_utc`
// (RFC 3339 without zone), for a few curated satellites.
std::string sample_elements_json(const std::string& epoch_utc);

// The address the clients connect to (127.0.0.1 unless a test changes it).
void set_client_address(const std::string& address);

// Records written through the process-wide logger since the test began.
std::vector<std::string> captured_log();
void clear_captured_log();
std::size_t count_captured(const std::string& needle);

}  // namespace tarnwick::testing
