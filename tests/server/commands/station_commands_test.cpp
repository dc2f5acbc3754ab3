// The station commands over a real WebSocket, against real files in a
// temporary home.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/chrono.h>

#include "catalogue/catalogue.hpp"
#include "test_server.hpp"
#include "wire/catalogue_wire.hpp"

namespace tarnwick::testing {
namespace {

// Unlike the radio fixture, this one leaves debug logging alone; the ground-station tests switch
// it through the station record itself.
class StationCommands : public ::testing::Test {
 protected:
  TempHome home;
  TestServer server;
  WsClient ws{server.port()};

  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
    return r["result"];
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    auto r = ws.call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
    return r.value("error", "");
  }
};

// The defaults place the station at 0,0. As a Maidenhead locator: longitude 0+180=180, 180/20=9
// gives J; latitude 0+90=90, 90/10=9 gives J; both remainders are zero, giving 00aa.
TEST_F(StationCommands, GroundStationRoundTripAndGridSquare) {
  EXPECT_EQ(ok("get_ground_station"),
            Json::parse(R"({"alt_m":0.0,"debug_logging":false,"flip_mode_elevation_deg":80.0,
                            "lat_deg":0.0,"lon_deg":0.0,"name":"Unnamed Station"})"));
  EXPECT_EQ(ok("ground_station_grid_square"), "JJ00aa");

  clear_captured_log();
  Json station = {{"name", "Home"}, {"lat_deg", 38.9}, {"lon_deg", -77}, {"alt_m", 40}};
  EXPECT_EQ(ok("set_ground_station", {{"station", station}}), nullptr);
  // For 38.9 N, 77 W: 103/20 gives F and 128.9/10 gives M; remainders 3/2 and 8.9 give 1 and 8;
  // the leftover 1 degree is 12 twelfths of 2 degrees, giving m, and 0.9 degrees is 21
  // twenty-fourths of a degree, giving v.
  EXPECT_EQ(ok("ground_station_grid_square"), "FM18mv");
  auto stored = ok("get_ground_station");
  // The integer -77 comes back as -77.0, and flip_mode_elevation_deg, left out of the record,
  // keeps its default of 80.
  EXPECT_EQ(stored["lon_deg"], -77.0);
  EXPECT_EQ(stored["flip_mode_elevation_deg"], 80.0);
  // The switch was off while saving, so no activity line was written.
  EXPECT_EQ(count_captured("ground station saved"), 0u);

  // Record faults refuse the command and change nothing.
  EXPECT_EQ(error("set_ground_station", {{"station", {{"name", "X"}, {"lat_deg", 1}}}}),
            "bad arguments: station: missing field `lon_deg`");
  EXPECT_EQ(error("set_ground_station"), "bad arguments: missing field `station`");
  // Neither refused request touched the saved station.
  EXPECT_EQ(ok("get_ground_station")["name"], "Home");

  // With the switch on, the line shows numbers in their plain shortest form.
  station["debug_logging"] = true;
  station["lat_deg"] = 40.0;
  ok("set_ground_station", {{"station", station}});
  // The line appears on the save that sets debug_logging true, so the new switch takes effect
  // before the save writes its activity line.
  EXPECT_EQ(count_captured("tarnwick::activity::ui [info] ground station saved: name=Home lat=40 "
                           "lon=-77 alt=40 debug_logging=true flip_mode_elevation_deg=80"),
            1u);
  station["debug_logging"] = false;
  // Saving again with the switch off turns debug logging back off for the rest of the test.
  ok("set_ground_station", {{"station", station}});
}

TEST_F(StationCommands, SaveFailurePassesTheSystemText) {
  // A file where the settings directory should be.
  std::filesystem::create_directories(home.settings().parent_path());
  std::ofstream(home.settings()) << "in the way";
  auto message =
      error("set_ground_station",
            {{"station", {{"name", "X"}, {"lat_deg", 1}, {"lon_deg", 2}, {"alt_m", 3}}}});
  // The save error carries the system's text and is not dressed as an argument error.
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("bad arguments"), std::string::npos);
}

