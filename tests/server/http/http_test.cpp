// The HTTP side: listen address, static files, the access gate and the
// host and origin checks.

#include <gtest/gtest.h>

#include <fstream>

#include "app/startup.hpp"
#include "http/access.hpp"
#include "http/static_files.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

namespace ip = boost::asio::ip;

TEST(ListenAddress, PortFallsBackSilentlyAndBindIsTakenVerbatim) {
  struct Case {
    const char* port;
    const char* bind;
    const char* expected;  // nullptr: the server does not start
  };
  const Case cases[] = {
      {nullptr, nullptr, "0.0.0.0:7878"},
      {"abc", nullptr, "0.0.0.0:7878"},
      {"", nullptr, "0.0.0.0:7878"},
      {" 8080", nullptr, "0.0.0.0:7878"},
      {"-1", nullptr, "0.0.0.0:7878"},
      {"70000", nullptr, "0.0.0.0:7878"},
      {"0x50", nullptr, "0.0.0.0:7878"},
      {"++80", nullptr, "0.0.0.0:7878"},
      {"+8080", nullptr, "0.0.0.0:8080"},
      {"08080", nullptr, "0.0.0.0:8080"},
      {"0", nullptr, "0.0.0.0:0"},
      {"65535", "127.0.0.1", "127.0.0.1:65535"},
      {nullptr, "[::1]", "[::1]:7878"},
      {nullptr, "::1", nullptr},
      {nullptr, "localhost", nullptr},
      {nullptr, "127.0.0.01", nullptr},
      {nullptr, "256.1.1.1", nullptr},
      {nullptr, "1.2.3", nullptr},
      {nullptr, "", nullptr},
  };
  // The label names both inputs, so a failing row can be told apart in the output. ASSERT ends the
  // test at the first row with the wrong success state, before error() or the dereference could be
  // used on that state.
  for (const auto& c : cases) {
    auto ep = listen_address(c.port, c.bind);
    const std::string label =
        std::string(c.port ? c.port : "(unset)") + " / " + (c.bind ? c.bind : "(unset)");
    if (c.expected == nullptr) {
      ASSERT_FALSE(ep) << label;
      // Each malformed bind form checked here reports the same fixed message.
      EXPECT_EQ(ep.error(), "invalid socket address syntax");
    } else {
      ASSERT_TRUE(ep) << label;
      EXPECT_EQ(endpoint_text(*ep), c.expected) << label;
    }
  }
}

TEST(AccessRules, LoopbackIsNarrow) {
  EXPECT_TRUE(is_local_peer(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(is_local_peer(ip::make_address("127.8.9.10")));
  EXPECT_TRUE(is_local_peer(ip::make_address("::1")));
  EXPECT_FALSE(is_local_peer(ip::make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_local_peer(ip::make_address("192.168.1.20")));
  EXPECT_FALSE(is_local_peer(ip::make_address("128.0.0.1")));
}

TEST(AccessRules, HostAndOriginChecks) {
  EXPECT_TRUE(host_allowed_for_loopback("127.0.0.1:7878", "station"));
  EXPECT_TRUE(host_allowed_for_loopback("[::1]:7878", "station"));
  EXPECT_TRUE(host_allowed_for_loopback("localhost:7878", "station"));
  EXPECT_TRUE(host_allowed_for_loopback("LOCALHOST", "station"));
  EXPECT_TRUE(host_allowed_for_loopback("station:7878", "station"));
  EXPECT_TRUE(host_allowed_for_loopback("192.168.1.5:7878", "station"));
  EXPECT_FALSE(host_allowed_for_loopback("evil.example:7878", "station"));
  EXPECT_FALSE(host_allowed_for_loopback("localhost.evil.example", "station"));

  EXPECT_TRUE(origin_matches_host("", "127.0.0.1:7878"));
  EXPECT_TRUE(origin_matches_host("http://127.0.0.1:7878", "127.0.0.1:7878"));
  EXPECT_TRUE(origin_matches_host("http://station", "station:80"));
  EXPECT_FALSE(origin_matches_host("http://evil.example", "127.0.0.1:7878"));
  EXPECT_FALSE(origin_matches_host("http://127.0.0.1:9999", "127.0.0.1:7878"));
  EXPECT_FALSE(origin_matches_host("null", "127.0.0.1:7878"));
}

// Members are built before the constructor body runs, home before server, so server.frontend()
// already exists when the files are written. app/sub is left without an index.html for the 404
// case below.
class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles() {
    auto root = server.frontend();
    std::filesystem::create_directories(root / "app" / "sub");
    std::ofstream(root / "app" / "index.html") << "app index";
    std::ofstream(root / "app" / "main.js") << "export {};";
    std::ofstream(root / "style.css") << "body{}";
    std::ofstream(root / "a b.txt") << "spaced";
  }
  TempHome home;
  TestServer server;
};

// The root body is not one of the files the fixture writes.
TEST_F(StaticFiles, ServesFilesIndexesAndRedirects) {
  auto root = http_request(server.port(), "GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(root.body, "<!doctype html><title>Tarnwick</title>");

  EXPECT_EQ(http_request(server.port(), "GET", "/app/").body, "app index");
  // The query string is dropped before lookup, and the content type follows the file extension.
  auto js = http_request(server.port(), "GET", "/app/main.js?v=1");
  EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(http_request(server.port(), "GET", "/style.css").headers["content-type"],
            "text/css; charset=utf-8");
  // The target is percent-decoded before lookup, so %20 reaches "a b.txt".
  EXPECT_EQ(http_request(server.port(), "GET", "/a%20b.txt").body, "spaced");

  // A directory named without its trailing slash is redirected with 307, and the Location adds the
  // slash while keeping the query string.
  auto redirect = http_request(server.port(), "GET", "/app?x=1");
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.headers["location"], "/app/?x=1");

  // HEAD sends the GET headers, including the 6-byte length of "body{}", but no body.
  auto head = http_request(server.port(), "HEAD", "/style.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "6");
  EXPECT_EQ(head.body, "");
}

// Any target with a ".." segment, literal or percent-encoded, is refused with 400, even one like
// /app/../style.css that would stay inside the root. Methods other than GET get 405, on files,
// /api/log and /ws alike.
TEST_F(StaticFiles, RefusesWhatIsNotThere) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/missing.html", 404},
      {"GET", "/app/sub/", 404},  // a directory without index.html
      {"GET", "/../etc/passwd", 400},
      {"GET", "/app/../style.css", 400},
      {"GET", "/%2e%2e/etc/passwd", 400},
      {"GET", "/app/%2e%2e/%2e%2e/etc/passwd", 400},
      {"POST", "/style.css", 405},
      {"DELETE", "/", 405},
      {"POST", "/api/log", 405},
      {"POST", "/ws", 405},
      {"GET", "/ws", 400},  // not an upgrade
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_request(server.port(), c.method, c.target).status, c.status)
        << c.method << " " << c.target;
  }
}

