/*
 * Pins the bundled curated satellite list: its 34 records in bundled order with names, numbers,
 * notes and mode counts, a set of modes given field by field, the first mode of each entry and the
 * name of each mode. It also checks that the bundled text is exactly the written form of the
 * parsed list, that find_curated returns the entry or nullptr, that every thread gets the same
 * list, and that parse_curated throws std::logic_error on malformed text. by_name finds entries by
 * exact name so rows can be written by name.
 */
#include "catalogue/curated.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "catalogue/satellite_entry_file.hpp"

namespace tarnwick {
namespace {

// Linear search by exact name; a missing name throws std::out_of_range carrying that name, which
// gtest reports as a failure of the test.
const SatelliteEntry& by_name(std::string_view name) {
  const auto& list = curated_satellites();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const SatelliteEntry& e) { return e.name == name; });
  if (it == list.end()) {
    throw std::out_of_range(std::string(name));
  }
  return *it;
}

TEST(CuratedList, EntriesInOrderWithNamesNumbersNotesAndModeCounts) {
  struct Row {
    std::uint64_t norad_id;
    const char* name;
    const char* notes;
    std::size_t modes;
  };
  // Rows follow the bundled order, which is not numeric: 61781 comes before 7530.
  const Row rows[] = {
      {61781, "ASRTU-1 (AO-123)", "AMSAT status: FM, SSTV", 4},
      {7530, "OSCAR 7 (AO-7)", "AMSAT status: U/v, V/a", 7},
      {39444, "FUNCUBE-1 (AO-73)", "AMSAT status: U/v", 3},
      {43017, "RADFXSAT (FOX-1B) [AO-91]", "AMSAT status: FM", 2},
      {62394, "CROCUBE", "AMSAT status: UHF Digi", 3},
      {24278, "JAS-2 (FO-29)", "AMSAT status: V/u", 3},
      {66778, "FORESAIL-1 PRIME", "AMSAT status: UHF Digi", 2},
      {60237, "GRBBETA", "AMSAT status: VHF Digi", 6},
      {43786, "ITASAT (IO-86)", "AMSAT status: FM", 2},
      {25544, "ISS (ZARYA)", "AMSAT status: Crew, FM, UHF Digi", 41},
      {43803, "JY1SAT (JO-97)", "AMSAT status: U/v", 3},
      {67683, "KNACKSAT-2", "AMSAT status: VHF Digi", 2},
      {62391, "LASARSAT", "AMSAT status: UHF Digi", 3},
      {69920, "MARINA", "AMSAT status: VHF Digi", 0},
      {26931, "PCSAT (NO-44)", "AMSAT status: VHF Digi", 3},
      {43678, "DIWATA-2B (PO-101)", "AMSAT status: FM", 3},
      {43700, "ES'HAIL 2 (QO-100)", "GEO SAT, EU/ASIA/AFRICA Only", 15},
      {44909, "RS-44 & BREEZE-KM R/B", "AMSAT status: V/u", 5},
      {67290, "SAKHACUBE-CHOLBON (RS18S)", "AMSAT status: SSTV", 3},
      {57203, "UTMN 2 (RS27S)", "AMSAT status: SSTV", 4},
      {57189, "VIZARD-METEO (RS38S)", "AMSAT status: SSTV", 2},
      {57172, "UMKA 1 (RS40S)", "AMSAT status: SSTV", 5},
      {57182, "MONITOR-4 (RS57S)", "AMSAT status: SSTV", 3},
      {57180, "MONITOR-3 (RS58S)", "AMSAT status: SSTV", 3},
      {64881, "239ALFEROV (RS61S)", "AMSAT status: SSDV", 2},
      {67291, "QMR-KWT-2 (RS95S)", "AMSAT status: FM, SSTV", 3},
      {27607, "SAUDISAT 1C (SO-50)", "AMSAT status: FM", 2},
      {59112, "SONATE-2", "AMSAT status: VHF Digi", 5},
      {14781, "NORAD 14781", nullptr, 1},
      {41847, "NORAD 41847", nullptr, 1},
      {63213, "NORAD 63213", nullptr, 2},
      {63215, "NORAD 63215", nullptr, 2},
      {63218, "NORAD 63218", nullptr, 2},
      {63238, "NORAD 63238", nullptr, 2},
  };
  const auto& list = curated_satellites();
  // Asserted first so rows[i] never runs past the 34 rows.
  ASSERT_EQ(list.size(), 34u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    const Row& row = rows[i];
    EXPECT_EQ(e.norad_id, row.norad_id) << i;
    EXPECT_EQ(e.name, row.name) << i;
    // A null notes pointer stands for an entry with no notes, as for the six NORAD-named entries
    // at the end.
    EXPECT_EQ(e.notes, row.notes ? std::optional<std::string>(row.notes) : std::nullopt) << i;
    EXPECT_EQ(e.modes.size(), row.modes) << e.name;
    total += e.modes.size();
    for (const auto& m : e.modes) {
      // No curated mode carries notes of its own.
      EXPECT_EQ(m.notes, std::nullopt) << e.name << " / " << m.mode_name;
    }
  }
  // The mode counts of the rows add up to 149, for example 41 for 25544 and 15 for 43700.
  EXPECT_EQ(total, 149u);
  std::set<std::uint64_t> numbers;
  for (const auto& e : list) {
    // insert reports false on a repeat, so each NORAD number may occur only once.
    EXPECT_TRUE(numbers.insert(e.norad_id).second) << e.norad_id;
  }
}