TEST_F(StationCommands, SelectionAndCatalogue) {
  EXPECT_EQ(ok("get_selected_satellites"), Json::array());
  // The list is stored as given, duplicates and order included.
  ok("set_selected_satellites", {{"noradIds", {25544, 25544, 7530}}});
  EXPECT_EQ(ok("get_selected_satellites"), Json({25544, 25544, 7530}));
  EXPECT_EQ(error("set_selected_satellites", {{"noradIds", {-1}}}),
            "bad arguments: noradIds: invalid value: integer `-1`, expected u64");

  auto list = ok("get_satellite_list");
  // The curated list has 34 entries, running from 7530 to 69920.
  ASSERT_EQ(list.size(), 34u);
  EXPECT_EQ(list.front()["norad_id"], 7530);
  EXPECT_EQ(list.back()["norad_id"], 69920);

  auto curated = ok("get_curated_satellites");
  ASSERT_EQ(curated.size(), 34u);
  // A curated entry without modes reports a zero mode count and null mode fields rather than
  // leaving them out.
  auto marina = std::find_if(curated.begin(), curated.end(),
                             [](const Json& c) { return c["name"] == "MARINA"; });
  ASSERT_NE(marina, curated.end());
  EXPECT_EQ((*marina)["mode_count"], 0);
  EXPECT_EQ((*marina)["rx_freq_mhz"], nullptr);
  EXPECT_EQ((*marina)["invert"], nullptr);

  // A user entry that reuses a curated number replaces its name and modes.
  Json entry = {{"name", "My ISS"},
                {"norad_id", 25544},
                {"notes", nullptr},
                {"modes",
                 {{{"mode_name", "Voice"},
                   {"rx_freq_mhz", 145.8},
                   {"rx_mode", "FM"},
                   {"tx_freq_mhz", 145.2},
                   {"tx_mode", "FM"},
                   {"tx_tone_hz", 67.0},
                   {"invert", false},
                   {"notes", nullptr}}}}};
  // A user entry with a curated NORAD number replaces that entry instead of adding one, so the
  // list stays at 34.
  ok("upsert_user_satellite", {{"entry", entry}});
  list = ok("get_satellite_list");
  EXPECT_EQ(list.size(), 34u);
  auto iss =
      std::find_if(list.begin(), list.end(), [](const Json& i) { return i["norad_id"] == 25544; });
  EXPECT_EQ((*iss)["name"], "My ISS");
  auto modes = ok("get_operating_modes", {{"noradId", 25544}});
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0]["mode_name"], "Voice");
  EXPECT_EQ(ok("get_user_satellites").size(), 1u);
  // An unknown number yields an empty mode list, not an error.
  EXPECT_EQ(ok("get_operating_modes", {{"noradId", 1}}), Json::array());

  ok("remove_user_satellite", {{"noradId", 25544}});
  ok("remove_user_satellite", {{"noradId", 25544}});  // not there: not an error
  EXPECT_EQ(ok("get_user_satellites"), Json::array());
  // Once the user entry is removed, the curated modes come back, so the first mode is no longer
  // Voice.
  EXPECT_NE(ok("get_operating_modes", {{"noradId", 25544}})[0]["mode_name"], "Voice");
}

TEST_F(StationCommands, RecentLogLinesArguments) {
  // A limit of zero gives an empty list, and leaving the limit out still gives a list.
  EXPECT_EQ(ok("get_recent_log_lines", {{"limit", 0}}), Json::array());
  EXPECT_TRUE(ok("get_recent_log_lines").is_array());
  EXPECT_EQ(error("get_recent_log_lines", {{"limit", "5"}}),
            "bad arguments: limit: invalid type: string \"5\", expected u64");
  // The log file sits under the temporary home's cache directory.
  EXPECT_EQ(ok("get_log_path"), (home.cache() / "logs" / "tarnwick.log").string());
}

