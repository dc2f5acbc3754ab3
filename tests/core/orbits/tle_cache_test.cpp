/*
 * Tests reading element sets from the GP service's JSON, writing and reading the cache file,
 * storing it under a temporary home, and looking sets up by catalogue number. Text goes in through
 * parse_elements_array into Elements. tle_cache_to_file writes them out, and the result is
 * compared byte for byte with json_library_file's rendering of the same cache. parse_tle_cache
 * then reads the text back, and expect_same checks each set. The TleCacheStore fixture attaches a
 * capturing sink to the "tarnwick_core::tle" logger for each test and detaches it afterwards, so
 * every warning a test causes can be taken and checked.
 */
#include "orbits/tle_cache.hpp"

#include <algorithm>
#include <bit>
#include <csignal>
#include <fstream>

#include <sys/resource.h>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/time_text.hpp"
#include "orbit_test_support.hpp"
#include "orbits/tle_cache_file.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The ISS as the GP service answers it.
constexpr std::string_view iss_json = R"json({"OBJECT_NAME":"ISS (ZARYA)","OBJECT_ID":"1998-067A",
"EPOCH":"2024-06-01T06:13:37.632864","MEAN_MOTION":15.50953788,"ECCENTRICITY":0.0005117,
"INCLINATION":51.6393,"RA_OF_ASC_NODE":72.0745,"ARG_OF_PERICENTER":191.5538,
"MEAN_ANOMALY":268.0383,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":25544,
"ELEMENT_SET_NO":999,"REV_AT_EPOCH":455532,"BSTAR":0.00030036,"MEAN_MOTION_DOT":0.00016736,
"MEAN_MOTION_DDOT":0})json";

// Every member is compared with exact equality, so a round trip must give back each number's value
// and not merely a close one; the sign of a zero passes either way here and is checked only by the
// byte-for-byte file comparisons.
void expect_same(const Elements& a, const Elements& b) {
  EXPECT_EQ(a.object_name, b.object_name);
  EXPECT_EQ(a.object_id, b.object_id);
  EXPECT_EQ(a.norad_cat_id, b.norad_cat_id);
  EXPECT_EQ(a.classification_type, b.classification_type);
  EXPECT_EQ(a.epoch, b.epoch);
  EXPECT_EQ(a.mean_motion_dot, b.mean_motion_dot);
  EXPECT_EQ(a.mean_motion_ddot, b.mean_motion_ddot);
  EXPECT_EQ(a.bstar, b.bstar);
  EXPECT_EQ(a.element_set_no, b.element_set_no);
  EXPECT_EQ(a.inclination, b.inclination);
  EXPECT_EQ(a.ra_of_asc_node, b.ra_of_asc_node);
  EXPECT_EQ(a.eccentricity, b.eccentricity);
  EXPECT_EQ(a.arg_of_pericenter, b.arg_of_pericenter);
  EXPECT_EQ(a.mean_anomaly, b.mean_anomaly);
  EXPECT_EQ(a.mean_motion, b.mean_motion);
  EXPECT_EQ(a.rev_at_epoch, b.rev_at_epoch);
  EXPECT_EQ(a.ephemeris_type, b.ephemeris_type);
}

// One element set in JSON with one member replaced (or removed when
// `value` is empty).
std::string iss_with(std::string_view member, std::string_view value) {
  // The ISS set is parsed once and each member is written again with dump(), except the one named,
  // whose replacement text is inserted unchanged.
  auto doc = json::parse_strict(iss_json);
  EXPECT_TRUE(doc);
  std::string out = "[{";
  bool first = true;
  for (auto& [key, v] : doc->items()) {
    // The replacement is raw JSON text, so a value such as "0.1,\"BSTAR\":0.1" also smuggles in
    // extra members; an empty replacement drops the member, as iss_with("EPOCH", "") does.
    std::string text = key == member ? std::string(value) : v.dump();
    if (text.empty()) {
      continue;
    }
    // The flag decides where commas go, so dropping the first member still yields "[{" followed
    // directly by the next member.
    out += first ? "" : ",";
    first = false;
    out += "\"" + key + "\":" + text;
  }
  // A one-element array; callers that take substr(1) strip the leading "[" to splice the object
  // into a longer array they have opened themselves.
  return out + "}]";
}

