/*
 * Tests the satellite catalogue, which merges the bundled curated list with a user file kept under
 * a temporary home. A user entry with a curated NORAD number replaces that entry's name and modes,
 * while curated_summaries keeps the curated name and notes and takes only the mode summary from
 * the user. Changes go through upsert_user_satellite and remove_user_satellite, which rewrite the
 * file sorted by number; a file that cannot be read is moved aside with a warning before the new
 * list is saved. The tests also fix the written form, concurrent upserts and the text of save
 * errors.
 */
#include "catalogue/catalogue.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "catalogue/curated.hpp"
#include "catalogue/satellite_entry_file.hpp"
#include "common/log.hpp"
#include "settings/store.hpp"
#include "support/temp_home_fixture.hpp"

namespace tarnwick {
namespace {

using Catalogue = testing::TempHomeTest;

// Builds an FM mode with only name and frequencies set; tone, invert and notes keep their
// defaults.
OperatingMode fm_mode(std::string name, double rx, double tx) {
  OperatingMode m;
  m.mode_name = std::move(name);
  m.rx_freq_mhz = rx;
  m.rx_mode = "FM";
  m.tx_freq_mhz = tx;
  m.tx_mode = "FM";
  return m;
}

// Brace order is name, number, notes, modes; notes stay empty so equality with loaded entries
// holds.
SatelliteEntry entry(std::uint64_t id, std::string name, std::vector<OperatingMode> modes = {}) {
  return {std::move(name), id, std::nullopt, std::move(modes)};
}

TEST_F(Catalogue, WithoutAUserFileTheCuratedListIsTheCatalogue) {
  auto list = satellite_list();
  // Sorted by number with 7530 first, though the curated list itself is not stored in number
  // order.
  ASSERT_EQ(list.size(), 34u);
  EXPECT_EQ(list.front(), (SatelliteListItem{7530, "OSCAR 7 (AO-7)"}));
  EXPECT_EQ(list.back(), (SatelliteListItem{69920, "MARINA"}));
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.norad_id < b.norad_id; }));
  EXPECT_EQ(known_norad_ids().size(), 34u);
  EXPECT_TRUE(load_user_satellites().empty());
  // Number 25544 has 41 curated modes; an unknown number gives no modes and an empty summary.
  EXPECT_EQ(operating_modes(25544).size(), 41u);
  EXPECT_TRUE(operating_modes(99999).empty());
  EXPECT_EQ(default_mode(99999), ModeSummary{});
  // Reading alone creates no configuration directory.
  EXPECT_FALSE(std::filesystem::exists(config_home()));
}

TEST_F(Catalogue, CuratedSummariesCarryTheDefaultMode) {
  auto summaries = curated_summaries();
  ASSERT_EQ(summaries.size(), 34u);
  // Index 9 is number 25544 in curated order; its summary must equal default_mode for that number,
  // mode count included.
  EXPECT_EQ(summaries[9].name, "ISS (ZARYA)");
  EXPECT_EQ(summaries[9].notes, "AMSAT status: Crew, FM, UHF Digi");
  EXPECT_EQ(summaries[9].summary, default_mode(25544));
  EXPECT_EQ(summaries[9].summary.mode_count, 41u);
  // Index 28 is the first entry without notes; index 13 has no modes, so its summary is empty.
  EXPECT_EQ(summaries[28].notes, std::nullopt);
  EXPECT_EQ(summaries[13].summary, ModeSummary{});
}

TEST_F(Catalogue, TheUsersEntryWins) {
  ASSERT_TRUE(upsert_user_satellite(entry(25544, "My ISS", {fm_mode("Voice", 437.8, 145.99)})));

  auto list = satellite_list();
  // Still 34: the user entry shares a curated number, so it replaces that entry instead of adding
  // one.
  ASSERT_EQ(list.size(), 34u);
  auto iss = std::find_if(list.begin(), list.end(), [](auto& i) { return i.norad_id == 25544; });
  EXPECT_EQ(iss->name, "My ISS");
  EXPECT_EQ(operating_modes(25544), (std::vector{fm_mode("Voice", 437.8, 145.99)}));

  // The summary row keeps the curated name and notes but reports the user's single mode, count 1.
  auto row = curated_summaries()[9];
  EXPECT_EQ(row.name, "ISS (ZARYA)");
  EXPECT_EQ(row.notes, "AMSAT status: Crew, FM, UHF Digi");
  EXPECT_EQ(row.summary, (ModeSummary{fm_mode("Voice", 437.8, 145.99), 1}));
}

