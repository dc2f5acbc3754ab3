// The real executable: start line, listen address failures, command line,
// and a remote peer on a real non-loopback address.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_process.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

class Process : public ::testing::Test {
 protected:
  TempHome home;
  std::map<std::string, std::string> env(const char* port, const char* bind) {
    return {{"TARNWICK_PORT", port ? port : "<unset>"},
            {"TARNWICK_BIND", bind ? bind : "<unset>"},
            {"DISPLAY", "<unset>"},
            {"WAYLAND_DISPLAY", "<unset>"}};
  }
};

TEST_F(Process, StartsServesAndPrintsItsStartLine) {
  const auto port = std::to_string(free_port());
  Child child({TARNWICK_EXECUTABLE, "--headless"}, env(port.c_str(), "127.0.0.1"));
  const std::string line =
      "Tarnwick running at http://127.0.0.1:" + port + "  (open this in a browser)\n";
  EXPECT_NE(child.read_until(false, line).find(line), std::string::npos);
  wait_until_listening(static_cast<unsigned short>(std::stoi(port)));
  auto reply = http_request(static_cast<unsigned short>(std::stoi(port)), "GET", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<!doctype html>"), std::string::npos);

  // The start record went to the log file.
  std::ifstream log(home.cache() / "logs" / "tarnwick.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[INFO] [system] serving "), std::string::npos);
  EXPECT_NE(text.find(" on http://127.0.0.1:" + port + "\n"), std::string::npos);
}

TEST_F(Process, ActivityLinesFollowTheDebugSwitch) {
  const auto port = free_port();
  Child child({TARNWICK_EXECUTABLE, "--headless"}, env(std::to_string(port).c_str(), "127.0.0.1"));
  child.read_until(false, "Tarnwick running at");
  wait_until_listening(port);
  WsClient ws(port);
  Json station = {{"name", "Log <b>'&\""}, {"lat_deg", 1}, {"lon_deg", 2}, {"alt_m", 3}};
  ws.call("set_selected_satellites", {{"noradIds", {1}}});  // switch off: no line
  station["debug_logging"] = true;
  ws.call("set_ground_station", {{"station", station}});
  ws.call("set_selected_satellites", {{"noradIds", {1, 2}}});
  station["debug_logging"] = false;
  ws.call("set_ground_station", {{"station", station}});
  ws.call("set_selected_satellites", {{"noradIds", {1, 2, 3}}});

  std::ifstream log(home.cache() / "logs" / "tarnwick.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("satellite selection changed: 1 satellites"), std::string::npos);
  EXPECT_NE(text.find("Z [INFO] [ui] satellite selection changed: 2 satellites\n"),
            std::string::npos);
  EXPECT_EQ(text.find("satellite selection changed: 3 satellites"), std::string::npos);
  // Saving with the switch off writes that save's own line no more.
  EXPECT_NE(text.find("[INFO] [ui] ground station saved: name=Log <b>'&\" lat=1 lon=2 alt=3 "
                      "debug_logging=true flip_mode_elevation_deg=80\n"),
            std::string::npos);
  EXPECT_EQ(text.find("debug_logging=false"), std::string::npos);

  // The recent lines come back parsed.
  auto lines = ws.call("get_recent_log_lines", {{"limit", 2}})["result"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["tag"], "ui");
  EXPECT_EQ(lines[1]["level"], "INFO");
  EXPECT_EQ(lines[1]["message"], "satellite selection changed: 2 satellites");

  // And the page shows them with their category's class.
  auto page = http_request(port, "GET", "/api/log");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<div class=\"line cat-ui\">"), std::string::npos);
  EXPECT_NE(page.body.find("name=Log &lt;b&gt;&#39;&amp;&quot; lat=1"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>"), std::string::npos);
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM).
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// A tab that never reads while it asks for large answers: the server closes
// it at its queue's bound, serves the others meanwhile and gives the memory
// back. Figures are printed; under the address sanitizer, whose quarantine
// keeps freed memory, they are not checked.
TEST_F(Process, AnUnreadSessionIsClosedAtItsBoundAndItsMemoryGoesBack) {
  const auto port = free_port();
  Child child({TARNWICK_EXECUTABLE, "--headless"}, env(std::to_string(port).c_str(), "127.0.0.1"));
  child.read_until(false, "Tarnwick running at");
  wait_until_listening(port);

  // An unknown command's answer quotes its name: 512 KB answers.
  const std::string big_request = Json{{"id", "big"}, {"cmd", std::string(512 << 10, 'n')}}.dump();
  WsClient other(port);
  // Warm up: a few large answers read at once, as a busy tab would.
  for (int i = 0; i < 8; ++i) {
    other.send_text(big_request);
    ASSERT_TRUE(other.wait_response("big"));
  }
  const long rss_before = status_kb(child.pid(), "VmRSS");
  const long hwm_before = status_kb(child.pid(), "VmHWM");

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    try {
      WsClient stalled(port, {}, 64 << 10);
      // 100 MB of answers, never read; the server closes the connection once
      // 16 MiB wait unread, and the sends after that fail.
      for (int i = 0; i < 200; ++i) {
        stalled.send_text(big_request);
      }
      stalled.drop();
    } catch (const std::exception&) {
    }
    flooding = false;
  });
  double slowest_ms = 0;
  int calls = 0;
  while (flooding || calls < 20) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(other.call("core_version")["result"], "0.3.2");
    slowest_ms =
        std::max(slowest_ms,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    ++calls;
  }
  flood.join();
  const long hwm_during = status_kb(child.pid(), "VmHWM");

  std::string log_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log_text.find("closing WebSocket session of 127.0.0.1:") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream log(home.cache() / "logs" / "tarnwick.log");
    log_text.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log_text.find("[WARN] [system] closing WebSocket session of 127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(log_text.find("unread (limit 16777216 bytes)"), std::string::npos);

  // The memory comes back once the session is gone; give it a moment.
  long rss_after = status_kb(child.pid(), "VmRSS");
  for (int i = 0; i < 100 && rss_after > rss_before + 8 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss_after = status_kb(child.pid(), "VmRSS");
  }
  EXPECT_EQ(other.call("core_version")["result"], "0.3.2");
  std::printf(
      "server VmRSS before %ld kB, after %ld kB; VmHWM before %ld kB, during %ld kB; "
      "%d core_version calls meanwhile, slowest %.1f ms\n",
      rss_before, rss_after, hwm_before, hwm_during, calls, slowest_ms);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(hwm_during - hwm_before, 48 * 1024) << "the unread answers were not bounded";
  EXPECT_LT(rss_after - rss_before, 8 * 1024) << "the memory did not come back";
#endif
}