TEST_F(StationCommands, SharedStateAndItsEvents) {
  WsClient other(server.port());
  other.call("core_version");

  // Offsets start at zero. The setter takes camelCase arguments, while the getter and the event
  // use snake_case members.
  EXPECT_EQ(ok("get_radio_offset"), Json::parse(R"({"passband_offset_hz":0,"tx_trim_hz":0})"));
  ok("set_radio_offset", {{"passbandOffsetHz", 1200}, {"txTrimHz", -150}});
  EXPECT_EQ(ok("get_radio_offset"),
            Json::parse(R"({"passband_offset_hz":1200,"tx_trim_hz":-150})"));
  auto event = other.wait_event();
  ASSERT_TRUE(event);
  // The event is compared as exact text, so its member order and integer form are checked too.
  EXPECT_EQ(
      event->dump(),
      R"({"event":"radio-offset-changed","payload":{"passband_offset_hz":1200,"tx_trim_hz":-150}})");

  EXPECT_EQ(ok("get_mission_status"),
            Json::parse(R"({"aos_time":null,"los_time":null,"max_elevation_deg":null,
                            "mission":"none selected","mode":"none selected","norad_id":null})"));
  ok("set_mission_status", {{"mission", "ISS"},
                            {"mode", "FM voice"},
                            {"noradId", 25544},
                            {"aosTime", "2026-12-15T10:00:00Z"},
                            {"maxElevationDeg", 45.5},
                            {"losTime", nullptr}});
  auto mission = ok("get_mission_status");
  EXPECT_EQ(mission["norad_id"], 25544);
  EXPECT_EQ(mission["los_time"], nullptr);
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "mission-status-changed");
  // The event payload is the same object that get_mission_status returns.
  EXPECT_EQ((*event)["payload"], mission);

  Json mode = {{"mode_name", "FM"},      {"rx_freq_mhz", 145.8}, {"rx_mode", "FM"},
               {"tx_freq_mhz", nullptr}, {"tx_mode", nullptr},   {"tx_tone_hz", nullptr},
               {"invert", false},        {"notes", nullptr}};
  ok("set_operating_mode", {{"mode", mode}});
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "operating-mode-changed");
  // The operating-mode event repeats the argument unchanged, null members included.
  EXPECT_EQ((*event)["payload"], mode);

  EXPECT_EQ(ok("get_remote_view_allowed"), false);
  clear_captured_log();
  ok("set_remote_command_allowed", {{"allowed", true}});
  EXPECT_EQ(ok("get_remote_command_allowed"), true);
  // The switch is visible in the server's shared state as well as through the command.
  EXPECT_TRUE(server.state().remote_command_allowed());
  EXPECT_EQ(count_captured("tarnwick_server::commands [info] remote commanding enabled"), 1u);
  event = other.wait_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->dump(), R"({"event":"remote-command-allowed-changed","payload":true})");
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// Floored to whole seconds, so the formatted text has no fractional part. It is passed to
// sample_elements_json so the sample data refers to the present time rather than a fixed date.
std::string now_text() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}", now);
}

