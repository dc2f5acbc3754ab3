// The real executable without a tray: headless starts, and the clean end on
// SIGTERM and SIGINT while saves and WebSockets are under way.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "child_process.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class Shutdown : public ::testing::Test {
 protected:
  TempHome home;
  unsigned short port = free_port();

  // A stand-in for xdg-open that records what it was asked to open.
  fs::path fake_opener_dir() {
    const fs::path dir = home.root() / "bin";
    fs::create_directories(dir);
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\necho \"$*\" >> '" << opened().string() << "'\n";
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    return dir;
  }
  fs::path opened() const { return home.root() / "opened"; }

  std::map<std::string, std::string> env(const char* display) {
    return {{"TARNWICK_PORT", std::to_string(port)},
            {"TARNWICK_BIND", "127.0.0.1"},
            {"DISPLAY", display != nullptr ? display : "<unset>"},
            {"WAYLAND_DISPLAY", "<unset>"},
            {"PATH", fake_opener_dir().string() + ":" + std::getenv("PATH")}};
  }
};

// Without a display, or told so, the server runs alone: it says so once on
// standard error, opens no browser, serves, and ends with 0 on SIGTERM.
TEST_F(Shutdown, HeadlessStartsServeAloneAndEndOnSigterm) {
  struct Case {
    std::vector<std::string> argv;
    const char* display;
    std::string says;
  };
  const std::string alone = ": no tray and no browser, the server runs alone\n";
  const std::vector<Case> cases = {
      {{TARNWICK_EXECUTABLE},
       nullptr,
       "tarnwick: no graphical session (DISPLAY and WAYLAND_DISPLAY are unset)" + alone},
      {{TARNWICK_EXECUTABLE, "--headless"}, ":4242", "tarnwick: --headless" + alone},
      // A display that cannot be reached does not stop the server either.
      {{TARNWICK_EXECUTABLE}, ":4242", "tarnwick: cannot open the graphical display :4242" + alone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    Child child(c.argv, env(c.display));
    EXPECT_NE(child.read_until(true, c.says).find(c.says), std::string::npos);
    wait_until_listening(port);
    EXPECT_EQ(http_request(port, "GET", "/").status, 200);
    // Past the browser-opening delay: nothing was opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(fs::exists(opened()));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit_for(std::chrono::seconds(30)), 0);
    const std::string err = child.stderr_so_far();
    EXPECT_EQ(count(err, "the server runs alone"), 1u) << err;
    EXPECT_EQ(err.find("Gtk"), std::string::npos) << err;
  }
}

// SIGTERM while the ground station is being saved over and over: the file
// is the old or one of the new records, whole; no temporary file is left;
// the open WebSocket is closed with "going away"; the log has its last
// record; the status is 0.
TEST_F(Shutdown, SigtermDuringSavesLeavesAWholeFileAndClosesSessions) {
  Child child({TARNWICK_EXECUTABLE, "--headless"}, env(nullptr));
  wait_until_listening(port);
  WsClient ws(port);
  auto station = [](const std::string& name) {
    return Json{{"name", name}, {"lat_deg", 51.5}, {"lon_deg", -0.1}, {"alt_m", 20}};
  };
  ASSERT_EQ(ws.call("set_ground_station", {{"station", station("old")}})["result"], nullptr);
  const fs::path file = home.settings() / "groundstation.json";
  ASSERT_TRUE(fs::exists(file));

  std::set<std::string> names = {"old"};
  for (int i = 0; i < 400; ++i) {
    const std::string name = "new-" + std::to_string(i) + std::string(2000, 'x');
    names.insert(name);
    ws.send_text(Json{{"id", "s" + std::to_string(i)},
                      {"cmd", "set_ground_station"},
                      {"args", {{"station", station(name)}}}}
                     .dump());
  }
  // The first answers show that saves are under way.
  ASSERT_TRUE(ws.wait_response("s0").has_value());
  child.signal(SIGTERM);

  while (ws.read(std::chrono::seconds(20))) {
  }
  EXPECT_EQ(ws.close_code(), 1001);
  EXPECT_EQ(child.wait_exit_for(std::chrono::seconds(30)), 0);

  const auto saved = Json::parse(read_text(file));
  EXPECT_EQ(names.count(saved["name"].get<std::string>()), 1u);
  EXPECT_EQ(saved["lat_deg"], 51.5);
  for (const auto& entry : fs::directory_iterator(home.settings())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  const std::string log = read_text(home.cache() / "logs" / "tarnwick.log");
  EXPECT_NE(log.find("[INFO] [system] received SIGTERM: ending\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] [system] ended\n"), std::string::npos);
}

TEST_F(Shutdown, SigintEndsWithZero) {
  Child child({TARNWICK_EXECUTABLE, "--headless"}, env(nullptr));
  wait_until_listening(port);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait_exit_for(std::chrono::seconds(30)), 0);
  EXPECT_NE(read_text(home.cache() / "logs" / "tarnwick.log").find("received SIGINT: ending"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
