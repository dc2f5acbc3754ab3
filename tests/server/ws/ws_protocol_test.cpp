// The WebSocket protocol over a real loopback connection.

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "state/events.hpp"
#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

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
      R"({"id":"x","cmd":"core_version","args":")" + std::string((1 << 20) + 100, 'a') + "\"}",
      // The reader stops at a NUL byte; what follows it must still count.
      std::string(R"({"id":"x","cmd":"core_version"})") + std::string("\0 trailing garbage {", 20),
  };
  for (const auto& frame : malformed) {
    ws.send_text(frame);
  }
  ws.send_binary(R"({"id":"bin","cmd":"core_version"})");  // ignored, no warning
  ws.send_text(R"({"id":"after","cmd":"core_version"})");
  // Nothing was answered before the valid request behind them.
  auto next = ws.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, R"({"id":"after","ok":true,"result":"0.3.2"})");
  EXPECT_EQ(count_captured("tarnwick_server::ws [warning] discarding malformed WS request: "),
            malformed.size());
}

TEST_F(WsProtocol, TextAfterANulByteChangesNothing) {
  WsClient ws(server.port());
  clear_captured_log();
  const std::string nul_tail("\0 trailing garbage {", 20);
  ws.send_text(R"({"id":"o","cmd":"set_radio_offset","args":{"passbandOffsetHz":5,"txTrimHz":6}})" +
               nul_tail);
  ws.send_text(R"({"id":"v","cmd":"set_remote_view_allowed","args":{"allowed":true}})" + nul_tail);
  ws.send_text(R"(["a","set_remote_command_allowed",{"allowed":true}])" + nul_tail);
  ws.send_text(R"({"id":"after","cmd":"get_radio_offset"})");
  auto next = ws.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, R"({"id":"after","ok":true,"result":{"passband_offset_hz":0,"tx_trim_hz":0}})");
  EXPECT_FALSE(server.state().remote_view_allowed());
  EXPECT_FALSE(server.state().remote_command_allowed());
  EXPECT_EQ(count_captured("discarding malformed WS request: syntax error while parsing value - "
                           "unexpected NUL byte at offset "),
            3u);
}

TEST_F(WsProtocol, DuplicatedKeysCountOnlyWhereTheyAreRead) {
  WsClient ws(server.port());
  // Ignored members, duplicated at the top or inside, are ignored whole.
  ws.send_text(R"({"id":"a","cmd":"core_version","x":1,"x":2})");
  EXPECT_EQ(ws.wait_response("a"), R"({"id":"a","ok":true,"result":"0.3.2"})");
  ws.send_text(R"({"id":"b","cmd":"core_version","x":{"y":1,"y":2},"args":{"z":1,"z":2}})");
  EXPECT_EQ(ws.wait_response("b"), R"({"id":"b","ok":true,"result":"0.3.2"})");
  // In an argument record a duplicate is still refused.
  ws.send_text(
      R"({"id":"c","cmd":"set_radio_offset","args":{"passbandOffsetHz":1,"passbandOffsetHz":2,"txTrimHz":0}})");
  EXPECT_EQ(ws.wait_response("c"),
            R"({"error":"bad arguments: duplicate field `passbandOffsetHz`","id":"c","ok":false})");
  // Duplicated envelope members stay malformed.
  clear_captured_log();
  ws.send_text(R"({"id":"d","cmd":"core_version","args":{},"args":{}})");
  ws.send_text(R"({"id":"e","cmd":"core_version","cmd":"core_version"})");
  ws.send_text(R"({"id":"f","cmd":"core_version"})");
  EXPECT_EQ(ws.read(), R"({"id":"f","ok":true,"result":"0.3.2"})");
  EXPECT_EQ(count_captured("discarding malformed WS request: duplicate field `args`"), 1u);
  EXPECT_EQ(count_captured("discarding malformed WS request: duplicate field `cmd`"), 1u);
}

TEST_F(WsProtocol, AHugeMalformedFrameIsQuotedShortInTheLog) {
  WsClient ws(server.port());
  clear_captured_log();
  // Unterminated, so the reader's message quotes the whole string it read.
  ws.send_text(R"({"id":"x","cmd":"core_version","args":")" + std::string(900000, 'a'));
  ws.send_text(R"({"id":"after","cmd":"core_version"})");
  EXPECT_EQ(ws.read(), R"({"id":"after","ok":true,"result":"0.3.2"})");
  const auto lines = captured_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("discarding malformed WS request: parse error at line 1"),
            std::string::npos)
      << lines[0];
  EXPECT_LT(lines[0].size(), 500u);
  EXPECT_NE(lines[0].find("\u2026 ("), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].back(), ')');
}

