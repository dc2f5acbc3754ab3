// Connection caps: 64 open connections per peer address and 512 in all.
// Loopback addresses other than 127.0.0.1 stand in for further peers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

// A plain TCP connection from `source`, closed when it goes.
class RawConnection {
 public:
  RawConnection(const std::string& source, unsigned short port)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("cannot connect from " + source);
    }
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends a GET of the start page and answers the reply's status line.
  std::string status_line() {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      return "send failed";
    }
    std::string reply;
    char buf[512];
    while (reply.find("\r\n") == std::string::npos) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      reply.append(buf, static_cast<std::size_t>(n));
    }
    return reply.substr(0, reply.find("\r\n"));
  }

 private:
  int fd_;
};

std::vector<std::unique_ptr<RawConnection>> open_from(const std::string& source, int count,
                                                      unsigned short port) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawConnection>(source, port));
  }
  return out;
}

TEST(ConnectionLimits, PastEitherCapNewConnectionsAreRefusedAndOpenOnesServe) {
  TempHome home;
  TestServer server;
  clear_captured_log();
  WsClient ws(server.port());
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");

  // 64 from one address, the session included.
  auto first = open_from("127.0.0.1", 63, server.port());
  const auto busy = http_request(server.port(), "GET", "/");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Tarnwick: too many connections.");
  EXPECT_EQ(ws_upgrade_status(server.port(), {}), 503);
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");
  // Another address is still below its own cap.
  auto others = open_from("127.0.0.2", 1, server.port());
  EXPECT_EQ(others.back()->status_line(), "HTTP/1.1 200 OK");

  // 512 in all.
  for (int a = 2; a <= 8; ++a) {
    auto more = open_from("127.0.0." + std::to_string(a), a == 2 ? 63 : 64, server.port());
    std::move(more.begin(), more.end(), std::back_inserter(others));
  }
  EXPECT_EQ(RawConnection("127.0.0.9", server.port()).status_line(),
            "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");
  // The open connections are served, not just held.
  EXPECT_EQ(others.back()->status_line(), "HTTP/1.1 200 OK");
  // A burst of refusals is one warning.
  EXPECT_EQ(count_captured("tarnwick_server [warning] refused "), 1u);

  // Places come back as connections close.
  first.clear();
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((status = http_request(server.port(), "GET", "/").status) != 200 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace tarnwick::testing