// With no frontend directory, static requests answer 404, yet the server starts and still serves
// the WebSocket API.
TEST(StaticFilesFallback, MissingFrontendAnswers404WhileTheApiWorks) {
  TempHome home;
  TestServer server(home.root() / "no-such-frontend");
  EXPECT_EQ(http_request(server.port(), "GET", "/").status, 404);
  EXPECT_EQ(http_request(server.port(), "GET", "/api/log").status, 404);  // no log file yet
  WsClient ws(server.port());
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");
}

// A Host naming a foreign site gets 403, while localhost and stationhost on the server's port are
// served. A WebSocket upgrade gets 403 for a cross-site Origin or a foreign Host, and 101 when
// Host and Origin agree.
TEST(SecurityMends, ForeignHostAndCrossSiteOriginAreRefused) {
  TempHome home;
  TestServer server;
  const auto port = std::to_string(server.port());
  clear_captured_log();
  auto rebound = http_request(server.port(), "GET", "/", {{"Host", "attacker.example:" + port}});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(http_request(server.port(), "GET", "/", {{"Host", "localhost:" + port}}).status, 200);
  EXPECT_EQ(http_request(server.port(), "GET", "/", {{"Host", "stationhost:" + port}}).status, 200);

  EXPECT_EQ(ws_upgrade_status(server.port(), {{"Origin", "https://evil.example"}}), 403);
  EXPECT_EQ(ws_upgrade_status(server.port(), {{"Host", "attacker.example:" + port}}), 403);
  EXPECT_EQ(ws_upgrade_status(server.port(), {{"Host", "127.0.0.1:" + port},
                                              {"Origin", "http://127.0.0.1:" + port}}),
            101);
  EXPECT_EQ(ws_upgrade_status(server.port(), {}), 101);  // no Origin: not a browser
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// choose_frontend_dir first looks for a frontend directory beside the executable. When the
// executable sits in prefix/bin, it next looks under prefix/share/tarnwick/frontend.
TEST(FrontendDirectory, BesideTheExecutableElseTheFallback) {
  TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin / "frontend");
  EXPECT_EQ(choose_frontend_dir(bin / "tarnwick"), bin / "frontend");
  // An install under some prefix: prefix/bin/tarnwick, prefix/share/tarnwick/frontend.
  const auto prefix = home.root() / "opt";
  std::filesystem::create_directories(prefix / "share" / "tarnwick" / "frontend");
  EXPECT_EQ(choose_frontend_dir(prefix / "bin" / "tarnwick"),
            prefix / "share" / "tarnwick" / "frontend");
  // Without a frontend beside it (and no system-wide install here), the
  // source tree's copy is taken without any check.
  const auto bare = home.root() / "bare";
  // These rows are skipped on a machine where that directory exists, since it would then be chosen
  // first. An empty executable path also falls through to the source tree.
  if (!std::filesystem::is_directory("/usr/share/tarnwick/frontend")) {
    EXPECT_EQ(choose_frontend_dir(bare / "tarnwick"),
              std::filesystem::path(TARNWICK_SOURCE_DIR) / "frontend");
    EXPECT_EQ(choose_frontend_dir({}), std::filesystem::path(TARNWICK_SOURCE_DIR) / "frontend");
  }
}

TEST(InterfaceUrl, UnspecifiedAddressesOpenOnLoopback) {
  EXPECT_EQ(interface_url(*listen_address(nullptr, nullptr)), "http://127.0.0.1:7878");
  EXPECT_EQ(interface_url(*listen_address("8080", "192.168.1.5")), "http://192.168.1.5:8080");
  EXPECT_EQ(interface_url(*listen_address(nullptr, "[::1]")), "http://[::1]:7878");
  EXPECT_EQ(interface_url(*listen_address("9000", "[::]")), "http://127.0.0.1:9000");
}

}  // namespace
}  // namespace tarnwick::testing