TEST_F(Catalogue, AUserEntryWithoutModesHidesTheCuratedModes) {
  // An empty mode list in a user entry still counts and hides all 41 curated modes.
  ASSERT_TRUE(upsert_user_satellite(entry(25544, "ISS, receive nothing")));
  EXPECT_TRUE(operating_modes(25544).empty());
  auto row = curated_summaries()[9];
  EXPECT_EQ(row.summary, ModeSummary{});
}

TEST_F(Catalogue, UpsertReplacesAndKeepsTheFileSorted) {
  ASSERT_TRUE(upsert_user_satellite(entry(7530, "First")));
  ASSERT_TRUE(upsert_user_satellite(entry(43017, "Fox")));
  // The same number again replaces First with Second rather than adding a record.
  ASSERT_TRUE(upsert_user_satellite(entry(7530, "Second")));
  ASSERT_TRUE(upsert_user_satellite(entry(100, "Low")));
  EXPECT_EQ(load_user_satellites(),
            (std::vector{entry(100, "Low"), entry(7530, "Second"), entry(43017, "Fox")}));
  ASSERT_TRUE(remove_user_satellite(7530));
  EXPECT_EQ(load_user_satellites(), (std::vector{entry(100, "Low"), entry(43017, "Fox")}));
  EXPECT_EQ(known_norad_ids().count(100), 1u);
  // 7530 and 43017 are already curated numbers, so only 100 is new: 34 + 1 = 35.
  EXPECT_EQ(known_norad_ids().size(), 35u);
}

TEST_F(Catalogue, UserFileWrittenForm) {
  SatelliteEntry e = entry(99001, "Test", {fm_mode("V/U", 436, 145.9)});
  e.modes[0].tx_tone_hz = 67;
  e.modes[0].notes = "by hand";
  ASSERT_TRUE(upsert_user_satellite(e));
  // The written form is fixed: two-space indent, keys in this order, notes as null, whole numbers
  // with a fraction (436 as 436.0, 67 as 67.0), no final newline.
  EXPECT_EQ(read_setting(user_satellites_file),
            "[\n  {\n    \"name\": \"Test\",\n    \"norad_id\": 99001,\n    \"notes\": null,\n"
            "    \"modes\": [\n      {\n        \"mode_name\": \"V/U\",\n"
            "        \"rx_freq_mhz\": 436.0,\n        \"rx_mode\": \"FM\",\n"
            "        \"tx_freq_mhz\": 145.9,\n        \"tx_mode\": \"FM\",\n"
            "        \"tx_tone_hz\": 67.0,\n        \"invert\": false,\n"
            "        \"notes\": \"by hand\"\n      }\n    ]\n  }\n]");
  ASSERT_TRUE(remove_user_satellite(99001));
  // Removing the last entry leaves an empty list in the file rather than no file.
  EXPECT_EQ(read_setting(user_satellites_file), "[]");
}

TEST_F(Catalogue, RemovingAnUnknownNumberStillWritesTheFile) {
  // Even with no file and nothing to remove, the call writes an empty list.
  ASSERT_TRUE(remove_user_satellite(12345));
  EXPECT_EQ(read_setting(user_satellites_file), "[]");

  const std::string hand_written =
      "[\n  {\n    \"name\": \"B\",\n    \"norad_id\": 2,\n    \"notes\": null,\n"
      "    \"modes\": []\n  },\n  {\n    \"name\": \"A\",\n    \"norad_id\": 1,\n"
      "    \"notes\": \"x\",\n    \"modes\": []\n  }\n]";
  write_setting(user_satellites_file, hand_written);
  ASSERT_TRUE(remove_user_satellite(12345));
  // A readable file whose records lack the number keeps its bytes, records out of number order
  // included.
  EXPECT_EQ(read_setting(user_satellites_file), hand_written);
}

