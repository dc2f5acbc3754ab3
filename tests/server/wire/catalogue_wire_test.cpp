// The catalogue's records as the commands answer them.

#include "wire/catalogue_wire.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace tarnwick {
namespace {

// Wraps the ordered record in the general Json type before serializing, so the expected wire text
// has its keys in alphabetical order rather than in the record's insertion order.
std::string wire(const json::OrderedJson& j) {
  return json::to_wire(json::Json(j));
}

// The summaries read the user file: each test has its own home.
class CatalogueWire : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary home, so a user satellite upserted in one test cannot change
  // the summaries another test reads.
  testing::TempHome home_;
};

TEST_F(CatalogueWire, CuratedSummariesCarryTheDefaultMode) {
  auto summaries = curated_summaries();
  // The assertions below rely on fixed positions in a list of exactly 34 curated entries.
  ASSERT_EQ(summaries.size(), 34u);
  EXPECT_EQ(
      wire(to_json(summaries[9])),
      R"j({"invert":false,"mode_count":41,"name":"ISS (ZARYA)","norad_id":25544,)j"
      R"j("notes":"AMSAT status: Crew, FM, UHF Digi","rx_freq_mhz":145.825,"rx_mode":"AFSK",)j"
      R"j("tx_freq_mhz":145.825,"tx_mode":"AFSK","tx_tone_hz":null})j");
  // The file form keeps insertion order with two-space indents; an entry without modes gives nulls
  // for every mode field and a mode_count of 0.
  EXPECT_EQ(json::to_file(to_json(summaries[13])),
            "{\n  \"norad_id\": 69920,\n  \"name\": \"MARINA\",\n"
            "  \"notes\": \"AMSAT status: VHF Digi\",\n  \"rx_freq_mhz\": null,\n"
            "  \"rx_mode\": null,\n  \"tx_freq_mhz\": null,\n  \"tx_mode\": null,\n"
            "  \"tx_tone_hz\": null,\n  \"invert\": null,\n  \"mode_count\": 0\n}");
  // The bare summary carries only the mode fields, without the name, norad_id or notes.
  EXPECT_EQ(wire(to_json(summaries[26].summary)),
            R"({"invert":false,"mode_count":2,"rx_freq_mhz":436.795,"rx_mode":"FM",)"
            R"("tx_freq_mhz":145.85,"tx_mode":"FM","tx_tone_hz":67.0})");
}

TEST_F(CatalogueWire, ModeSummaryFlattensIntoTheRecordThatCarriesIt) {
  json::OrderedJson pass = {{"satellite_name", "ISS (ZARYA)"}, {"norad_id", 25544}};
  // Merges the mode fields into the existing pass record, which keeps its own keys.
  add_mode_summary(pass, default_mode(25544));
  EXPECT_EQ(wire(pass),
            R"j({"invert":false,"mode_count":41,"norad_id":25544,"rx_freq_mhz":145.825,)j"
            R"j("rx_mode":"AFSK","satellite_name":"ISS (ZARYA)","tx_freq_mhz":145.825,)j"
            R"("tx_mode":"AFSK","tx_tone_hz":null})");
}

TEST_F(CatalogueWire, AUserEntryWithoutModesHidesTheCuratedModes) {
  // Upserts a user entry for 25544 with an empty mode list, which replaces the curated ISS modes
  // instead of falling back to them.
  ASSERT_TRUE(upsert_user_satellite({"ISS, receive nothing", 25544, std::nullopt, {}}));
  EXPECT_EQ(wire(to_json(curated_summaries()[9].summary)),
            R"({"invert":null,"mode_count":0,"rx_freq_mhz":null,"rx_mode":null,)"
            R"("tx_freq_mhz":null,"tx_mode":null,"tx_tone_hz":null})");
}

}  // namespace
}  // namespace tarnwick