// The epoch has no zone suffix and is taken as UTC: 06:13:37.632864 becomes 06:13 plus 37,632,864
// microseconds.
TEST(ElementsReading, ReadsTheServiceFormWithEpochAsUtc) {
  auto sets = parse_elements_array("[" + std::string(iss_json) + "]");
  ASSERT_TRUE(sets) << sets.error();
  ASSERT_EQ(sets->size(), 1u);
  const Elements& e = sets->front();
  EXPECT_EQ(e.object_name, "ISS (ZARYA)");
  EXPECT_EQ(e.object_id, "1998-067A");
  EXPECT_EQ(e.norad_cat_id, 25544u);
  EXPECT_EQ(e.classification_type, Classification::unclassified);
  EXPECT_EQ(e.epoch, testing::utc(2024, 6, 1, 6, 13, 0) + std::chrono::microseconds(37'632'864));
  // Exact comparisons: the parsed double must be the nearest double to the decimal text.
  EXPECT_EQ(e.mean_motion, 15.50953788);
  EXPECT_EQ(e.bstar, 0.00030036);
  EXPECT_EQ(e.mean_motion_ddot, 0.0);
  EXPECT_EQ(e.rev_at_epoch, 455532u);
  EXPECT_EQ(e.element_set_no, 999u);
}

TEST(ElementsReading, NumbersAsStringsReadLikeNumbersAndAreWrittenAsNumbers) {
  auto as_numbers = parse_elements_array(iss_with("MEAN_MOTION", "15.5"));
  auto text = iss_with("MEAN_MOTION", "\"15.5\"");
  // The literal lengths match the texts replaced: 5 characters for 25544, 6 for 455532, and 18 for
  // "EPHEMERIS_TYPE":0, which is the form iss_with writes with no blank after the colon.
  text.replace(text.find("25544"), 5, "\"25544\"");
  text.replace(text.find("455532"), 6, "\"455532\"");
  text.replace(text.find("\"EPHEMERIS_TYPE\":0"), 18, "\"EPHEMERIS_TYPE\":\"0\"");
  auto as_strings = parse_elements_array(text);
  ASSERT_TRUE(as_numbers) << as_numbers.error();
  ASSERT_TRUE(as_strings) << as_strings.error();
  expect_same(as_numbers->front(), as_strings->front());
  EXPECT_EQ(as_strings->front().norad_cat_id, 25544u);
  EXPECT_EQ(as_strings->front().mean_motion, 15.5);

  // The file writes a blank after each colon and writes integers and reals unquoted, whatever form
  // they were read in.
  const std::string file = tle_cache_to_file(TleCache{testing::utc(2025, 3, 1), *as_strings});
  EXPECT_THAT(file, HasSubstr("\"NORAD_CAT_ID\": 25544,"));
  EXPECT_THAT(file, HasSubstr("\"MEAN_MOTION\": 15.5,"));
  EXPECT_THAT(file, HasSubstr("\"REV_AT_EPOCH\": 455532,"));
}

// A missing OBJECT_NAME leaves the optional empty and is written as null; an explicit null reads
// the same way.
TEST(ElementsReading, OptionalTextsMayBeMissingOrNull) {
  auto sets = parse_elements_array(iss_with("OBJECT_NAME", ""));
  ASSERT_TRUE(sets) << sets.error();
  EXPECT_FALSE(sets->front().object_name);
  const std::string file = tle_cache_to_file(TleCache{testing::utc(2025, 3, 1), *sets});
  EXPECT_THAT(file, HasSubstr("\"OBJECT_NAME\": null,"));

  auto nulls = parse_elements_array(iss_with("OBJECT_ID", "null"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->front().object_id);
}

// The unknown COMMENT member carries nested arrays, reals, strings, null and true, and all of it
// is skipped without error.
TEST(ElementsReading, AcceptsAnyOrderAndSkipsUnknownMembers) {
  auto sets = parse_elements_array(
      iss_with("OBJECT_ID", R"("1998-067A","COMMENT":{"deep":[1,2.5,"x",null,true]})"));
  ASSERT_TRUE(sets) << sets.error();
  EXPECT_EQ(sets->front().object_id, "1998-067A");

  // Member names are matched after unescaping.
  std::string escaped = iss_with("OBJECT_ID", "\"X\"");
  // The 11 characters replaced are the quoted name; the escaped spelling must still be recognised
  // as OBJECT_ID.
  escaped.replace(escaped.find("\"OBJECT_ID\""), 11, "\"OBJECT\\u005fID\"");
  auto unescaped = parse_elements_array(escaped);
  ASSERT_TRUE(unescaped) << unescaped.error();
  EXPECT_EQ(unescaped->front().object_id, "X");
  // A plain OBJECT_ID is added after the escaped one, so the two collide only if names are
  // compared after unescaping; the "0:" prefix is the index of the set.
  escaped.replace(escaped.find("\"X\""), 3, "\"X\",\"OBJECT_ID\":\"Y\"");
  auto twice = parse_elements_array(escaped);
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), StartsWith("0: duplicate field `OBJECT_ID`"));
}