TEST(CuratedList, ModesGivenInFull) {
  // Field order in each mode: name, rx MHz, rx mode, tx MHz, tx mode, tone Hz, invert, notes; a tx
  // mode may be set without a tx frequency, as in the upper beacon row.
  const std::pair<const char*, OperatingMode> rows[] = {
      {"ISS (ZARYA)",
       {"Mode V/U FM - Voice Repeater CTCSS 67.0 Hz", 437.8, std::string("FM"), 145.99,
        std::string("FM"), 67.0, false, std::nullopt}},
      {"ISS (ZARYA)",
       {"Mode V APRS", 145.825, std::string("AFSK"), 145.825, std::string("AFSK"), std::nullopt,
        false, std::nullopt}},
      {"SAUDISAT 1C (SO-50)",
       {"Mode V/U FM Voice CTCSS 67.0 Hz", 436.795, std::string("FM"), 145.85, std::string("FM"),
        67.0, false, std::nullopt}},
      {"OSCAR 7 (AO-7)",
       {"Mode U/V (B) Lin", 145.925, std::string("USB"), 432.125, std::string("LSB"), std::nullopt,
        true, std::nullopt}},
      {"JAS-2 (FO-29)",
       {"Mode V/U Linear Transponder", 435.8, std::string("USB"), 145.9, std::string("LSB"),
        std::nullopt, true, std::nullopt}},
      {"RS-44 & BREEZE-KM R/B",
       {"Mode V/U - Transponder", 435.61, std::string("USB"), 145.935, std::string("LSB"),
        std::nullopt, true, std::nullopt}},
      {"PCSAT (NO-44)",
       {"Mode V/V APRS AFSK", 145.825, std::string("AFSK"), 145.825, std::string("AFSK"),
        std::nullopt, true, std::nullopt}},
      {"ASRTU-1 (AO-123)",
       {"Image download", 10460.0, std::string("QPSK"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"ES'HAIL 2 (QO-100)",
       {"CW Only Transpoder", 10489.505, std::string("CW"), 2400.005, std::string("CW"),
        std::nullopt, false, std::nullopt}},
      {"ES'HAIL 2 (QO-100)",
       {"BPSK400 Upper Beacon", 10489.795, std::string("BPSK"), std::nullopt, std::string("BPSK"),
        std::nullopt, false, std::nullopt}},
      {"NORAD 14781",
       {"1k2 AFSK TLM", 145.825, std::string("AFSK"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
  };
  for (const auto& [satellite, mode] : rows) {
    const auto& modes = by_name(satellite).modes;
    // find_if takes the first mode of that name; names repeat within 43700, so only the first of
    // each can be reached this way.
    auto it = std::find_if(modes.begin(), modes.end(),
                           [&](const OperatingMode& m) { return m.mode_name == mode.mode_name; });
    // ASSERT stops here on a missing name, so the end iterator is never read.
    ASSERT_NE(it, modes.end()) << satellite << " / " << mode.mode_name;
    EXPECT_EQ(*it, mode) << satellite << " / " << mode.mode_name;
  }
}

TEST(CuratedList, FirstModeOfEveryEntry) {
  // One row for each entry that has modes, 33 in all; 69920, the one without modes, is checked
  // after the loop.
  const std::pair<const char*, OperatingMode> rows[] = {
      {"ASRTU-1 (AO-123)",
       {"Image download", 10460.0, std::string("QPSK"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"OSCAR 7 (AO-7)",
       {"Mode U TLM Beacon", 435.1, std::string("CW"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"FUNCUBE-1 (AO-73)",
       {"CW Beacon", 145.815, std::string("CW"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"RADFXSAT (FOX-1B) [AO-91]",
       {"DUV TLM", 145.96, std::string("DUV"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"CROCUBE",
       {"CroCube UHF CW Beacon", 436.775, std::string("CW"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"JAS-2 (FO-29)",
       {"Mode U CW Beacon", 435.795, std::string("CW"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"FORESAIL-1 PRIME",
       {"MODE U - GMSK 9k6 TLM Skylink", 437.125, std::string("GMSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"GRBBETA",
       {"Mode V - GFSK9k6 - AX.25", 145.935, std::string("GFSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"ITASAT (IO-86)",
       {"BPSK1k2 AX.25 TLM", 145.86, std::string("BPSK"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"ISS (ZARYA)",
       {"Mode V APRS", 145.825, std::string("AFSK"), 145.825, std::string("AFSK"), std::nullopt,
        false, std::nullopt}},
      {"JY1SAT (JO-97)",
       {"BPSK1k2 TLM", 145.84, std::string("BPSK"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"KNACKSAT-2",
       {"Mode V/V - FSK9k6 - Digipeater - AX.25 G3RUH", 145.825, std::string("FSK"), 145.825,
        std::string("FSK"), std::nullopt, false, std::nullopt}},
      {"LASARSAT",
       {"Mode U - CW - Beacon", 436.925, std::string("CW"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"PCSAT (NO-44)",
       {"Mode V/V APRS AFSK", 145.825, std::string("AFSK"), 145.825, std::string("AFSK"),
        std::nullopt, true, std::nullopt}},
      {"DIWATA-2B (PO-101)",
       {"Mode S", 2284.991, std::string("FM"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"ES'HAIL 2 (QO-100)",
       {"BPSK400 Upper Beacon", 10489.795, std::string("BPSK"), std::nullopt, std::string("BPSK"),
        std::nullopt, false, std::nullopt}},
      {"RS-44 & BREEZE-KM R/B",
       {"Mode U - Beacon", 435.605, std::string("CW"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"SAKHACUBE-CHOLBON (RS18S)",
       {"Mode U - GMSK2k4 - USP", 437.35, std::string("GMSK USP"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"UTMN 2 (RS27S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", 436.125, std::string("GMSK USP"), std::nullopt,
        std::nullopt, std::nullopt, false, std::nullopt}},
      {"VIZARD-METEO (RS38S)",
       {"Mode U - GMSK 2k4 (USP FEC) TLM", 437.825, std::string("GMSK USP"), std::nullopt,
        std::nullopt, std::nullopt, false, std::nullopt}},
      {"UMKA 1 (RS40S)",
       {"Mode U - GMSK 9k6 (USP) TLM", 437.625, std::string("GMSK USP"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"MONITOR-4 (RS57S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", 436.08, std::string("GMSK USP"), std::nullopt,
        std::nullopt, std::nullopt, false, std::nullopt}},
      {"MONITOR-3 (RS58S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", 435.29, std::string("GMSK USP"), std::nullopt,
        std::nullopt, std::nullopt, false, std::nullopt}},
      {"239ALFEROV (RS61S)",
       {"Mode X - DVB-S2", 10473.35, std::string("DVB-S2"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"QMR-KWT-2 (RS95S)",
       {"Mode U - GMSK2k4 - Telemetry", 436.95, std::string("GMSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"SAUDISAT 1C (SO-50)",
       {"Mode V/U FM Voice CTCSS 67.0 Hz", 436.795, std::string("FM"), 145.85, std::string("FM"),
        67.0, false, std::nullopt}},
      {"SONATE-2",
       {"Mode V - CW", 145.84, std::string("CW"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"NORAD 14781",
       {"1k2 AFSK TLM", 145.825, std::string("AFSK"), std::nullopt, std::nullopt, std::nullopt,
        false, std::nullopt}},
      {"NORAD 41847",
       {"CW Telemetry", 435.71, std::string("CW"), std::nullopt, std::nullopt, std::nullopt, false,
        std::nullopt}},
      {"NORAD 63213",
       {"Mode U - BPSK9k6 G3RUH - Beacon", 436.4, std::string("BPSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"NORAD 63215",
       {"Mode U - BPSK9k6 G3RUH - Beacon", 436.4, std::string("BPSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"NORAD 63218",
       {"Mode U - BPSK9k6 G3RUH - Beacon", 436.4, std::string("BPSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
      {"NORAD 63238",
       {"Mode U - BPSK9k6 G3RUH - Beacon", 436.4, std::string("BPSK"), std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt}},
  };
  for (const auto& [satellite, mode] : rows) {
    const auto& modes = by_name(satellite).modes;
    // Asserted first so front() is never called on an empty list.
    ASSERT_FALSE(modes.empty()) << satellite;
    EXPECT_EQ(modes.front(), mode) << satellite;
  }
  EXPECT_TRUE(by_name("MARINA").modes.empty());
}

// A null name stands for a mode whose published name carries a person's call
// sign; the list gives it a descriptive name instead.
TEST(CuratedList, ModeNamesOfEveryEntry) {
  // Names in stored order; the rows cover 31 entries, leaving out 14781 and 41847, whose single
  // modes are checked in full above, and 69920, which has none.
  const std::pair<const char*, std::vector<const char*>> rows[] = {
      {"ASRTU-1 (AO-123)",
       {"Image download", "Mode V/U - FM Transceiver", "Mode U - Telemetry", "Mode U - SSDV"}},
      {"OSCAR 7 (AO-7)",
       {"Mode U TLM Beacon", "Mode U/V (B) TLM Beacon", "Mode V/A (A) Lin SSB",
        "Mode V/A (A) Lin CW", "Mode U/V (B) Lin", "Mode V/A (A) TLM Beacon",
        "13 cm Beacon (40mW)"}},
      {"FUNCUBE-1 (AO-73)", {"CW Beacon", "Mode U/V Linear", "BPSK Telemetry"}},
      {"RADFXSAT (FOX-1B) [AO-91]", {"DUV TLM", "Mode U/V FM Voice (no CTCSS any longer)"}},
      {"CROCUBE",
       {"CroCube UHF CW Beacon", "Mode U/U - GFSK9k6 - Digipeater - AX.25",
        "Mode U - GFSK9k6 - AX.25 G3RUH"}},
      {"JAS-2 (FO-29)", {"Mode U CW Beacon", "Mode V/U Linear Transponder", "Mode U Digitalker"}},
      {"FORESAIL-1 PRIME",
       {"MODE U - GMSK 9k6 TLM Skylink", "Mode U/U - GMSK9k6 - Digipeater - Skylink"}},
      {"GRBBETA",
       {"Mode V - GFSK9k6 - AX.25", "Mode U - GFSK9k6 - AX.25", "Mode S -  FSK100k -  MRC-100",
        "Mode U - CW", "Mode U/U - GFSK9k6 - Digipeater - AX.25",
        "Mode V/V - GFSK9k6 - Digipeater - AX.25"}},
      {"ITASAT (IO-86)", {"BPSK1k2 AX.25 TLM", "BPSK14k4"}},
      {"ISS (ZARYA)",
       {"Mode V APRS",
        "Mode V/V FM (crew R2+3)",
        "Mode V/V FM (crew R1)",
        "VHF-1 Soyuz Communication - FMN",
        "VHF-2 Soyuz Communication - FMN",
        "Soyuz / Orlan space suit",
        "Mystery transmitter 137.6257MHz",
        "ISS CCSDS Data 1",
        "IORS Telemetry",
        "ICARUS Animal-Tracker Experiment",
        "Control Module \"Zarya\"",
        "Service Module \"Zvezda\" (Upper side band)",
        "Mode U - Possibly Voice",
        "Suit 1",
        "Suit 2",
        "EMU Alt",
        "Mode S1",
        "Mode S2",
        "EVA/WVS",
        "Rassvet",
        "CUCU (SpaceX COTS UHF Communication Unit)",
        "SpaceX Dragon Wideband Telemetry",
        "SpaceX Dragon narrowband telemetry",
        "SpaceX Falcon Wideband Telemetry",
        "Suit 3",
        "CW Soyuz-TM and Progress M1 beacon",
        "Soyuz-TM and Progress M-1 TLM",
        "Regul",
        "TORU S1",
        "Toru S2",
        "Kvant",
        "Falcon 9 CCSDS 2272.5",
        "Falcon 9 CCSDS 2232.5",
        "EMU (695000)",
        "Mode U - SSTV",
        "Mode S - HamTV DVB-S",
        "Mode V/U FM - Voice Repeater CTCSS 67.0 Hz",
        "Mode V Imaging",
        "Mode U APRS test",
        "Mode U - SSTV - Robot-36",
        "Ku Band Digital Data Downlink"}},
      {"JY1SAT (JO-97)", {"BPSK1k2 TLM", "U/V CW Transponder", "U/V SSB Transponder"}},
      {"KNACKSAT-2",
       {"Mode V/V - FSK9k6 - Digipeater - AX.25 G3RUH", "Mode U - FSK9k6 - AX.25 G3RUH -TLM"}},
      {"LASARSAT",
       {"Mode U - CW - Beacon", "Mode U - GFSK9k6 - AX.25 G3RUH",
        "Mode U/U - GFSK9k6 - Digipeater - AX.25"}},
      {"PCSAT (NO-44)", {"Mode V/V APRS AFSK", nullptr, "Mode V - R2 Backup APRS 1K2"}},
      {"DIWATA-2B (PO-101)", {"Mode S", "FM VOICE", "CW Beacon"}},
      {"ES'HAIL 2 (QO-100)",
       {"BPSK400 Upper Beacon", "CW Only Transpoder", "Narrowband digimodes(500Hz max BW)",
        "digimodes(2700Hz max BW)", "SSB Only Transpoder", "SSB Only Transpoder",
        "BPSK400 Middle Beacon", "Mixed modes(2700Hz max BW)", "CW Experimental Beacon",
        "BPSK400 Middle Beacon", "Experimental Beacon", "International Emergency Frequency",
        nullptr, nullptr, "CW Lower Beacon"}},
      {"RS-44 & BREEZE-KM R/B",
       {"Mode U - Beacon", "Mode U", "Mode V/U - Transponder", "Doka-B", "Mode U Audio"}},
      {"SAKHACUBE-CHOLBON (RS18S)", {"Mode U - GMSK2k4 - USP", "Mode U - GMSK9k6 - USP", "SSTV"}},
      {"UTMN 2 (RS27S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", "Mode U - GMSK 2k4 (USP FEC) TLM",
        "Mode U - GMSK 9k6 (USP FEC) TLM", "Mode U - Robot 36 SSTV"}},
      {"VIZARD-METEO (RS38S)", {"Mode U - GMSK 2k4 (USP FEC) TLM", "SSTV - Robot 72"}},
      {"UMKA 1 (RS40S)",
       {"Mode U - GMSK 9k6 (USP) TLM", "Mode S - BPSK 2Mbps TLM", "Mode U - SSTV",
        "Mode U - GMSK 4k8 (USP) TLM", "Mode U - CW"}},
      {"MONITOR-4 (RS57S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", "Mode U - GMSK 2k4 (USP FEC) TLM",
        "Mode U - GMSK 9k6 (USP FEC)"}},
      {"MONITOR-3 (RS58S)",
       {"Mode U - GMSK 4k8 (USP FEC) TLM", "Mode U - Robot 36 SSTV",
        "Mode U - GMSK 9k6 (USP FEC)"}},
      {"239ALFEROV (RS61S)",
       {"Mode X - DVB-S2", "Mode U - GFSK9k6 - AX.25 Beacon and Telemetry (Geoscan framing)"}},
      {"QMR-KWT-2 (RS95S)",
       {"Mode U - GMSK2k4 - Telemetry", "SSTV", "V/U FM Transponder CTCSS 67.0 Hz"}},
      {"SAUDISAT 1C (SO-50)", {"Mode V/U FM Voice CTCSS 67.0 Hz", "Mode V TLM"}},
      {"SONATE-2",
       {"Mode V - CW", "Mode U - GMSK9k6 - AX.25 G3RUH - Telemetry",
        "Mode V - SSTV - Martin M1 SSTV", "Mode V/V - APRS digipeater",
        "Mode S - QPSK 2.048 Msps - CCSDS 131.0-B Convolutional code k=7, r=0.5, randomizer on"}},
      {"NORAD 63213", {"Mode U - BPSK9k6 G3RUH - Beacon", "Mode V/U - FM Transponder"}},
      {"NORAD 63215", {"Mode U - BPSK9k6 G3RUH - Beacon", "Mode V/U - FM Transponder"}},
      {"NORAD 63218", {"Mode U - BPSK9k6 G3RUH - Beacon", "Mode V/U - FM Transponder"}},
      {"NORAD 63238", {"Mode U - BPSK9k6 G3RUH - Beacon", "Mode V/U - FM Transponder"}},
  };
  // Up to three capitals or digits, one digit, then one to four capitals, as a whole word;
  // "BPSK400" does not match, as no capital follows its digits, and lowercase parts such as "9k6"
  // never match.
  const std::regex call_sign(R"(\b[A-Z0-9]{1,3}[0-9][A-Z]{1,4}\b)");
  for (const auto& [satellite, names] : rows) {
    const auto& modes = by_name(satellite).modes;
    // Sizes must agree first so names[i] and modes[i] stay in step.
    ASSERT_EQ(modes.size(), names.size()) << satellite;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A named row must match exactly; a null row only needs a non-empty name with nothing shaped
      // like a call sign.
      if (names[i] != nullptr) {
        EXPECT_EQ(modes[i].mode_name, names[i]) << satellite << " #" << i;
        continue;
      }
      EXPECT_FALSE(modes[i].mode_name.empty()) << satellite << " #" << i;
      EXPECT_FALSE(std::regex_search(modes[i].mode_name, call_sign)) << modes[i].mode_name;
    }
  }
}

TEST(CuratedList, BundledTextIsInTheWrittenForm) {
  // Parsing the bundled text and writing it back must give the same bytes, so any change of
  // spacing, order or number form in the bundled file fails here.
  EXPECT_EQ(json::to_file(file::to_json(curated_satellites())), curated_satellites_json());
}

TEST(CuratedList, FindReturnsTheEntryOrNothing) {
  // ASSERT guards the dereference on the next line.
  ASSERT_NE(find_curated(25544), nullptr);
  EXPECT_EQ(find_curated(25544)->name, "ISS (ZARYA)");
  EXPECT_EQ(find_curated(69920)->name, "MARINA");
  EXPECT_EQ(find_curated(99999), nullptr);
  // Unknown numbers, 0 among them, give nullptr.
  EXPECT_EQ(find_curated(0), nullptr);
}

TEST(CuratedList, SharedByAllThreads) {
  std::vector<const std::vector<SatelliteEntry>*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // Eight threads take the list's address at once; each must get the address the main thread
    // sees afterwards, so one list object is shared.
    threads.emplace_back([&slot] { slot = &curated_satellites(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto* p : seen) {
    EXPECT_EQ(p, &curated_satellites());
  }
}

TEST(CuratedList, MalformedTextIsADefect) {
  for (std::string_view text :
       {"[", "{}", R"([{"name":"X"}])", R"([{"name":"X","norad_id":1}] x)"}) {
    try {
      detail::parse_curated(text);
      // Reached only if parse_curated returned normally, which counts as a failure.
      ADD_FAILURE() << text;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "bundled satellites.json is malformed") << text;
    }
  }
  // The last broken text without its trailing x parses to one entry, so its failure came from the
  // trailing text alone.
  EXPECT_EQ(detail::parse_curated(R"([{"name":"X","norad_id":1}])").size(), 1u);
}

}  // namespace
}  // namespace tarnwick