TEST_F(WsProtocol, AMessageAboveTheLayerLimitEndsOnlyItsSession) {
  WsClient other(server.port());
  WsClient ws(server.port());
  // The server ends the session once the frame's header announces more than
  // the limit, so the rest of the frame may meet a closed socket.
  try {
    ws.send_text(R"({"id":"x","cmd":"core_version","args":")" + std::string(3 << 20, 'a') + "\"}");
  } catch (const boost::system::system_error& e) {
    EXPECT_TRUE(e.code() == boost::asio::error::broken_pipe ||
                e.code() == boost::asio::error::connection_reset)
        << e.code().message();
  }
  EXPECT_FALSE(ws.read());  // closed by the server, nothing answered
  EXPECT_EQ(other.call("core_version")["result"], "0.3.2");
}

// A tab whose socket stalls behind unread answers: events wait in the
// channel, so once it reads again it gets the last 256 of them only.
TEST_F(WsProtocol, AStalledSessionGetsOnlyTheLast256Events) {
  WsClient stalled(server.port(), {}, 64 << 10);
  stalled.call("core_version");
  // Unread answers of about 12 MB, more than the sockets can hold and less
  // than the session's bound: an unknown command's answer quotes its name.
  const std::string name(256 << 10, 'n');
  for (int i = 0; i < 48; ++i) {
    stalled.send_text(Json{{"id", "f" + std::to_string(i)}, {"cmd", name}}.dump());
  }
  // Requests are dispatched in order, so once this one has run every filler
  // answer waits in the queue.
  stalled.send_text(
      R"({"id":"mark","cmd":"set_radio_offset","args":{"passbandOffsetHz":4242,"txTrimHz":0}})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.state().radio_offset().get().passband_offset_hz != 4242) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Two bursts with a pause, as commands publish them: a session that moved
  // the first burst into its queue at once would receive it all.
  for (int i = 0; i < 450; ++i) {
    if (i == 150) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    server.state().publish(
        RadioOffsetChanged{RadioOffset{.passband_offset_hz = i, .tx_trim_hz = 7}});
  }
  std::vector<int> received;
  int answers = 0;
  while (received.empty() || received.back() != 449) {
    auto frame = stalled.read(std::chrono::seconds(30));
    ASSERT_TRUE(frame) << "after " << received.size() << " events";
    auto j = Json::parse(*frame);
    if (j.contains("event")) {
      if (j["payload"]["tx_trim_hz"] == 7) {
        received.push_back(j["payload"]["passband_offset_hz"]);
      }
    } else {
      ++answers;
    }
  }
  EXPECT_EQ(answers, 49);
  std::vector<int> last(256);
  std::iota(last.begin(), last.end(), 450 - 256);
  EXPECT_EQ(received, last);
}

TEST_F(WsProtocol, FailuresCarryTheDispatcherMessage) {
  WsClient ws(server.port());
  ws.send_text(R"({"id":"u","cmd":"Core_Version"})");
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
  EXPECT_TRUE(hash == "unknown" || hash.size() == 7) << hash;
  const std::string time = r["build_time"];
  EXPECT_TRUE(time == "unknown" || (time.size() == 20 && time[10] == 'T' && time.back() == 'Z'))
      << time;
  EXPECT_LT(text->find("build_time"), text->find("git_dirty"));
  EXPECT_LT(text->find("git_hash"), text->find("version"));
}

TEST_F(WsProtocol, EventsReachEverySessionInOrder) {
  WsClient a(server.port());
  WsClient b(server.port());
  // Both sessions are subscribed once they have answered a request.
  a.call("core_version");
  b.call("core_version");
  server.state().publish(
      RadioOffsetChanged{RadioOffset{.passband_offset_hz = -5, .tx_trim_hz = 1}});
  server.state().publish(RemoteViewAllowedChanged{true});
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
    clients.emplace_back([&, s] {
      WsClient ws(server.port());
      for (int i = 0; i < requests; ++i) {
        ws.send_text(Json{{"id", std::to_string(s) + "-" + std::to_string(i)},
                          {"cmd", i % 2 ? "core_version" : "get_build_info"}}
                         .dump());
      }
      for (int i = 0; i < requests; ++i) {
        if (ws.wait_response(std::to_string(s) + "-" + std::to_string(i))) {
          ++answered;
        }
      }
    });
  }
  for (auto& t : clients) {
    t.join();
  }
  EXPECT_EQ(answered.load(), sessions * requests);
}

TEST_F(WsProtocol, ADroppedTabWithAnswersInFlightLeavesTheServerServing) {
  WsClient stays(server.port());
  {
    WsClient gone(server.port());
    for (int i = 0; i < 500; ++i) {
      gone.send_text(R"({"id":"g","cmd":"get_build_info"})");
    }
    gone.drop();
  }
  // The dropped session's writes fail while the other session goes on.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(stays.call("core_version")["result"], "0.3.2");
  }
  WsClient after(server.port());
  EXPECT_EQ(after.call("core_version")["result"], "0.3.2");
}

}  // namespace
}  // namespace tarnwick::testing