// Each message starts with the path "index.MEMBER" and a description, and ends with a line and
// column. Integers refuse fractions, "25544.0", exponents, negatives, one past the largest u64,
// quoted text with blanks, signs or nothing in it, and 256 for a u8. Quoted reals refuse words,
// NaN and overflow. EPOCH needs a real date with "T" between date and time and no zone suffix.
TEST(ElementsReading, RefusesBadMembersWithTheirDescription) {
  struct Case {
    std::string_view member;
    std::string_view value;
    std::string_view error;
  };
  const Case cases[] = {
      {"NORAD_CAT_ID", "1.5", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "25544.0", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "-1", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "2e4", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "18446744073709551616", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "\"25544 \"", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "\"-5\"", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"NORAD_CAT_ID", "\"\"", "0.NORAD_CAT_ID: parsing the number as u64 failed"},
      {"REV_AT_EPOCH", "\"1.0\"", "0.REV_AT_EPOCH: parsing the number as u64 failed"},
      {"EPHEMERIS_TYPE", "256", "0.EPHEMERIS_TYPE: parsing the number as u8 failed"},
      {"NORAD_CAT_ID", "true",
       "0.NORAD_CAT_ID: invalid type: boolean `true`, expected a u64 or string"},
      {"ELEMENT_SET_NO", "null", "0.ELEMENT_SET_NO: invalid type: null, expected a u64 or string"},
      {"MEAN_MOTION", "[15.5]", "0.MEAN_MOTION: invalid type: sequence, expected a f64 or string"},
      {"BSTAR", "{}", "0.BSTAR: invalid type: map, expected a f64 or string"},
      {"MEAN_MOTION", "\"fast\"", "0.MEAN_MOTION: parsing the number as f64 failed"},
      {"MEAN_MOTION", "\"NaN\"", "0.MEAN_MOTION: parsing the number as f64 failed"},
      {"MEAN_MOTION", "\"1e999\"", "0.MEAN_MOTION: parsing the number as f64 failed"},
      {"EPOCH", "", "0: missing field `EPOCH`"},
      {"MEAN_MOTION", "", "0: missing field `MEAN_MOTION`"},
      {"EPOCH", "\"2024-06-01T06:13:37Z\"", "0.EPOCH: invalid value: string"},
      {"EPOCH", "\"2024-02-30T06:13:37\"", "0.EPOCH: invalid value: string"},
      {"EPOCH", "\"2024-06-01 06:13:37\"", "0.EPOCH: invalid value: string"},
      {"EPOCH", "20240601", "0.EPOCH: invalid type: integer `20240601`, expected a string"},
      {"CLASSIFICATION_TYPE", "\"X\"",
       "0.CLASSIFICATION_TYPE: unknown variant `X`, expected one of `U`, `C`, `S`"},
      {"OBJECT_NAME", "7", "0.OBJECT_NAME: invalid type: integer `7`, expected a string"},
      {"OBJECT_NAME", R"("A","OBJECT_NAME":"B")", "0: duplicate field `OBJECT_NAME`"},
      {"BSTAR", "0.1,\"BSTAR\":0.1", "0: duplicate field `BSTAR`"},
  };
  // The duplicate cases rely on iss_with's raw insertion: the value itself opens a second member
  // with the same name.
  for (const auto& c : cases) {
    auto sets = parse_elements_array(iss_with(c.member, c.value));
    ASSERT_FALSE(sets) << c.member << " = " << c.value;
    EXPECT_THAT(sets.error(), StartsWith(std::string(c.error))) << c.member << " = " << c.value;
    // The regex anchors the position at the end of every message, whichever kind of fault it is.
    EXPECT_THAT(sets.error(), ::testing::ContainsRegex(" at line [0-9]+ column [0-9]+$"))
        << sets.error();
  }
}

