/*
 * Tests for the settings store. Each load reads one JSON file from the settings directory and
 * gives back the whole default record when the file is absent or unusable in any way, and it
 * leaves that file's bytes as they were. Saves write a fixed, indented form that loads back to the
 * same bytes. The same record readers, used inside a larger JSON argument, report errors with a
 * path prefix. The SettingsStore alias gives each test an empty temporary home. Device-kind text
 * conversion and grid locators are checked at the end.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "settings/device_config.hpp"
#include "settings/device_config_file.hpp"
#include "settings/ground_station.hpp"
#include "settings/ground_station_file.hpp"
#include "settings/selection.hpp"
#include "settings/store.hpp"
#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

using SettingsStore = testing::TempHomeTest;

// Whether loading the file now yields that file's default record.
bool loads_default(std::string_view file) {
  // Any name other than the three record files is treated as the selection file, whose default is
  // an empty list, so the selection check has to come last.
  if (file == ground_station_file) {
    return load_ground_station() == GroundStation{};
  }
  if (file == rotator_config_file) {
    return load_rotator_config() == RotatorConfig{};
  }
  if (file == radio_config_file) {
    return load_radio_config() == RadioConfig{};
  }
  return load_selection().empty();
}

// Every member, optional ones included, has a value that differs from its default, so a passing
// load shows that each member was really read.
constexpr std::string_view valid_station =
    R"({"name":"Home","lat_deg":51.5,"lon_deg":-0.12,"alt_m":35,"debug_logging":true,)"
    R"("flip_mode_elevation_deg":75.5})";
constexpr std::string_view valid_rotator =
    R"({"kind":"g5500","port":"/dev/ttyUSB0","baud_rate":4800})";
constexpr std::string_view valid_radio =
    R"({"kind":"ts2000","port":"/dev/ttyUSB1","baud_rate":57600,"civ_address":148})";
constexpr std::string_view valid_selection = R"({"norad_ids":[25544,7530]})";

// Loading an absent file must not create the config or cache home. Only the save at the end
// creates the settings directory and the file.
TEST_F(SettingsStore, PathsJoinTheDirectoriesAndLoadsCreateNothing) {
  EXPECT_EQ(settings_path("radio.json"), settings() / "radio.json");
  EXPECT_EQ(cache_path("tle_cache.json"), cache() / "tle_cache.json");

  EXPECT_EQ(load_ground_station(), GroundStation{});
  EXPECT_EQ(load_rotator_config(), RotatorConfig{});
  EXPECT_EQ(load_radio_config(), RadioConfig{});
  EXPECT_TRUE(load_selection().empty());
  EXPECT_FALSE(std::filesystem::exists(config_home()));
  EXPECT_FALSE(std::filesystem::exists(cache_home()));

  ASSERT_TRUE(save_rotator_config(RotatorConfig{}));
  EXPECT_TRUE(std::filesystem::is_regular_file(settings() / "rotator.json"));
}

// Later tests rely on these values, for example 80.0 for a missing flip_mode_elevation_deg and 162
// for a missing civ_address.
TEST_F(SettingsStore, DefaultsHaveTheDocumentedValues) {
  GroundStation station;
  EXPECT_EQ(station.name, "Unnamed Station");
  EXPECT_EQ(station.flip_mode_elevation_deg, 80.0);
  EXPECT_FALSE(station.debug_logging);
  RotatorConfig rotator;
  EXPECT_EQ(rotator.kind, RotatorKind::brantle);
  EXPECT_EQ(rotator.port, "");
  EXPECT_EQ(rotator.baud_rate, 9600u);
  RadioConfig radio;
  EXPECT_EQ(radio.kind, RadioKind::ic9700);
  EXPECT_EQ(radio.port, "");
  EXPECT_EQ(radio.baud_rate, 115200u);
  EXPECT_EQ(radio.civ_address, 162);
}

TEST_F(SettingsStore, ValidFilesLoadAsWritten) {
  write_setting(ground_station_file, valid_station);
  write_setting(rotator_config_file, valid_rotator);
  write_setting(radio_config_file, valid_radio);
  write_setting(selection_file, valid_selection);
  // The aggregate order is name, lat_deg, lon_deg, alt_m, debug_logging, flip_mode_elevation_deg.
  // The integer 35 in the file loads as 35.0.
  EXPECT_EQ(load_ground_station(), (GroundStation{"Home", 51.5, -0.12, 35.0, true, 75.5}));
  EXPECT_EQ(load_rotator_config(), (RotatorConfig{RotatorKind::g5500, "/dev/ttyUSB0", 4800}));
  EXPECT_EQ(load_radio_config(), (RadioConfig{RadioKind::ts2000, "/dev/ttyUSB1", 57600, 148}));
  // Ids keep their order in the file and are not sorted.
  EXPECT_EQ(load_selection(), (std::vector<std::uint64_t>{25544, 7530}));
}

// Every way a file can be unusable yields the whole default record, and the
// file is left as it is.
TEST_F(SettingsStore, EveryFaultYieldsTheWholeDefault) {
  struct Case {
    std::string_view file;
    std::string text;
    const char* why;
  };
  // Only the four required station members are here, so each station case differs from a loadable
  // record by the one fault it names.
  const std::string station_base = R"("name":"Home","lat_deg":51.5,"lon_deg":-0.12,"alt_m":35)";
  const Case cases[] = {
      {ground_station_file, "{" + station_base + ",\"x\":\"\xC0\xAF\"}", "overlong UTF-8"},
      {ground_station_file, "{" + station_base + ",\"x\":\"\xED\xA0\x80\"}", "UTF-8 surrogate"},
      {ground_station_file, "{" + station_base + ",\"x\":\"\xF0\x9F\x98\"}", "truncated UTF-8"},
      {ground_station_file, "{" + station_base + ",", "malformed JSON"},
      {ground_station_file, "", "empty file"},
      {ground_station_file, "{" + station_base + ",\"name\":\"Other\"}", "duplicated member"},
      {ground_station_file, R"({"name":"Home","lat_deg":51.5,"lon_deg":-0.12})", "missing alt_m"},
      {ground_station_file, R"({"Name":"Home","lat_deg":51.5,"lon_deg":-0.12,"alt_m":35})",
       "member name in another case"},
      {ground_station_file, R"({"name":"Home","lat_deg":"51.5","lon_deg":-0.12,"alt_m":35})",
       "string for a float"},
      {ground_station_file, "{" + station_base + ",\"debug_logging\":1}", "integer for a bool"},
      {ground_station_file, "{" + station_base + ",\"debug_logging\":null}", "null for a bool"},
      {ground_station_file, "{" + station_base + ",\"alt_m\":1e400}", "float overflow"},
      {ground_station_file, "{" + station_base + "} x", "trailing text"},
      {ground_station_file, "{" + station_base + "}{}", "second value"},
      {ground_station_file, "[{" + station_base + "}]", "array instead of a record"},
      {rotator_config_file, R"({"kind":"G5500"})", "kind in another case"},
      {rotator_config_file, R"({"kind":"yaesu"})", "unknown kind"},
      {rotator_config_file, R"({"kind":null})", "null kind"},
      {rotator_config_file, R"({"baud_rate":-1})", "negative baud rate"},
      {rotator_config_file, R"({"baud_rate":4294967296})", "baud rate over 32 bits"},
      {rotator_config_file, R"({"baud_rate":18446744073709551616})", "baud rate over 64 bits"},
      {rotator_config_file, R"({"baud_rate":9600.5})", "fractional baud rate"},
      {rotator_config_file, R"({"port":5})", "number for a string"},
      {rotator_config_file, R"({"port":"a","port":"b"})", "duplicated port"},
      {rotator_config_file, "{}\n// comment", "comment after the record"},
      {radio_config_file, R"({"port":"p","baud_rate":9600,"civ_address":256})", "CI-V over 255"},
      {radio_config_file, R"({"port":"p","baud_rate":9600,"civ_address":-1})", "negative CI-V"},
      {radio_config_file, R"({"port":"/dev/ttyUSB1","civ_address":148})", "missing baud_rate"},
      {radio_config_file, R"({"baud_rate":57600})", "missing port"},
      {radio_config_file, R"({"kind":"IC9700","port":"p","baud_rate":1})", "kind in another case"},
      {selection_file, R"({})", "missing norad_ids"},
      {selection_file, R"({"norad_ids":null})", "null norad_ids"},
      {selection_file, R"({"norad_ids":[25544,-1]})", "negative id"},
      {selection_file, R"({"norad_ids":[25544.5]})", "fractional id"},
      {selection_file, R"({"norad_ids":"25544"})", "string for the list"},
      {selection_file, R"([25544])", "bare array"},
  };
  // Each case overwrites the same file. loads_default compares the whole record, and the byte
  // comparison shows that a faulty file is never rewritten or removed.
  for (const auto& c : cases) {
    write_setting(c.file, c.text);
    EXPECT_TRUE(loads_default(c.file)) << c.file << ": " << c.why;
    EXPECT_EQ(read_setting(c.file), c.text) << c.file << ": " << c.why;
  }
}

// The UTF-8 check comes first and has its own error text. A missing file also yields a false
// result.
TEST_F(SettingsStore, NotUtf8IsRefusedBeforeParsing) {
  write_setting("x.json", "{\"name\":\"\xC3\x28\"}");
  auto doc = read_json_file(settings() / "x.json");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "the file is not valid UTF-8");
  EXPECT_FALSE(read_json_file(settings() / "missing.json"));
}

// All rotator members are optional. The radio needs port and baud_rate, and the station needs
// name, lat_deg, lon_deg and alt_m.
TEST_F(SettingsStore, OptionalMembersTakeTheirDefaultsAndRequiredOnesDoNot) {
  write_setting(rotator_config_file, "{}");
  EXPECT_EQ(load_rotator_config(), RotatorConfig{});
  write_setting(rotator_config_file, R"({"port":"/dev/ttyS0"})");
  EXPECT_EQ(load_rotator_config(), (RotatorConfig{RotatorKind::brantle, "/dev/ttyS0", 9600}));

  write_setting(radio_config_file, R"({"port":"/dev/ttyUSB1","baud_rate":19200})");
  EXPECT_EQ(load_radio_config(), (RadioConfig{RadioKind::ic9700, "/dev/ttyUSB1", 19200, 162}));
  write_setting(radio_config_file, R"({"kind":"ts2000","port":"/dev/ttyUSB1"})");
  // With baud_rate missing, even the valid kind and port are dropped and the whole default comes
  // back.
  EXPECT_EQ(load_radio_config(), RadioConfig{});

  write_setting(ground_station_file, R"({"name":"Home","lat_deg":1,"lon_deg":2,"alt_m":3})");
  EXPECT_EQ(load_ground_station(), (GroundStation{"Home", 1.0, 2.0, 3.0, false, 80.0}));
  write_setting(ground_station_file,
                R"({"name":"Home","lat_deg":1,"lon_deg":2,"debug_logging":true})");
  // The station's valid members are not kept either: name falls back to its default.
  EXPECT_EQ(load_ground_station().name, "Unnamed Station");
}

// The form uses two-space indentation and a fixed member order, has no trailing newline, and gives
// every float a decimal point (0.0, 80.0).
TEST_F(SettingsStore, WrittenFormIsExact) {
  ASSERT_TRUE(save_ground_station(GroundStation{}));
  EXPECT_EQ(read_setting(ground_station_file),
            "{\n"
            "  \"name\": \"Unnamed Station\",\n"
            "  \"lat_deg\": 0.0,\n"
            "  \"lon_deg\": 0.0,\n"
            "  \"alt_m\": 0.0,\n"
            "  \"debug_logging\": false,\n"
            "  \"flip_mode_elevation_deg\": 80.0\n"
            "}");
  ASSERT_TRUE(save_radio_config(RadioConfig{}));
  EXPECT_EQ(read_setting(radio_config_file),
            "{\n  \"kind\": \"ic9700\",\n  \"port\": \"\",\n  \"baud_rate\": 115200,\n"
            "  \"civ_address\": 162\n}");
  ASSERT_TRUE(save_rotator_config(RotatorConfig{RotatorKind::g5500, "COM3", 9600}));
  EXPECT_EQ(read_setting(rotator_config_file),
            "{\n  \"kind\": \"g5500\",\n  \"port\": \"COM3\",\n  \"baud_rate\": 9600\n}");
  ASSERT_TRUE(save_selection({}));
  EXPECT_EQ(read_setting(selection_file), "{\n  \"norad_ids\": []\n}");

  // Only four members are given, so debug_logging and flip_mode_elevation_deg keep their defaults.
  // NaN and infinity are written as null, and 0.1 + 0.2 is written with the digits that read back
  // to the same double.
  GroundStation odd{"Odd", std::nan(""), std::numeric_limits<double>::infinity(), 0.1 + 0.2};
  ASSERT_TRUE(save_ground_station(odd));
  EXPECT_EQ(read_setting(ground_station_file),
            "{\n  \"name\": \"Odd\",\n  \"lat_deg\": null,\n  \"lon_deg\": null,\n"
            "  \"alt_m\": 0.30000000000000004,\n  \"debug_logging\": false,\n"
            "  \"flip_mode_elevation_deg\": 80.0\n}");
}

// A load followed by a save must reproduce the text byte for byte. That covers the escaped quotes
// in the name and the exponent form 1e-07.
TEST_F(SettingsStore, RoundTripsKeepValuesAndBytes) {
  const std::string station =
      "{\n  \"name\": \"Gr\xC3\xBCnwald \\\"Nord\\\"\",\n  \"lat_deg\": -33.86,\n"
      "  \"lon_deg\": 151.21,\n  \"alt_m\": 1e-07,\n  \"debug_logging\": true,\n"
      "  \"flip_mode_elevation_deg\": 75.125\n}";
  write_setting(ground_station_file, station);
  GroundStation loaded = load_ground_station();
  EXPECT_EQ(loaded.name, "Gr\xC3\xBCnwald \"Nord\"");
  EXPECT_EQ(loaded.alt_m, 1e-7);
  ASSERT_TRUE(save_ground_station(loaded));
  EXPECT_EQ(read_setting(ground_station_file), station);

  // 4294967295 and 255 are the largest values that fit 32 and 8 bits. They are accepted, while the
  // fault cases show that one more is refused.
  const std::string radio =
      "{\n  \"kind\": \"ts2000\",\n  \"port\": \"/dev/ttyUSB1\",\n  \"baud_rate\": 4294967295,\n"
      "  \"civ_address\": 255\n}";
  write_setting(radio_config_file, radio);
  ASSERT_TRUE(save_radio_config(load_radio_config()));
  EXPECT_EQ(read_setting(radio_config_file), radio);

  // Duplicate ids are kept, and the largest 64-bit id survives the round trip.
  ASSERT_TRUE(save_selection({25544, 25544, 7530}));
  EXPECT_EQ(load_selection(), (std::vector<std::uint64_t>{25544, 25544, 7530}));
  ASSERT_TRUE(save_selection({18446744073709551615ull}));
  EXPECT_EQ(load_selection(), (std::vector<std::uint64_t>{18446744073709551615ull}));
}

// Unknown members, even nested objects, are ignored on load and are not carried into the next
// save.
TEST_F(SettingsStore, UnknownMembersAreSkippedAndDropAtTheNextSave) {
  write_setting(rotator_config_file, R"({"comment":"by hand","kind":"g5500","extra":{"a":[1]}})");
  RotatorConfig loaded = load_rotator_config();
  EXPECT_EQ(loaded.kind, RotatorKind::g5500);
  ASSERT_TRUE(save_rotator_config(loaded));
  EXPECT_EQ(read_setting(rotator_config_file),
            "{\n  \"kind\": \"g5500\",\n  \"port\": \"\",\n  \"baud_rate\": 9600\n}");
}

// A regular file at the path where the settings directory must go makes the save fail with
// ENOTDIR. The save's error text is the system's message for that code.
TEST_F(SettingsStore, SaveReportsTheSystemError) {
  std::filesystem::create_directories(config_home());
  std::ofstream(config_home() / "tarnwick") << "a file where the directory belongs";
  auto saved = save_ground_station(GroundStation{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::generic_category().message(ENOTDIR));
}

TEST_F(SettingsStore, RecordsInArgumentsFollowTheSameRules) {
  using file::read_ground_station;
  using file::read_radio_config;
  using file::read_rotator_config;
  // The record is read from the nested "station" object, but the error is taken from the outer
  // reader. That shows the nested reader's failure reaches its parent with a "station" path
  // prefix; the error is empty when all went well.
  auto read = [](std::string_view text, auto reader) {
    auto doc = json::parse_document(text);
    EXPECT_TRUE(doc) << text;
    json::RecordReader args(*doc);
    json::RecordReader r = args.object("station");
    auto record = reader(r);
    return std::make_pair(record, args.ok() ? std::string() : args.error());
  };
  auto [station, error] =
      read(R"({"station":{"name":"A","lat_deg":1,"lon_deg":2,"alt_m":3}})", read_ground_station);
  EXPECT_EQ(error, "");
  EXPECT_EQ(station, (GroundStation{"A", 1, 2, 3, false, 80.0}));
  // A missing required member is reported against the object, and a bad value against the member's
  // dotted path.
  EXPECT_EQ(read(R"({"station":{"name":"A","lat_deg":1,"lon_deg":2}})", read_ground_station).second,
            "station: missing field `alt_m`");
  EXPECT_EQ(read(R"({"station":{"kind":"G5500"}})", read_rotator_config).second,
            "station.kind: unknown variant `G5500`, expected one of `brantle`, `g5500`");
  EXPECT_EQ(
      read(R"({"station":{"port":"p","baud_rate":1,"civ_address":300}})", read_radio_config).second,
      "station.civ_address: invalid value: integer `300`, expected u8");
  EXPECT_EQ(read(R"({"station":{"name":"A","lat_deg":1,"lon_deg":2,"alt_m":3,"alt_m":4}})",
                 read_ground_station)
                .second,
            "station: duplicate field `alt_m`");
}

// Kind names match case-sensitively, and empty text gives no kind.
TEST(DeviceKinds, TextValues) {
  EXPECT_EQ(to_text(RotatorKind::brantle), "brantle");
  EXPECT_EQ(to_text(RotatorKind::g5500), "g5500");
  EXPECT_EQ(to_text(RadioKind::ic9700), "ic9700");
  EXPECT_EQ(to_text(RadioKind::ts2000), "ts2000");
  EXPECT_EQ(rotator_kind_from_text("g5500"), RotatorKind::g5500);
  EXPECT_EQ(rotator_kind_from_text("G5500"), std::nullopt);
  EXPECT_EQ(radio_kind_from_text("ts2000"), RadioKind::ts2000);
  EXPECT_EQ(radio_kind_from_text(""), std::nullopt);
}

TEST(GridSquare, Locators) {
  struct Case {
    double lat, lon;
    const char* locator;
  };
  const Case cases[] = {
      {0, 0, "JJ00aa"},
      {38.9, -77.0, "FM18mv"},
      {51.5, -0.12, "IO91wm"},
      {-33.86, 151.21, "QF56od"},
      {90, 180, "AA00aa"},
      {-90, -180, "AA00aa"},
      {89.999, 179.999, "RR99xx"},
      {-89.999, -179.999, "AA00aa"},
      {48.1467, 11.6092, "JN58td"},
      {35.6895, 139.6917, "PM95uq"},
      {0, 360, "JJ00aa"},   // a whole turn further east is the same place
      {0, -200, "RJ00aa"},  // 200 degrees west is 160 east
      {std::nan(""), std::numeric_limits<double>::infinity(), "AA00aa"},
  };
  for (const auto& c : cases) {
    // Each case starts from a default station and sets only the coordinates.
    GroundStation s;
    s.lat_deg = c.lat;
    s.lon_deg = c.lon;
    EXPECT_EQ(grid_square(s), c.locator) << c.lat << ", " << c.lon;
  }
}

}  // namespace
}  // namespace tarnwick