TEST_F(Catalogue, AHandEditedFileIsReadAsItStandsAndItsLaterDuplicateWins) {
  // Two records share 25544; mode fields other than mode_name may be left out.
  write_setting(user_satellites_file, R"([
    {"name": "Later ISS", "norad_id": 25544, "modes": [{"mode_name": "B"}]},
    {"name": "Mine", "norad_id": 5},
    {"name": "Latest ISS", "norad_id": 25544, "modes": [{"mode_name": "C", "rx_freq_mhz": 145}]}
  ])");
  auto user = load_user_satellites();
  // load_user_satellites returns the records as written, duplicate and order included.
  ASSERT_EQ(user.size(), 3u);
  EXPECT_EQ(user[0].name, "Later ISS");

  auto modes = operating_modes(25544);
  ASSERT_EQ(modes.size(), 1u);
  // Lookups take the later duplicate: its single mode C, with 145 read back as 145.0.
  EXPECT_EQ(modes[0].mode_name, "C");
  EXPECT_EQ(modes[0].rx_freq_mhz, 145.0);
  EXPECT_EQ(default_mode(25544).mode->mode_name, "C");
  auto list = satellite_list();
  EXPECT_EQ(list.front(), (SatelliteListItem{5, "Mine"}));
  auto iss = std::find_if(list.begin(), list.end(), [](auto& i) { return i.norad_id == 25544; });
  EXPECT_EQ(iss->name, "Latest ISS");
  // 34 curated plus the new number 5; the duplicate adds nothing.
  EXPECT_EQ(list.size(), 35u);
  EXPECT_EQ(default_mode(5, user), ModeSummary{});
}