TEST(ElementsReading, MessagesPointAtTheFaultyValue) {
  const std::string text =
      "[\n" + std::string(iss_json) + ",\n" + iss_with("NORAD_CAT_ID", "\"x\"").substr(1);
  auto sets = parse_elements_array(text);
  ASSERT_FALSE(sets);
  // The second set, on the lines after the first one.
  const auto line = 2 + std::count(iss_json.begin(), iss_json.end(), '\n') + 1;
  const auto at = text.find("\"x\"");
  // Columns count from 1: the character just after a newline gives 1. The column here points at
  // the opening quote of "x", and the error names set index 1.
  const auto column = at - text.rfind('\n', at);
  EXPECT_EQ(sets.error(), "1.NORAD_CAT_ID: parsing the number as u64 failed at line " +
                              std::to_string(line) + " column " + std::to_string(column));
}

TEST(ElementsReading, OneBadSetFailsTheWholeArrayAndMalformedJsonIsRefused) {
  const std::string good(iss_json);
  // substr(1) removes the leading "[", but the trailing "]" stays and closes the outer array, so
  // the text is well formed and fails only on the third set, index 2.
  const std::string no_epoch = iss_with("EPOCH", "").substr(1);
  auto sets = parse_elements_array("[" + good + "," + good + "," + no_epoch);
  ASSERT_FALSE(sets);
  EXPECT_THAT(sets.error(), StartsWith("2: missing field `EPOCH`"));

  // Refused: empty text, an object, trailing text or a second array, an unclosed array, a trailing
  // comma, a non-object element, a truncated nested value, a bad literal, a leading zero, an
  // unknown escape, a byte that is not valid UTF-8, and values nested 200 arrays deep.
  const std::string refused[] = {
      "",
      "{}",
      "[" + good + "] x",
      "[" + good + "][]",
      "[" + good,
      "[" + good + ",]",
      "[1]",
      iss_with("OBJECT_ID", R"("A","EXTRA":[1,})"),
      iss_with("OBJECT_ID", R"("A","EXTRA":tru)"),
      iss_with("OBJECT_ID", R"("A","EXTRA":01)"),
      iss_with("OBJECT_ID", R"("A","EXTRA":"\x")"),
      iss_with("OBJECT_NAME", "\"\xff\""),
      iss_with("OBJECT_ID", R"("A","EXTRA":)" + std::string(200, '[') + std::string(200, ']')),
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(parse_elements_array(text)) << text;
  }
  auto not_array = parse_elements_array("{\"a\":1}");
  ASSERT_FALSE(not_array);
  EXPECT_THAT(not_array.error(), StartsWith("invalid type: map, expected a sequence"));
  // Whitespace around an empty array is allowed and yields zero sets rather than an error.
  auto empty = parse_elements_array(" [ ] \n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(ElementsReading, EpochFractionsAreWrittenWithThreeSixOrNineDigits) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A zero fraction is dropped; other fractions are padded to 3, 6 or 9 digits, whichever first
  // holds them: ".5" gives ".500", seven digits give nine, and ten digits come back as nine.
  const Case cases[] = {
      {"2024-06-01T06:13:37", "2024-06-01T06:13:37"},
      {"2024-06-01T06:13:37.000", "2024-06-01T06:13:37"},
      {"2024-06-01T06:13:37.5", "2024-06-01T06:13:37.500"},
      {"2024-06-01T06:13:37.632864", "2024-06-01T06:13:37.632864"},
      {"2024-06-01T06:13:37.6328641", "2024-06-01T06:13:37.632864100"},
      {"2024-06-01T06:13:37.1234567891", "2024-06-01T06:13:37.123456789"},
      {"1999-12-31T23:59:59.999999999", "1999-12-31T23:59:59.999999999"},
  };
  for (const auto& c : cases) {
    const std::string quoted = fmt::format("\"{}\"", c.in);
    auto sets = parse_elements_array(iss_with("EPOCH", quoted));
    ASSERT_TRUE(sets) << sets.error();
    EXPECT_EQ(format_iso_local(sets->front().epoch), c.out);
    const std::string file = tle_cache_to_file(TleCache{testing::utc(2025, 3, 1), *sets});
    EXPECT_THAT(file, HasSubstr(fmt::format("\"EPOCH\": \"{}\",", c.out)));
  }
}

// The cache file as the JSON library writes it: members in declaration
// order, two-blank indentation.
std::string json_library_file(const TleCache& cache) {
  // Builds the same file with the JSON library itself, so any difference in member order,
  // escaping, number digits or time format shows as a byte mismatch.
  json::OrderedJson elements = json::OrderedJson::array();
  for (const auto& e : cache.elements) {
    json::OrderedJson o;
    o["OBJECT_NAME"] = e.object_name ? json::OrderedJson(*e.object_name) : nullptr;
    o["OBJECT_ID"] = e.object_id ? json::OrderedJson(*e.object_id) : nullptr;
    o["NORAD_CAT_ID"] = e.norad_cat_id;
    // Classification is mapped to its one-letter code; every value other than the two named gives
    // "S".
    o["CLASSIFICATION_TYPE"] = e.classification_type == Classification::unclassified ? "U"
                               : e.classification_type == Classification::classified ? "C"
                                                                                     : "S";
    o["EPOCH"] = format_iso_local(e.epoch);
    o["MEAN_MOTION_DOT"] = e.mean_motion_dot;
    o["MEAN_MOTION_DDOT"] = e.mean_motion_ddot;
    o["BSTAR"] = e.bstar;
    o["ELEMENT_SET_NO"] = e.element_set_no;
    o["INCLINATION"] = e.inclination;
    o["RA_OF_ASC_NODE"] = e.ra_of_asc_node;
    o["ECCENTRICITY"] = e.eccentricity;
    o["ARG_OF_PERICENTER"] = e.arg_of_pericenter;
    o["MEAN_ANOMALY"] = e.mean_anomaly;
    o["MEAN_MOTION"] = e.mean_motion;
    o["REV_AT_EPOCH"] = e.rev_at_epoch;
    o["EPHEMERIS_TYPE"] = e.ephemeris_type;
    elements.push_back(std::move(o));
  }
  json::OrderedJson root;
  root["fetched_at"] = format_rfc3339_utc(cache.fetched_at);
  root["elements"] = std::move(elements);
  return json::to_file(root);
}

TEST(TleCacheFile, WrittenFormMatchesTheJsonWriterByteForByte) {
  auto sets = testing::realistic_element_sets(300, 7, testing::utc(2025, 3, 1, 12));
  testing::Random r(3);
  // The name needs escaping for quote, backslash, tab, newline and control bytes, while DEL and
  // the two-byte UTF-8 sequence are cases where the writer and the library must agree on leaving
  // text alone or escaping it.
  sets[0].object_name = "quote \" backslash \\ tab \t nl \n ctl \x01\x1f del \x7f \xc3\xa9";
  sets[1].object_name.reset();
  sets[2].object_id.reset();
  sets[3].classification_type = Classification::secret;
  sets[4].classification_type = Classification::classified;
  // Negative zero, tiny and huge magnitudes, the largest u64 and u8, and a sum with no short
  // decimal form each exercise a separate path of the number writer.
  sets[5].bstar = -0.0;
  sets[6].bstar = 1e-300;
  sets[7].mean_motion_ddot = 1.5e-13;
  sets[8].mean_motion_dot = 123456789012345678.0;
  sets[9].norad_cat_id = UINT64_MAX;
  sets[10].ephemeris_type = 255;
  sets[11].eccentricity = 1e16;
  sets[12].mean_anomaly = 0.1 + 0.2;
  // The JSON library's digits, not the shortest ones, are the file's.
  sets[13].mean_motion_dot = 77734751.571498245;  // "77734751.57149824", not "...825"
  sets[14].bstar = -3.5561693938148423e-26;
  sets[15].mean_motion_ddot = 1238149735313913.2;
  sets[16].eccentricity = 5.4046168572124136e-195;
  for (std::size_t i = 17; i < sets.size(); ++i) {
    // The rest get bstar values of either sign spread across fifteen decades.
    sets[i].bstar = r.uniform(-1, 1) * std::pow(10.0, r.uniform(-12, 3));
  }
  // fetched_at carries nanoseconds; the equality after reading back shows the file keeps all nine
  // digits.
  const TleCache cache{testing::utc(2025, 3, 1, 14, 2, 7) + std::chrono::nanoseconds(123456789),
                       sets};

  const std::string written = tle_cache_to_file(cache);
  EXPECT_EQ(written, json_library_file(cache));

  auto back = parse_tle_cache(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->fetched_at, cache.fetched_at);
  ASSERT_EQ(back->elements.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    expect_same(back->elements[i], sets[i]);
  }

  json::OrderedJson empty;
  empty["fetched_at"] = "2025-03-01T00:00:00Z";
  empty["elements"] = json::OrderedJson::array();
  // With no sets, the writer must still match the library's rendering of an empty array.
  EXPECT_EQ(tle_cache_to_file(TleCache{testing::utc(2025, 3, 1), {}}), json::to_file(empty));
}

TEST(TleCacheFile, EveryFiniteNumberKeepsTheJsonWritersDigitsAndReadsBack) {
  // Random bit patterns over the whole range of doubles: about one in a
  // thousand has other digits from the JSON writer than the shortest form.
  auto sets = testing::realistic_element_sets(2000, 5, testing::utc(2025, 3, 1, 12));
  testing::Random r(17);
  auto any_finite = [&r] {
    for (;;) {
      // Any 64-bit pattern, including subnormals and extreme exponents; infinities and NaNs are
      // drawn again because the file cannot hold them.
      const double v = std::bit_cast<double>(r.next());
      if (std::isfinite(v)) {
        return v;
      }
    }
  };
  for (auto& e : sets) {
    for (double* v :
         {&e.mean_motion_dot, &e.mean_motion_ddot, &e.bstar, &e.inclination, &e.ra_of_asc_node,
          &e.eccentricity, &e.arg_of_pericenter, &e.mean_anomaly, &e.mean_motion}) {
      *v = any_finite();
    }
  }
  const TleCache cache{testing::utc(2025, 3, 1), sets};
  const std::string written = tle_cache_to_file(cache);
  const std::string expected = json_library_file(cache);
  // The first line that differs: a diff of two whole files takes minutes.
  const auto [at, _] =
      std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
  const auto line_of = [](const std::string& text, std::size_t pos) {
    // The search starts one before pos, so a newline at pos itself is not taken as the line's
    // start; at pos 0 it starts at 0, because pos - 1 would wrap to npos and search the whole
    // text.
    const std::size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.find('\n', pos) - from);
  };
  // When the texts agree, `at` is the end of the written text, and the last lines of both are
  // compared.
  const auto pos = static_cast<std::size_t>(at - written.begin());
  EXPECT_EQ(line_of(written, pos), line_of(expected, pos));
  // A matching first differing line alone could hide later differences, so the sizes are compared
  // too.
  EXPECT_EQ(written.size(), expected.size());
  auto back = parse_tle_cache(written);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->elements.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    expect_same(back->elements[i], sets[i]);
  }
}

