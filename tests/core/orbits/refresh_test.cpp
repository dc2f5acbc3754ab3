/*
 * Tests the orbital-element refresh end to end against a local HTTPS test server, and separately
 * tests its URL building, status phrases and body decoding. A Python server runs as a child
 * process for the whole suite, given a temporary folder that serve fills with per-scenario status,
 * type and body files. The fixture reads the server's port from its first output line and hooks a
 * capture sink onto the activity logger, so each test can check the exact activity lines it
 * produced. Each test points base_url at one scenario. expect_failure first saves an older cache,
 * then checks that a failed refresh leaves that file unchanged.
 */
#include "orbits/refresh.hpp"

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/activity_log.hpp"
#include "common/charset.hpp"
#include "common/log.hpp"
#include "common/time_text.hpp"
#include "orbit_test_support.hpp"
#include "orbits/tle_cache_file.hpp"
#include "platform/http_get.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A complete element set with numbers as JSON numbers and a name; later tests splice it into
// arrays, cut its EPOCH out or replace its name bytes.
constexpr std::string_view iss = R"json({"OBJECT_NAME":"ISS (ZARYA)","OBJECT_ID":"1998-067A",
"EPOCH":"2024-06-01T06:13:37.632864","MEAN_MOTION":15.50953788,"ECCENTRICITY":0.0005117,
"INCLINATION":51.6393,"RA_OF_ASC_NODE":72.0745,"ARG_OF_PERICENTER":191.5538,
"MEAN_ANOMALY":268.0383,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":25544,
"ELEMENT_SET_NO":999,"REV_AT_EPOCH":455532,"BSTAR":0.00030036,"MEAN_MOTION_DOT":0.00016736,
"MEAN_MOTION_DDOT":0})json";

// A set with its numbers as strings and without a name.
constexpr std::string_view ao7_strings = R"json({"OBJECT_ID":"1974-089B",
"EPOCH":"2024-06-01T01:02:03","MEAN_MOTION":"12.53686937","ECCENTRICITY":"0.0012",
"INCLINATION":"101.9","RA_OF_ASC_NODE":"150.1","ARG_OF_PERICENTER":"170.2",
"MEAN_ANOMALY":"190.3","EPHEMERIS_TYPE":"0","CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":"7530",
"ELEMENT_SET_NO":"999","REV_AT_EPOCH":"30000","BSTAR":"0.0001","MEAN_MOTION_DOT":"-0.00000041",
"MEAN_MOTION_DDOT":"0"})json";