TEST_F(StationCommands, ElementCacheAndPasses) {
  // Before any refresh, the cache info is null and pass requests are refused.
  EXPECT_EQ(ok("get_tle_cache_info"), nullptr);
  EXPECT_EQ(error("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 0}}),
            "No TLE cache yet -- click Refresh TLEs.");

  {
    // Scoped so that this failing service is gone before the successful one is created. The error
    // quotes the status and the body with its surrounding whitespace trimmed.
    FakeElementService service(403, "  Forbidden\n");
    EXPECT_EQ(error("refresh_tle_cache"), "CelesTrak request failed (403 Forbidden): Forbidden");
  }
  // The failed refresh left no cache behind.
  EXPECT_EQ(ok("get_tle_cache_info"), nullptr);

  FakeElementService service(200, sample_elements_json(now_text()));
  auto info = ok("refresh_tle_cache");
  EXPECT_EQ(info["count"], 4);
  EXPECT_EQ(ok("get_tle_cache_info"), info);

  ok("set_ground_station",
     {{"station", {{"name", "Home"}, {"lat_deg", 51.5}, {"lon_deg", -0.12}, {"alt_m", 20}}}});
  // No selection: every catalogue satellite, so not the uncatalogued set.
  auto passes = ok("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 0}});
  ASSERT_FALSE(passes.empty());
  std::set<std::uint64_t> ids;
  std::string previous_aos;
  for (const auto& p : passes) {
    ids.insert(p["norad_id"].get<std::uint64_t>());
    // AOS times are compared as strings, which follows time order only while every value has the
    // same layout.
    EXPECT_GE(p["aos_time"].get<std::string>(), previous_aos);
    previous_aos = p["aos_time"];
    EXPECT_TRUE(p.contains("mode_count"));
    EXPECT_TRUE(p.contains("rx_freq_mhz"));
    EXPECT_TRUE(p.contains("orbit_number"));
    // The pass's seven members and its satellite's default mode, flattened.
    const Json mode = Json(to_json(default_mode(p["norad_id"].get<std::uint64_t>())));
    for (const auto& [key, value] : mode.items()) {
      EXPECT_EQ(p[key].dump(), value.dump()) << key;
    }
    // Seven pass members plus the flattened default-mode members, and nothing else.
    EXPECT_EQ(p.size(), 7 + mode.size());
  }
  EXPECT_EQ(ids.count(99999), 0u);
  EXPECT_EQ(ids.count(25544), 1u);
  // Keys ascending, the mode summary flattened into the pass.
  const std::string first = passes[0].dump();
  // One object's keys in ascending order: the mode's invert comes after the pass's aos_time.
  EXPECT_LT(first.find("\"aos_time\""), first.find("\"invert\""));
  EXPECT_LT(first.find("\"los_time\""), first.find("\"max_elevation_deg\""));

  // A high minimum keeps fewer passes; a selection of unknown ids none.
  auto high = ok("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 60.5}});
  EXPECT_LT(high.size(), passes.size());
  for (const auto& p : high) {
    EXPECT_GE(p["max_elevation_deg"].get<double>(), 60.5);
  }
  // 99999 is left out when nothing is selected, yet it has elements in the cache, so selecting it
  // explicitly yields passes; 12345 has no elements, so it yields none.
  ok("set_selected_satellites", {{"noradIds", {99999}}});
  EXPECT_FALSE(ok("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 0}}).empty());
  ok("set_selected_satellites", {{"noradIds", {12345}}});
  EXPECT_EQ(ok("get_passes", {{"hours", 24}, {"minMaxElevationDeg", 0}}), Json::array());
  EXPECT_EQ(error("get_passes", {{"hours", "24"}, {"minMaxElevationDeg", 0}}),
            "bad arguments: hours: invalid type: string \"24\", expected f64");
  // The window is at most 31 days, checked before any work is done.
  EXPECT_EQ(ok("get_passes", {{"hours", 744}, {"minMaxElevationDeg", 0}}), Json::array());
  EXPECT_EQ(error("get_passes", {{"hours", 745}, {"minMaxElevationDeg", 0}}),
            "bad arguments: hours: invalid value: 745, expected at most 744 (31 days)");
  // Even an enormous window is refused by the same limit before any search begins; the number is
  // shown as 1e+300.
  EXPECT_EQ(error("get_passes", {{"hours", 1e300}, {"minMaxElevationDeg", 0}}),
            "bad arguments: hours: invalid value: 1e+300, expected at most 744 (31 days)");
}

}  // namespace
}  // namespace tarnwick::testing