TEST(TleCacheFile, ReadsAnyRfc3339TimeAndRefusesFaults) {
  auto with_time = [](std::string_view t) {
    // fetched_at follows elements and an unknown "note" follows both, so member order is free and
    // unknown members are ignored.
    return "{\"elements\":[],\"fetched_at\":\"" + std::string(t) + "\",\"note\":1}";
  };
  auto cache = parse_tle_cache(with_time("2025-03-01T16:02:07.5+02:00"));
  ASSERT_TRUE(cache) << cache.error();
  // The offset is applied: 16:02:07.5 at +02:00 is 14:02:07.500 UTC.
  EXPECT_EQ(format_rfc3339_utc(cache->fetched_at), "2025-03-01T14:02:07.500Z");
  auto west = parse_tle_cache(with_time("2025-02-28t23:30:00-01:30"));
  ASSERT_TRUE(west) << west.error();
  // A lowercase "t" is accepted, and 23:30 at -01:30 adds an hour and a half to give 01:00 on the
  // next day, 1 March.
  EXPECT_EQ(format_rfc3339_utc(west->fetched_at), "2025-03-01T01:00:00Z");

  // Refused: a time with no offset, a word, a year beyond the clock, either member missing, a
  // duplicate, and a top-level array.
  EXPECT_FALSE(parse_tle_cache(with_time("2025-03-01T14:02:07")));
  EXPECT_FALSE(parse_tle_cache(with_time("yesterday")));
  EXPECT_FALSE(parse_tle_cache(with_time("9999-03-01T14:02:07Z")));  // beyond the clock's range
  EXPECT_FALSE(parse_tle_cache(R"({"fetched_at":"2025-03-01T00:00:00Z"})"));
  EXPECT_FALSE(parse_tle_cache(R"({"elements":[]})"));
  auto twice =
      parse_tle_cache(R"({"fetched_at":"2025-03-01T00:00:00Z","elements":[],"elements":[]})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), StartsWith("duplicate field `elements`"));
  // The spliced set ends with "]", which closes elements, and the appended "}" closes the object;
  // a fault inside it gets the "elements." prefix on its path.
  auto bad_set = parse_tle_cache(R"({"fetched_at":"2025-03-01T00:00:00Z","elements":[)" +
                                 iss_with("BSTAR", "true").substr(1) + "}");
  ASSERT_FALSE(bad_set);
  EXPECT_THAT(bad_set.error(), StartsWith("elements.0.BSTAR: invalid type: boolean `true`"));
  EXPECT_FALSE(parse_tle_cache("[]"));
}

class TleCacheStore : public ::testing::Test {
 protected:
  // The sink is appended to the shared logger's sinks and erased in TearDown, so warnings are
  // captured for this test only.
  void SetUp() override { logger_for("tarnwick_core::tle")->sinks().push_back(warnings_); }
  void TearDown() override { std::erase(logger_for("tarnwick_core::tle")->sinks(), warnings_); }
  std::filesystem::path cache_file() const { return home_.cache() / "tle_cache.json"; }

  testing::TempHome home_;
  std::shared_ptr<testing::CaptureSink> warnings_ = std::make_shared<testing::CaptureSink>();
};

// With no file, nothing is logged and loading does not create the cache folder.
TEST_F(TleCacheStore, WithoutAFileThereIsNoCacheAndNoInfo) {
  EXPECT_FALSE(load_tle_cache());
  EXPECT_FALSE(tle_cache_info());
  EXPECT_TRUE(warnings_->take().empty());
  EXPECT_FALSE(std::filesystem::exists(home_.cache()));
  EXPECT_EQ(tle_cache_path(), cache_file());
}

TEST_F(TleCacheStore, SaveCreatesTheFolderAndLoadReadsItBack) {
  const auto sets = testing::realistic_element_sets(50, 11, testing::utc(2025, 3, 1));
  const TleCache cache{testing::utc(2025, 3, 1, 14, 2, 7), sets};
  // The cache folder does not exist yet, so saving must create it.
  ASSERT_TRUE(save_tle_cache(cache));
  auto loaded = load_tle_cache();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fetched_at, cache.fetched_at);
  ASSERT_EQ(loaded->elements.size(), sets.size());
  expect_same(loaded->elements[17], sets[17]);
  auto info = tle_cache_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->count, 50u);
  EXPECT_EQ(info->fetched_at, cache.fetched_at);

  std::ifstream in(cache_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The bytes on disk are exactly what tle_cache_to_file produces.
  EXPECT_EQ(text.str(), tle_cache_to_file(cache));
  // Nothing but the cache itself is left behind in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(TleCacheStore, AnUnreadableFileGivesNothing) {
  ASSERT_TRUE(save_tle_cache(TleCache{testing::utc(2025, 3, 1), {}}));
  // The last text is valid JSON followed by a stray byte, which must also fail.
  const std::string bad[] = {"", "{", "not json",
                             "{\"fetched_at\":\"2025-03-01T00:00:00Z\",\"elements\":[{}]}",
                             "{\"fetched_at\":\"2025-03-01T00:00:00Z\",\"elements\":[]}\xff"};
  for (const auto& text : bad) {
    // Overwritten in place, so each load and info sees only the text of this round.
    std::ofstream(cache_file(), std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(load_tle_cache()) << text;
    EXPECT_FALSE(tle_cache_info()) << text;
    // Each read logs why the file was ignored.
    const auto fault = parse_tle_cache(text);
    ASSERT_FALSE(fault) << text;
    const std::string warning =
        "ignoring the element cache " + cache_file().string() + ": " + fault.error();
    // load_tle_cache and tle_cache_info each read the file and each logs once, hence two identical
    // warnings built from the path and parse_tle_cache's own message.
    EXPECT_EQ(warnings_->take(), std::vector<std::string>(2, warning)) << text;
  }
  std::ofstream(cache_file(), std::ios::binary | std::ios::trunc)
      << "{\"fetched_at\":\"2025-03-01T00:00:00Z\",\"elements\":[]}  \n";
  EXPECT_TRUE(load_tle_cache());
  EXPECT_TRUE(warnings_->take().empty());

  // A file that cannot be read is logged too (a folder stands in for it).
  std::filesystem::remove(cache_file());
  // A folder at the file's path makes reading fail before any parsing, giving the fixed message
  // below.
  std::filesystem::create_directory(cache_file());
  EXPECT_FALSE(load_tle_cache());
  EXPECT_EQ(warnings_->take(),
            std::vector<std::string>{"ignoring the element cache " + cache_file().string() +
                                     ": the file could not be read"});
}

TEST_F(TleCacheStore, AFailedSaveKeepsTheOldFile) {
  const TleCache old{testing::utc(2025, 3, 1), testing::realistic_element_sets(3, 1, {})};
  ASSERT_TRUE(save_tle_cache(old));
  const std::string old_text = tle_cache_to_file(old);

  // The file-size limit makes the write fail half-way, even for root.
  const TleCache big{testing::utc(2025, 3, 2), testing::realistic_element_sets(100, 2, {})};
  auto saved = [&] {
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, to 100 bytes over the old file, so the larger cache
    // overflows it. SIGXFSZ is ignored so the write returns an error instead of the signal ending
    // the process. Both are restored inside the lambda before any assertion runs.
    small.rlim_cur = static_cast<rlim_t>(old_text.size() + 100);
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = save_tle_cache(big);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    return result;
  }();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  // The old file still loads with its three sets, and the folder holds one entry, so the
  // half-written data did not replace it or stay behind.
  auto loaded = load_tle_cache();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->elements.size(), 3u);
  const auto folder = cache_file().parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  // A file where the folder should be.
  std::filesystem::remove_all(folder);
  // A plain file now stands where the cache folder belongs, so the save cannot create the folder.
  std::ofstream(folder) << "x";
  auto blocked = save_tle_cache(old);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(TleCacheLookup, FindTakesTheFirstAndSelectKeepsEverySetInOrder) {
  auto sets = testing::realistic_element_sets(6, 5, {});
  sets[1].norad_cat_id = 25544;
  sets[1].object_name = "first";
  sets[4].norad_cat_id = 25544;
  sets[4].object_name = "second";
  sets[2].norad_cat_id = 7530;
  const TleCache cache{testing::utc(2025, 3, 1), sets};

  // Two sets share 25544; find_elements returns the earlier one.
  auto found = find_elements(cache, 25544);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->object_name, "first");
  EXPECT_FALSE(find_elements(cache, 1));

  const std::uint64_t wanted[] = {25544, 7530, 25544, 99999};
  // The result follows the cache's order, giving sets 1, 2 and 4, each once although 25544 is
  // asked for twice; 99999 matches nothing and adds nothing.
  auto selected = select_elements(cache, wanted);
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0].object_name, "first");
  EXPECT_EQ(selected[1].norad_cat_id, 7530u);
  EXPECT_EQ(selected[2].object_name, "second");
  EXPECT_TRUE(select_elements(cache, {}).empty());
}

}  // namespace
}  // namespace tarnwick
