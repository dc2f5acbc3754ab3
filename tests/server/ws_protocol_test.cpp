// The WebSocket protocol over a real loopback connection.

#include <gtest/gtest.h>

#include <thread>

#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

// Home is declared before server, so the server starts inside the fresh temporary home.
class WsProtocol : public ::testing::Test {
 protected:
  TempHome home;
  TestServer server;
};

TEST_F(WsProtocol, AnswersEveryRequestFormWithItsStringId) {
  WsClient ws(server.port());
  // The object form, with and without args, and the array forms.
  ws.send_text(R"({"id":"1","cmd":"core_version"})");
  EXPECT_EQ(ws.wait_response("1"), R"({"id":"1","ok":true,"result":"0.3.2"})");
  ws.send_text(R"(  {"cmd":"core_version","args":{"x":1},"extra":true,"id":"b"} )");
  EXPECT_EQ(ws.wait_response("b"), R"({"id":"b","ok":true,"result":"0.3.2"})");
  ws.send_text(R"(["a2","core_version"])");
  EXPECT_EQ(ws.wait_response("a2"), R"({"id":"a2","ok":true,"result":"0.3.2"})");
  ws.send_text(R"(["a3","core_version",{}])");
  EXPECT_EQ(ws.wait_response("a3"), R"({"id":"a3","ok":true,"result":"0.3.2"})");
}

TEST_F(WsProtocol, MalformedRequestsGetAWarningAndNoAnswer) {
  WsClient ws(server.port());
  clear_captured_log();
  // Each frame below must log exactly one warning and get no answer, including the 3 MiB argument
  // string.
  const std::vector<std::string> malformed = {
      R"({"id":7,"cmd":"core_version"})",  // numeric id
      R"({"cmd":"core_version"})",         // no id
      R"({"id":"x"})",                     // no cmd
      R"({"id":"x","cmd":"core_version"} trailing)",
      R"({"id":"x","id":"y","cmd":"core_version"})",  // duplicated envelope key
      R"(["x"])",
      R"(["x","core_version",{},4])",
      "not json",
      std::string(100000, '['),  // deep nesting
      R"({"id":"x","cmd":"core_version","args":")" + std::string(3 << 20, 'a') + "\"}",
  };
  for (const auto& frame : malformed) {
    ws.send_text(frame);
  }
  // A binary frame is dropped without a warning, so the count checked below still equals
  // malformed.size().
  ws.send_binary(R"({"id":"bin","cmd":"core_version"})");  // ignored, no warning
  ws.send_text(R"({"id":"after","cmd":"core_version"})");
  // Nothing was answered before the valid request behind them.
  auto next = ws.read();
  ASSERT_TRUE(next);
  // The first frame read is the answer to "after", so none of the ten malformed frames received a
  // reply.
  EXPECT_EQ(*next, R"({"id":"after","ok":true,"result":"0.3.2"})");
  EXPECT_EQ(count_captured("tarnwick_server::ws [warning] discarding malformed WS request: "),
            malformed.size());
}

TEST_F(WsProtocol, FailuresCarryTheDispatcherMessage) {
  WsClient ws(server.port());
  ws.send_text(R"({"id":"u","cmd":"Core_Version"})");
  // Command names are case-sensitive, and the error echoes the name exactly as it was sent.
  EXPECT_EQ(ws.wait_response("u"),
            R"({"error":"unknown command: Core_Version","id":"u","ok":false})");
}

TEST_F(WsProtocol, BuildInfoHasItsFourFieldsInKeyOrder) {
  WsClient ws(server.port());
  ws.send_text(R"({"id":"b","cmd":"get_build_info"})");
  auto text = ws.wait_response("b");
  ASSERT_TRUE(text);
  auto j = Json::parse(*text);
  const auto& r = j["result"];
  EXPECT_EQ(r["version"], "0.3.2");
  EXPECT_TRUE(r["git_dirty"].is_boolean());
  const std::string hash = r["git_hash"];
  // The hash is either "unknown" or seven characters long. The build time is either "unknown" or a
  // 20-character UTC stamp with T at index 10 and a final Z.
  EXPECT_TRUE(hash == "unknown" || hash.size() == 7) << hash;
  const std::string time = r["build_time"];
  EXPECT_TRUE(time == "unknown" || (time.size() == 20 && time[10] == 'T' && time.back() == 'Z'))
      << time;
  // Comparing positions in the raw text shows the keys are serialized alphabetically: build_time,
  // git_dirty, git_hash, then version.
  EXPECT_LT(text->find("build_time"), text->find("git_dirty"));
  EXPECT_LT(text->find("git_hash"), text->find("version"));
}

TEST_F(WsProtocol, EventsReachEverySessionInOrder) {
  WsClient a(server.port());
  WsClient b(server.port());
  // Both sessions are subscribed once they have answered a request.
  a.call("core_version");
  b.call("core_version");
  server.state().publish("radio-offset-changed",
                         to_json(RadioOffset{.passband_offset_hz = -5, .tx_trim_hz = 1}));
  server.state().publish("remote-view-allowed-changed", true);
  // Each session must receive both events in publish order; the remote-view payload is a bare
  // boolean.
  for (WsClient* ws : {&a, &b}) {
    auto first = ws->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(
        *first,
        R"({"event":"radio-offset-changed","payload":{"passband_offset_hz":-5,"tx_trim_hz":1}})");
    auto second = ws->read();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, R"({"event":"remote-view-allowed-changed","payload":true})");
  }
}

TEST_F(WsProtocol, ManySessionsAndRequestsInterleave) {
  constexpr int sessions = 8;
  constexpr int requests = 50;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int s = 0; s < sessions; ++s) {
    // The lambda copies s but takes the server and the counter by reference. All 50 requests are
    // sent before any answer is read.
    clients.emplace_back([&, s] {
      WsClient ws(server.port());
      for (int i = 0; i < requests; ++i) {
        ws.send_text(Json{{"id", std::to_string(s) + "-" + std::to_string(i)},
                          {"cmd", i % 2 ? "core_version" : "get_build_info"}}
                         .dump());
      }
      for (int i = 0; i < requests; ++i) {
        // Answers are matched by id, so their order does not matter. Odd i sends core_version and
        // even i sends get_build_info.
        if (ws.wait_response(std::to_string(s) + "-" + std::to_string(i))) {
          ++answered;
        }
      }
    });
  }
  for (auto& t : clients) {
    t.join();
  }
  // 8 sessions times 50 requests gives 400 answers, each counted once.
  EXPECT_EQ(answered.load(), sessions * requests);
}

TEST_F(WsProtocol, ADroppedTabWithAnswersInFlightLeavesTheServerServing) {
  WsClient stays(server.port());
  {
    WsClient gone(server.port());
    for (int i = 0; i < 500; ++i) {
      // Sends 500 requests under one id and then drops the socket unread, so the server is left
      // writing answers to a dead connection.
      gone.send_text(R"({"id":"g","cmd":"get_build_info"})");
    }
    gone.drop();
  }
  // The dropped session's writes fail while the other session goes on.
  for (int i = 0; i < 20; ++i) {
    // The other session keeps getting answers while the dropped one's writes fail.
    EXPECT_EQ(stays.call("core_version")["result"], "0.3.2");
  }
  // The server still accepts new connections afterwards.
  WsClient after(server.port());
  EXPECT_EQ(after.call("core_version")["result"], "0.3.2");
}

}  // namespace
}  // namespace tarnwick::testing