// Suite state (server, folder, port, sink) is static and shared by every test; per-test state is
// the temporary home and the options.
class Refresh : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX of the writable array in place, so pattern then names the
  // created folder.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tarnwick-gp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = new std::filesystem::path(pattern);
    server_ = new testing::ChildProcess(
        {"/usr/bin/python3", std::string(TARNWICK_TEST_DIR) + "/core/orbits/https_test_server.py",
         folder_->string()});
    ASSERT_TRUE(server_->started()) << "cannot run /usr/bin/python3";
    // The server must announce itself with a line like "PORT 40123"; substr(5) skips "PORT " and
    // stoi yields 40123.
    auto line = server_->read_line(30000);
    ASSERT_TRUE(line && line->starts_with("PORT ")) << "the test server did not start";
    port_ = std::stoi(line->substr(5));

    // One sink for the whole suite; SetUp drains it so each test sees only its own lines.
    sink_ = std::make_shared<testing::CaptureSink>();
    logger_for("tarnwick::activity::tle")->sinks().push_back(sink_);
  }
  // remove_all takes an error_code so a cleanup failure cannot throw out of teardown; the sink is
  // removed from the logger by pointer identity.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(*folder_, ec);
    delete folder_;
    auto& sinks = logger_for("tarnwick::activity::tle")->sinks();
    std::erase(sinks, sink_);
    sink_.reset();
  }

  // server_ stays null when mkdtemp failed in suite setup, so each test stops here instead of
  // dereferencing it. Debug logging is on because the activity lines these tests check are written
  // only with it, as WithoutDebugLoggingNothingIsWritten shows.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    set_debug_logging(true);
    // Trusts the certificate authority file kept in the shared folder; clearing ca_file makes the
    // server's certificate untrusted.
    options_.ca_file = (*folder_ / "ca.pem").string();
    sink_->take();
  }
  void TearDown() override { set_debug_logging(false); }

  // Serves the scenario `name` and points the refresh at it.
  void serve(const std::string& name, std::string_view status, std::optional<std::string> type,
             std::string_view body) {
    // The status may carry its own phrase, e.g. "403 Go Away"; a missing type writes no type file
    // at all.
    testing::write_text_file(*folder_ / (name + ".status"), status);
    if (type) {
      testing::write_text_file(*folder_ / (name + ".type"), *type);
    }
    testing::write_text_file(*folder_ / (name + ".body"), body);
    use(name);
  }
  void use(const std::string& name) { options_.base_url = base(name); }
  // The test server's certificate authority and the scenario last served.
  const RefreshOptions& options() const { return options_; }
  static std::string base(const std::string& name) {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // The full URL the refresh logs as requested, i.e. the base with the fixed CelesTrak query
  // appended.
  static std::string url(const std::string& name) {
    return base(name) + "/NORAD/elements/gp.php?GROUP=active&FORMAT=json";
  }

  // A cache from an earlier refresh, to show that failures leave it alone.
  std::string seed_old_cache() {
    // Two element sets saved through the real cache writer into this test's home; the returned
    // file text is what failures must leave untouched.
    const TleCache old{testing::utc(2025, 1, 1), testing::realistic_element_sets(2, 9, {})};
    EXPECT_TRUE(save_tle_cache(old));
    return testing::read_text_file(cache_file());
  }

  // Runs a refresh that must fail with `error`, leaving the old cache.
  void expect_failure(const std::string& name, const RefreshOptions& options,
                      const ::testing::Matcher<std::string>& error) {
    // A failure must produce exactly two activity lines, the second repeating the returned error
    // text verbatim.
    const std::string old = seed_old_cache();
    auto result = refresh_elements(options);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), error);
    EXPECT_THAT(sink_->take(), ElementsAre("refresh requested: GET " + url(name),
                                           "refresh failed: " + result.error()));
    EXPECT_EQ(testing::read_text_file(cache_file()), old);
  }

  // Raw pointers because the static suite hooks create and free them; new in SetUpTestSuite,
  // delete in TearDownTestSuite.
  static inline testing::ChildProcess* server_ = nullptr;
  static inline std::filesystem::path* folder_ = nullptr;
  static inline int port_ = 0;
  static inline std::shared_ptr<testing::CaptureSink> sink_;
  // Resolves under the temporary home's cache folder, the same place save_tle_cache and
  // tle_cache_info use in these tests.
  std::filesystem::path cache_file() const { return home_.cache() / "tle_cache.json"; }

  // Constructed per test, so each test reads and writes its own cache file.
  testing::TempHome home_;
  RefreshOptions options_;
};