// An existing user file that cannot be read is moved aside, with a warning,
// before a change saves the new list; its bytes stay recoverable.
TEST_F(Catalogue, AnUnreadableUserFileIsMovedAsideNotOverwritten) {
  // Warnings go to the settings logger; a 16-record ring buffer with a level|logger|message
  // pattern lets the test read them back.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l|%n|%v");
  auto logger = logger_for("tarnwick_core::settings");
  logger->sinks().push_back(sink);

  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"[{\"name\": \"\xFF\", \"norad_id\": 1}]", "not UTF-8"},
      {R"([{"name": "Mine", "norad_id": 1},)", "malformed JSON"},
      {R"([{"name": "Mine", "norad_id": 1, "norad_id": 2}])", "duplicated member"},
      {R"([{"name": "Mine"}])", "missing norad_id"},
      {R"([{"name": "Mine", "norad_id": -1}])", "negative norad_id"},
      {R"([{"name": "Mine", "norad_id": 1, "modes": [{"mode_name": "x", "invert": 1}]}])",
       "wrong type in a mode"},
      {R"([{"name": "Mine", "norad_id": 1}, 7])", "an element that is not a record"},
      {R"({"name": "Mine", "norad_id": 1})", "a record instead of a list"},
      {R"([] [])", "trailing text"},
  };
  int round = 0;
  for (const auto& c : cases) {
    // Each case starts from an empty settings directory, so exactly one aside file can exist.
    std::filesystem::remove_all(settings());
    write_setting(user_satellites_file, c.text);
    // An unreadable file reads as an empty list, not as an error.
    EXPECT_TRUE(load_user_satellites().empty()) << c.why;

    // Alternates upsert and remove, round 0 upserting, so both paths must move the file aside.
    auto changed =
        (round++ % 2 == 0) ? upsert_user_satellite(entry(42, "New")) : remove_user_satellite(42);
    ASSERT_TRUE(changed) << c.why << ": " << changed.error();

    std::vector<std::filesystem::path> aside;
    for (const auto& f : std::filesystem::directory_iterator(settings())) {
      if (f.path().filename().string().starts_with("user_satellites.json.unreadable-")) {
        aside.push_back(f.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u) << c.why;
    EXPECT_EQ(read_setting(aside[0].filename().string()), c.text) << c.why;
    // At most one: the upsert leaves its new entry, the remove leaves none.
    EXPECT_LE(load_user_satellites().size(), 1u) << c.why;

    auto records = sink->last_formatted(1);
    ASSERT_EQ(records.size(), 1u) << c.why;
    EXPECT_TRUE(records[0].starts_with("warning|tarnwick_core::settings|")) << records[0];
    // The warning names the original path followed by a space, and also the aside path.
    EXPECT_NE(records[0].find((settings() / "user_satellites.json").string() + " "),
              std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find(aside[0].string()), std::string::npos) << records[0];
  }
  // A file that reads well is changed in place, with no warning.
  std::size_t warnings = sink->last_formatted().size();
  ASSERT_TRUE(upsert_user_satellite(entry(43, "Another")));
  EXPECT_EQ(sink->last_formatted().size(), warnings);
  logger->sinks().pop_back();
}

TEST_F(Catalogue, ConcurrentChangesAllSurvive) {
  // 8 threads with 8 distinct numbers each give 64 numbers, 1000 to 1063; none may be lost when
  // rewrites overlap.
  constexpr int threads = 8;
  constexpr int per_thread = 8;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &failures] {
      for (int i = 0; i < per_thread; ++i) {
        auto id = static_cast<std::uint64_t>(1000 + t * per_thread + i);
        if (!upsert_user_satellite(entry(id, "Sat " + std::to_string(id)))) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  EXPECT_EQ(failures, 0);
  auto user = load_user_satellites();
  ASSERT_EQ(user.size(), static_cast<std::size_t>(threads * per_thread));
  for (std::size_t i = 0; i < user.size(); ++i) {
    // Loading returns them in number order, so record i carries 1000 + i.
    EXPECT_EQ(user[i].norad_id, 1000 + i);
  }
}

TEST_F(Catalogue, SaveErrorsAreTheSystemsText) {
  std::filesystem::create_directories(config_home());
  // A regular file sits where the settings directory would go, so saving fails with ENOTDIR and
  // the error is that code's system message.
  std::ofstream(config_home() / "tarnwick") << "not a directory";
  auto saved = upsert_user_satellite(entry(1, "x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::generic_category().message(ENOTDIR));
}

// The rules of the files hold where an entry arrives in a command's
// arguments; there a fault refuses the command.
TEST(SatelliteEntryRecord, ReadingRules) {
  struct Case {
    const char* entry;
    const char* error;  // empty when the entry reads
  };
  // Unknown members such as comment are skipped, null is accepted for notes and tx_tone_hz, and
  // empty names, number 0 and a negative frequency pass the reader.
  const Case cases[] = {
      {R"({"name":"A","norad_id":1})", ""},
      {R"({"name":"A","norad_id":1,"notes":null,"modes":[],"comment":"skipped"})", ""},
      {R"({"name":"A","norad_id":1,"modes":[{"mode_name":"m","rx_freq_mhz":145,"tx_tone_hz":null}]})",
       ""},
      {R"({"name":"","norad_id":0,"modes":[{"mode_name":"","rx_freq_mhz":-1}]})", ""},
      {R"({"norad_id":1})", "entry: missing field `name`"},
      {R"({"name":"A","norad_id":-1})",
       "entry.norad_id: invalid value: integer `-1`, expected u64"},
      {R"({"name":"A","norad_id":1.0})",
       "entry.norad_id: invalid type: floating point `1.0`, expected u64"},
      {R"({"name":"A","norad_id":1,"modes":null})",
       "entry.modes: invalid type: null, expected a sequence"},
      {R"({"name":"A","norad_id":1,"notes":5})",
       "entry.notes: invalid type: integer `5`, expected a string"},
      {R"({"name":"A","norad_id":1,"modes":[{"rx_freq_mhz":1}]})",
       "entry.modes.0: missing field `mode_name`"},
      {R"({"name":"A","norad_id":1,"modes":[{"mode_name":"m"},{"mode_name":"n","invert":null}]})",
       "entry.modes.1.invert: invalid type: null, expected a boolean"},
      {R"({"name":"A","norad_id":1,"modes":[{"mode_name":"m","mode_name":"n"}]})",
       "entry.modes.0: duplicate field `mode_name`"},
      {R"({"name":"A","norad_id":1,"modes":["m"]})",
       "entry.modes.0: invalid type: string \"m\", expected a map"},
  };
  for (const auto& c : cases) {
    // Wrapping the entry as the member entry of an outer record makes every error path start with
    // entry.
    std::string text = std::string(R"({"entry":)") + c.entry + "}";
    auto doc = json::parse_document(text);
    ASSERT_TRUE(doc) << text;
    json::RecordReader args(*doc);
    json::RecordReader r = args.object("entry");
    SatelliteEntry e = file::read_satellite_entry(r);
    // The failure is reported on args, the outermost reader, with the path down to the faulty
    // member.
    EXPECT_EQ(args.ok() ? std::string() : args.error(), c.error) << c.entry;
    if (args.ok()) {
      // Every accepted entry is written with to_json and read back to an equal entry.
      const json::Json written(file::to_json(e));
      json::RecordReader again(written);
      EXPECT_EQ(file::read_satellite_entry(again), e) << c.entry;
    }
  }
}

}  // namespace
}  // namespace tarnwick
