// The events that keep every tab on one station: the ground station, the
// selection, the user's satellites and the element cache.

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include "test_server.hpp"

namespace tarnwick::testing {
namespace {

// Current time cut to whole seconds, in the form the sample element sets use for their epoch.
std::string now_text() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}", now);
}

// Two clients share one server: ws makes the calls and other only listens. So each event seen in
// other came from a change made through ws.
class StationEvents : public ::testing::Test {
 protected:
  TempHome home;
  TestServer server;
  WsClient ws{server.port()};
  WsClient other{server.port()};

  // A round trip on other first means the server has accepted that connection before any change is
  // broadcast.
  void SetUp() override { other.call("core_version"); }

  // When the call is refused, this records a failure but still returns the result field.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  // When no event arrives, this fails the expectation and returns an empty object, so later checks
  // fail rather than dereferencing nothing.
  Json event_in_other() {
    auto e = other.wait_event();
    EXPECT_TRUE(e);
    return e.value_or(Json::object());
  }
};

// Each save is followed by an event in the other tab whose payload equals what a fresh get
// returns.
TEST_F(StationEvents, SettingsChangesReachEveryTab) {
  Json station = {{"name", "Loft"}, {"lat_deg", 51.5}, {"lon_deg", -0.12}, {"alt_m", 20}};
  EXPECT_EQ(ok("set_ground_station", {{"station", station}}), nullptr);
  auto e = event_in_other();
  EXPECT_EQ(e["event"], "ground-station-changed");
  EXPECT_EQ(e["payload"], ok("get_ground_station"));

  ok("set_selected_satellites", {{"noradIds", {25544, 43017}}});
  e = event_in_other();
  EXPECT_EQ(e.dump(), R"({"event":"selected-satellites-changed","payload":[25544,43017]})");

  Json entry = {
      {"name", "Loft Sat"}, {"norad_id", 99001}, {"notes", nullptr}, {"modes", Json::array()}};
  ok("upsert_user_satellite", {{"entry", entry}});
  e = event_in_other();
  EXPECT_EQ(e["event"], "user-satellites-changed");
  EXPECT_EQ(e["payload"], ok("get_user_satellites"));
  EXPECT_EQ(e["payload"][0]["name"], "Loft Sat");
  ok("remove_user_satellite", {{"noradId", 99001}});
  e = event_in_other();
  EXPECT_EQ(e.dump(), R"({"event":"user-satellites-changed","payload":[]})");

  // A refused save announces nothing.
  EXPECT_EQ(ws.call("set_ground_station", {{"station", {{"name", "X"}}}})["ok"], false);
  // The refused save sent no event, so the next event other sees must be the offset change; any
  // announcement from the refusal would make this check fail.
  ok("set_radio_offset", {{"passbandOffsetHz", 1}, {"txTrimHz", 2}});
  EXPECT_EQ(event_in_other()["event"], "radio-offset-changed");
}

// A refresh first announces refreshing, then refreshed, carrying the same info the call returned.
TEST_F(StationEvents, RefreshesAnnounceStartAndOutcomeAndAnEmptyAnswerKeepsTheCache) {
  {
    // The fake service points the element URL variable at itself for its lifetime, and the server
    // reads that variable at each refresh.
    FakeElementService service(200, sample_elements_json(now_text()));
    auto info = ok("refresh_tle_cache");
    EXPECT_EQ(event_in_other().dump(),
              R"({"event":"tle-cache-changed","payload":{"state":"refreshing"}})");
    auto done = event_in_other();
    EXPECT_EQ(done["payload"]["state"], "refreshed");
    EXPECT_EQ(done["payload"]["info"], info);
  }
  const auto before = ok("get_tle_cache_info");
  const std::string refused =
      "CelesTrak answered with no element sets -- the cached elements were kept";
  // An empty array and one padded with white space both count as no element sets. In both cases
  // the call fails, the failure is broadcast with the same error text, and the cache info stays as
  // before.
  for (const char* body : {"[]", " [ ]\n"}) {
    FakeElementService service(200, body);
    auto r = ws.call("refresh_tle_cache");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], refused);
    EXPECT_EQ(event_in_other()["payload"]["state"], "refreshing");
    EXPECT_EQ(event_in_other().dump(),
              Json({{"event", "tle-cache-changed"},
                    {"payload", {{"error", refused}, {"state", "failed"}}}})
                  .dump());
    EXPECT_EQ(ok("get_tle_cache_info"), before);
  }
}

}  // namespace
}  // namespace tarnwick::testing