// The second set has numbers as strings and no name, so parsing must accept both forms and leave
// object_name empty.
TEST_F(Refresh, FetchesParsesAndSavesTheCache) {
  serve("ok", "200", "application/json",
        "[" + std::string(iss) + "," + std::string(ao7_strings) + "]\n");
  // fetched_at must lie between these two readings, so it is the moment of the refresh, not the
  // elements' epoch.
  const UtcTime before = utc_now();
  auto cache = refresh_elements(options());
  const UtcTime after = utc_now();
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_EQ(cache->elements.size(), 2u);
  EXPECT_EQ(cache->elements[0].object_name, "ISS (ZARYA)");
  EXPECT_FALSE(cache->elements[1].object_name);
  EXPECT_EQ(cache->elements[1].norad_cat_id, 7530u);
  EXPECT_EQ(cache->elements[1].mean_motion_dot, -0.00000041);
  EXPECT_GE(cache->fetched_at, before);
  EXPECT_LE(cache->fetched_at, after);

  // The saved file must be byte for byte the serialization of the returned cache.
  EXPECT_EQ(testing::read_text_file(cache_file()), tle_cache_to_file(*cache));
  auto info = tle_cache_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->count, 2u);
  EXPECT_EQ(info->fetched_at, cache->fetched_at);

  const auto lines = sink_->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "refresh requested: GET " + url("ok"));
  EXPECT_EQ(lines[1],
            "refresh succeeded: 2 elements, fetched_at=" + format_utc_display(cache->fetched_at));
  // Pins the display format: date, time and UTC with 0, 3, 6 or 9 fractional digits.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(refresh succeeded: 2 elements, fetched_at=\d{4}-\d\d-\d\d )"
                           R"(\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? UTC)")))
      << lines[1];
}

TEST_F(Refresh, WithoutDebugLoggingNothingIsWritten) {
  serve("quiet", "200", "application/json", "[" + std::string(iss) + "]");
  // Overrides SetUp, which turned debug logging on.
  set_debug_logging(false);
  auto cache = refresh_elements(options());
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->elements.size(), 1u);
  EXPECT_TRUE(sink_->take().empty());
}

TEST_F(Refresh, AnEmptyAnswerIsRefusedAndTheCacheKept) {
  // Whitespace around an empty array still counts as no element sets, and the old cache must
  // survive.
  serve("empty", "200", "application/json", " [ ]\n");
  expect_failure("empty", options(),
                 "CelesTrak answered with no element sets -- the cached elements were kept");
}

// The standard phrase for the code replaces the server's, and the body is stripped of surrounding
// spaces, tabs, CR and LF; an empty body leaves nothing after ": ".
TEST_F(Refresh, AnErrorStatusGivesTheStandardPhraseAndTheTrimmedBody) {
  // The server's own phrase is not the standard one.
  serve("forbidden", "403 Go Away", "text/plain", "  \n\t Forbidden \r\n  ");
  expect_failure("forbidden", options(), "CelesTrak request failed (403 Forbidden): Forbidden");
  serve("gone", "503", std::nullopt, "");
  expect_failure("gone", options(), "CelesTrak request failed (503 Service Unavailable): ");
}

TEST_F(Refresh, ABodyThatIsNotJsonIsRefused) {
  serve("html", "200", "text/html", "<html>maintenance</html>");
  expect_failure("html", options(), StartsWith("parsing CelesTrak response failed: "));
}

TEST_F(Refresh, ASetWithoutEpochFailsTheWholeRefresh) {
  std::string without_epoch(iss);
  // 37 characters are exactly the EPOCH key, its quoted 26-character value, the colon and the
  // trailing comma; the assertion confirms no EPOCH remains.
  without_epoch.erase(without_epoch.find("\"EPOCH\""), 37);
  ASSERT_EQ(without_epoch.find("\"EPOCH\""), std::string::npos) << without_epoch;
  // The first set is complete, so one bad set must still fail the whole refresh; the "1:" in the
  // expected message matches the second set's zero-based index.
  serve("noepoch", "200", "application/json", "[" + std::string(iss) + ",\n" + without_epoch + "]");
  expect_failure("noepoch", options(),
                 ::testing::MatchesRegex("parsing CelesTrak response failed: 1: missing field "
                                         "`EPOCH` at line [0-9]+ column [0-9]+"));
}

TEST_F(Refresh, AServiceThatNeverAnswersTimesOut) {
  // No files are written for "silent"; the shortened request timeout keeps the test quick.
  use("silent");
  RefreshOptions quick = options();
  quick.request_timeout = std::chrono::milliseconds(1500);
  expect_failure("silent", quick,
                 ::testing::AllOf(StartsWith("fetching TLEs from CelesTrak failed: "),
                                  HasSubstr("timed out")));
}