TEST_F(Process, ReportsAnInvalidAddressAndAFailedBind) {
  Child bad({TARNWICK_EXECUTABLE, "--headless"}, env(nullptr, "::1"));
  EXPECT_NE(bad.read_until(true, "invalid TARNWICK_BIND/TARNWICK_PORT")
                .find("invalid TARNWICK_BIND/TARNWICK_PORT"),
            std::string::npos);
  // Without a tray there is nothing left to run: the process ends, so that
  // a service manager sees the failure.
  EXPECT_EQ(bad.wait_exit_for(std::chrono::seconds(30)), 1);

  TestServer first;  // holds the port
  const auto port = std::to_string(first.port());
  Child second({TARNWICK_EXECUTABLE, "--headless"}, env(port.c_str(), "127.0.0.1"));
  EXPECT_NE(second.read_until(true, "failed to bind").find("failed to bind: "), std::string::npos);
  // The start line shows the configured address even so.
  EXPECT_NE(second.read_until(false, "\n").find("Tarnwick running at http://127.0.0.1:" + port),
            std::string::npos);
  EXPECT_EQ(second.wait_exit_for(std::chrono::seconds(30)), 1);
}

TEST_F(Process, AnswersHelpAndVersion) {
  Child help({TARNWICK_EXECUTABLE, "--help"}, env(nullptr, nullptr));
  EXPECT_NE(help.read_until(false, "TARNWICK_BIND").find("Usage: tarnwick"), std::string::npos);
  EXPECT_EQ(help.wait_exit(), 0);
  Child version({TARNWICK_EXECUTABLE, "--version"}, env(nullptr, nullptr));
  EXPECT_NE(version.read_until(false, "\n").find("tarnwick 0.3.2"), std::string::npos);
  EXPECT_EQ(version.wait_exit(), 0);
}

// A client on 192.0.2.1 (a documentation address) inside a network
// namespace of its own, talking to a real server there: the gate and the
// dispatcher see a genuine non-loopback peer. The InNetns tests run only
// inside that namespace, started from here.
TEST_F(Process, RemotePeerOnARealAddress) {
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no network namespaces on this machine (unshare -n failed); the remote "
                    "peer rules are covered with the peer handed in";
  }
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = "ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec '" +
                              std::string(self) + "' --gtest_filter='InNetns.*'";
  Child child({"/usr/bin/unshare", "-n", "/bin/sh", "-c", command}, {{"TARNWICK_IN_NETNS", "1"}});
  std::string out = child.read_until(false, "[  PASSED  ]", std::chrono::seconds(120));
  EXPECT_EQ(child.wait_exit(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(InNetns, RemotePeerMeetsTheGateAndTheDispatcher) {
  if (std::getenv("TARNWICK_IN_NETNS") == nullptr) {
    GTEST_SKIP() << "runs inside its own network namespace, from Process.RemotePeerOnARealAddress";
  }
  TempHome home;
  TestServer server({}, "192.0.2.1");
  set_client_address("192.0.2.1");
  clear_captured_log();

  auto refused = http_request(server.port(), "GET", "/");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body,
            "Tarnwick: remote access is disabled. Enable \"Allow Remote\" in the Tarnwick window "
            "running on the station machine, or connect from that machine itself.");
  EXPECT_EQ(http_request(server.port(), "GET", "/api/log").status, 403);
  EXPECT_EQ(ws_upgrade_status(server.port(), {}), 403);
  EXPECT_EQ(count_captured("tarnwick_server [warning] rejected connection from 192.0.2.1:"), 3u);

  server.state().set_remote_view_allowed(true);
  EXPECT_EQ(http_request(server.port(), "GET", "/").status, 200);
  WsClient ws(server.port());
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");
  EXPECT_EQ(ws.call("set_remote_view_allowed", {{"allowed", false}})["error"],
            "this setting can only be changed from the Tarnwick window running on the station "
            "machine itself");
  EXPECT_EQ(ws.call("get_drive_state")["error"],
            "remote commanding is disabled -- enable \"Allow Remote Commanding\" in the Tarnwick "
            "window running on the station machine, or connect from that machine itself");

  // An open session stays open when the flags are cleared again.
  server.state().set_remote_view_allowed(false);
  EXPECT_EQ(ws.call("core_version")["result"], "0.3.2");
  EXPECT_EQ(http_request(server.port(), "GET", "/").status, 403);
  set_client_address("127.0.0.1");
}

}  // namespace
}  // namespace tarnwick::testing