// Port 0 lets the kernel pick a free port; getsockname reads it back into addr.
TEST_F(Refresh, AServerThatNeverCompletesTheHandshakeTimesOut) {
  // A listening socket that nobody accepts: the TCP connection is made by
  // the kernel, the TLS handshake never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  options_.base_url = base_url;

  RefreshOptions quick = options();
  // Only the connect timeout is shortened, so it must also cover the stalled TLS handshake; the
  // regex accepts "timed out" or "timeout".
  quick.connect_timeout = std::chrono::milliseconds(700);
  auto result = refresh_elements(quick);
  ::close(listener);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("fetching TLEs from CelesTrak failed: "));
  EXPECT_THAT(result.error(), ::testing::ContainsRegex("time(d )?out"));
}

// The HTTP client's own timeout message is returned without the "fetching TLEs" prefix and reports
// how many body bytes arrived.
TEST_F(Refresh, ABodyThatStopsHalfWayIsTheClientsOwnMessage) {
  use("stall");
  RefreshOptions quick = options();
  quick.request_timeout = std::chrono::milliseconds(1500);
  expect_failure("stall", quick,
                 ::testing::AllOf(::testing::Not(StartsWith("fetching TLEs")),
                                  HasSubstr("timed out"), HasSubstr("50 out of 100 bytes")));
}

TEST_F(Refresh, UntrustedCertificatesAndUnreachableServersFailToFetch) {
  serve("trusted", "200", "application/json", "[]");
  // Without the test CA the server's certificate cannot be verified, so the fetch itself fails.
  options_.ca_file.clear();
  expect_failure("trusted", options(), StartsWith("fetching TLEs from CelesTrak failed: "));

  // A port where nothing listens.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  options_.base_url = closed;
  auto refused = refresh_elements(options());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("fetching TLEs from CelesTrak failed: "));
}

// The failed save returns the system's error text alone, with no prefix, and it is logged as the
// failure.
TEST_F(Refresh, AFailedSaveIsTheSystemsMessage) {
  serve("unsaved", "200", "application/json", "[" + std::string(iss) + "]");
  // The cache home is a file, so its folder cannot be made.
  const auto blocker = home_.root() / "blocker";
  testing::write_text_file(blocker, "x");
  ::setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
  auto result = refresh_elements(options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory");
  EXPECT_THAT(sink_->take(), ElementsAre("refresh requested: GET " + url("unsaved"),
                                         "refresh failed: Not a directory"));
}

// The name is replaced with bytes in the declared single-byte charset; the expected name is their
// UTF-8 form.
TEST_F(Refresh, TheBodyIsDecodedByItsCharset) {
  std::string latin1(iss);
  latin1.replace(latin1.find("ISS (ZARYA)"), 11, "CAF\xC9 \x80");
  serve("latin1", "200", "application/json; charset=ISO-8859-1", "[" + latin1 + "]");
  auto cache = refresh_elements(options());
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->elements[0].object_name, "CAF\xC3\x89 \xE2\x82\xAC");

  // Undecodable bytes become replacement characters, not a failure.
  std::string broken(iss);
  // No charset is declared, so the bytes are read as UTF-8 and each invalid piece becomes U+FFFD.
  broken.replace(broken.find("ISS (ZARYA)"), 11, "ISS \xFF\xC3");
  serve("broken", "200", "application/json", "[" + broken + "]");
  cache = refresh_elements(options());
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->elements[0].object_name, "ISS \xEF\xBF\xBD\xEF\xBF\xBD");

  // A byte-order mark overrides the content type.
  std::string utf16 = "\xFF\xFE";
  // Iterates the std::string, not a literal, so no terminator is added; each ASCII byte followed
  // by a zero makes UTF-16LE behind the FF FE mark.
  for (char c : "[" + std::string(iss) + "]") {
    utf16 += c;
    utf16 += '\0';
  }
  serve("utf16", "200", "application/json; charset=iso-8859-1", utf16);
  cache = refresh_elements(options());
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->elements[0].object_name, "ISS (ZARYA)");
}

// The path and query are appended directly to the base, so a base ending in a slash gets no second
// one.
TEST(RefreshUrl, BaseUrlIsASettingAndTheQueryIsFixed) {
  EXPECT_EQ(celestrak_url(RefreshOptions{}.base_url),
            "https://celestrak.org/NORAD/elements/gp.php?GROUP=active&FORMAT=json");
  EXPECT_EQ(celestrak_url("https://mirror.example:8443/gp/"),
            "https://mirror.example:8443/gp/NORAD/elements/gp.php?GROUP=active&FORMAT=json");
}

TEST(RefreshStatus, StandardReasonPhrases) {
  EXPECT_EQ(platform::status_text(403), "403 Forbidden");
  EXPECT_EQ(platform::status_text(404), "404 Not Found");
  EXPECT_EQ(platform::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(platform::status_text(500), "500 Internal Server Error");
  // A code with no standard phrase gives the number alone.
  EXPECT_EQ(platform::status_text(599), "599");
}

// Covers quoted and mixed-case charset names, extra parameters, unknown charsets read as UTF-8,
// byte-order marks overriding the header and being dropped, odd trailing UTF-16 bytes and maximal
// invalid UTF-8 subparts.
TEST(BodyDecoding, CharsetRules) {
  struct Case {
    std::string_view bytes;
    std::string_view content_type;
    std::string_view text;
  };
  using namespace std::string_view_literals;
  // Literals with "sv": some hold zero bytes.
  const Case cases[] = {
      {"caf\xC3\xA9"sv, "", "caf\xC3\xA9"},
      {"caf\xC3\xA9"sv, "application/json", "caf\xC3\xA9"},
      {"caf\xE9"sv, "application/json; charset=\"Latin1\"", "caf\xC3\xA9"},
      {"caf\xE9"sv, "text/plain;Charset=ISO-8859-1;format=flowed", "caf\xC3\xA9"},
      {"\x80\x81\x9F"sv, "text/plain; charset=windows-1252", "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {"\x80"sv, "text/plain; charset=us-ascii", "\xE2\x82\xAC"},
      {"\xA4"sv, "text/plain; charset=iso-8859-15", "\xE2\x82\xAC"},
      {"\xC1"sv, "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"\xE0"sv, "text/plain; charset=windows-1251", "\xD0\xB0"},
      {"\xC3\xA9"sv, "text/plain; charset=no-such-charset", "\xC3\xA9"},
      {"\xEF\xBB\xBF{}"sv, "text/plain; charset=koi8-r", "{}"},
      {"\xFE\xFF\x00{\xD8\x3D\xDE\x00"sv, "", "{\xF0\x9F\x98\x80"},
      {"{\x00\x3D\xD8"sv, "text/plain; charset=utf-16le", "{\xEF\xBF\xBD"},
      {"\x00{\x00"sv, "text/plain; charset=utf-16be", "{\xEF\xBF\xBD"},
      // Maximal invalid subparts each become one replacement character.
      {"a\xFF"
       "b"sv,
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82"sv, "", "\xEF\xBF\xBD"},
      {"\xE2\x82"
       "A"sv,
       "",
       "\xEF\xBF\xBD"
       "A"},
      {"\xED\xA0\x80"sv, "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"sv, "", "\xEF\xBF\xBD"},
      {"\xC0\xAF"sv, "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok\xE9"sv, "text/plain; charset=utf-8", "ok\xEF\xBF\xBD"},
      {"\x82\xA0"
       "a"sv,
       "text/plain; charset=shift_jis",
       "\xE3\x81\x82"
       "a"},
      {"\x82 a\x82"sv, "text/plain; charset=shift_jis", "\xEF\xBF\xBD a\xEF\xBF\xBD"},
  };
  // PrintToString shows the raw bytes of a failing case, since they are not printable as text.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text)
        << ::testing::PrintToString(c.bytes) << " as " << c.content_type;
  }
}

}  // namespace
}  // namespace tarnwick
