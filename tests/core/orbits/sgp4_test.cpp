/*
 * Checks the SGP4 propagator against the python-sgp4 reference and pins its own time handling,
 * orbit bounds, decay errors and refusals. run_reference writes the local cases to a temporary
 * file, runs a Python script on them together with the published verification sets, and parses its
 * SET, INIT and P lines into RefSets. reference() runs this once, and both reference tests read
 * the result: one compares states and errors at each sampled instant, the other checks that every
 * model branch was exercised. The remaining tests build on an ISS-like element set and need no
 * reference.
 */
#include "orbits/sgp4.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "common/time_text.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono;

// The day's midnight plus an offset, e.g. a day and 6 h give 06:00 UTC on it.
UtcTime at(sys_days day, nanoseconds since_midnight) {
  return UtcTime{day} + since_midnight;
}

// The same epoch as the ISS element set used by the refresh tests.
const UtcTime test_epoch = at(2024y / 6 / 1, 6h + 13min + 37s + 632864us);

// Field order matches the line run_reference writes, not the order of Elements; angles are in
// degrees and mean motion in rev/day.
struct Case {
  const char* name;
  double bstar, ecc, argp_deg, incl_deg, ma_deg, n_rev_day, raan_deg;
};

// Our own element sets, one per branch of the model; the published verification sets follow.
const Case cases[] = {
    {"iss-like", 3.4e-4, 0.0006703, 130.536, 51.6416, 325.0288, 15.50103472, 247.4627},
    {"high-drag-perigee-180km", 3.5e-3, 0.0012, 60.0, 96.5, 10.0, 16.25, 12.0},
    {"perigee-below-98km", 1e-4, 0.05, 45.0, 82.0, 180.0, 15.5, 100.0},
    {"decaying", 2e-2, 0.0005, 90.0, 51.6, 0.0, 16.3, 300.0},
    {"retrograde-180deg", 1e-4, 0.001, 10.0, 180.0, 20.0, 14.2, 0.0},
    {"molniya-e0.60", 1e-4, 0.60, 270.0, 63.4, 30.0, 2.00565, 80.0},
    {"molniya-e0.705", 1e-4, 0.705, 280.0, 63.0, 200.0, 2.0062, 330.0},
    {"molniya-e0.74", 2e-4, 0.74, 265.0, 64.1, 10.0, 2.0055, 150.0},
    {"gps-like", 0.0, 0.005, 40.0, 55.0, 120.0, 2.00561, 210.0},
    {"geo-equatorial", 0.0, 0.0002, 100.0, 0.02, 250.0, 1.00273, 80.0},
    {"geo-inclined-8deg", 0.0, 0.0004, 200.0, 8.0, 150.0, 1.0027, 60.0},
    {"geo-inclined-15deg", 0.0, 0.0003, 300.0, 15.0, 40.0, 1.0026, 290.0},
    {"highly-eccentric-e0.9", 1e-4, 0.9, 200.0, 30.0, 0.0, 0.5, 20.0},
    {"near-parabolic-e0.99", 1e-4, 0.99, 0.0, 20.0, 270.0, 0.1, 40.0},
    {"refused-ecc-above-1", 1e-4, 1.05, 0.0, 20.0, 0.0, 1.0, 40.0},
    {"refused-underground-at-epoch", 1e-4, 0.5, 0.0, 50.0, 0.0, 15.0, 40.0},
    {"refused-negative-mean-motion", 1e-4, 0.1, 0.0, 50.0, 0.0, -15.0, 40.0},
};

// t is minutes since epoch; code 0 means the reference gave a state, and rv then holds position in
// km followed by velocity in km/s.
struct RefPoint {
  double t = 0;
  int code = 0;
  std::array<double, 6> rv{};
};

// method is "n" or "d"; irez and isimp are the reference's resonance and simplified-drag flags,
// parsed from key=value tokens.
struct RefSet {
  std::string name;
  Elements e;
  std::string method;
  int irez = 0;
  int isimp = 0;
  std::string init;  // "ok", "error N" or "exception Type"
  std::vector<RefPoint> points;
};

// Our message for each error code of the reference implementation.
const std::map<int, std::string> phrase_of_code = {
    {1, "mean eccentricity out of range"},
    {2, "mean motion fell"},
    {3, "perturbed eccentricity out of range"},
    {4, "semi-latus rectum fell below zero"},
    {6, "satellite has decayed"},
};

// mkstemp creates the file to reserve a unique name; it is closed and rewritten through ofstream.
std::vector<RefSet> run_reference() {
  char path[] = "/tmp/sgp4_cases_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file";
    return {};
  }
  close(fd);
  {
    std::ofstream out(path);
    const auto epoch_ns = test_epoch.time_since_epoch().count();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      // Catalogue numbers 90000 + index tell the local sets apart; the two zeros are the mean
      // motion derivatives, and {:.17g} round-trips each double exactly.
      out << fmt::format("{} {} {} {:.17g} 0 0 {:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g}\n",
                         c.name, 90000 + i, epoch_ns, c.bstar, c.ecc, c.argp_deg, c.incl_deg,
                         c.ma_deg, c.n_rev_day, c.raan_deg);
    }
  }
  const std::string command = std::string("/usr/bin/python3 ") + TARNWICK_TEST_DIR +
                              "/core/orbits/sgp4_reference.py " + path + " --verification";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe) {
    char buffer[65536];
    std::size_t n;
    // Reads all output before pclose; a nonzero exit status fails the test.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, n);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  unlink(path);

  std::vector<RefSet> sets;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "SET") {
      RefSet s;
      std::int64_t epoch_ns = 0;
      std::string method, irez, isimp;
      // SET lines give the elements in this order, then the method, irez and isimp tokens.
      f >> s.name >> s.e.norad_cat_id >> epoch_ns >> s.e.bstar >> s.e.mean_motion_dot >>
          s.e.mean_motion_ddot >> s.e.eccentricity >> s.e.arg_of_pericenter >> s.e.inclination >>
          s.e.mean_anomaly >> s.e.mean_motion >> s.e.ra_of_asc_node >> method >> irez >> isimp;
      s.e.epoch = UtcTime{nanoseconds{epoch_ns}};
      s.method = method.substr(method.find('=') + 1);
      // "irez=1" becomes 1; without '=' find returns npos, npos + 1 wraps to 0, and the whole
      // token is parsed.
      s.irez = std::stoi(irez.substr(irez.find('=') + 1));
      s.isimp = std::stoi(isimp.substr(isimp.find('=') + 1));
      sets.push_back(std::move(s));
    } else if (tag == "INIT" && !sets.empty()) {
      // Takes the rest of the line after leading whitespace, e.g. "error 1", into the latest set.
      std::getline(f >> std::ws, sets.back().init);
    } else if (tag == "P" && !sets.empty()) {
      RefPoint p;
      f >> p.t >> p.code;
      for (double& x : p.rv) {
        f >> x;
      }
      sets.back().points.push_back(p);
    }
  }
  return sets;
}

// One run of the reference serves every test; a failure to run it fails each of them.
const std::vector<RefSet>& reference() {
  // A function-local static runs the script once, on first use, even if only one test is selected.
  static const std::vector<RefSet> sets = run_reference();
  return sets;
}

// Positions within a metre and velocities within a millimetre per second of python-sgp4 at
// every sampled instant, and the same refusals and errors.
TEST(Sgp4Reference, AgreesWithPythonSgp4) {
  // Expects at least 30 published verification sets beyond the local cases.
  ASSERT_GE(reference().size(), std::size(cases) + 30);
  for (const RefSet& s : reference()) {
    SCOPED_TRACE(s.name);
    auto sgp4 = Sgp4::create(s.e);
    if (s.init != "ok") {
      ASSERT_FALSE(sgp4) << "the reference refuses it: " << s.init;
      EXPECT_TRUE(
          sgp4.error().starts_with("cannot propagate NORAD " + std::to_string(s.e.norad_cat_id)))
          << sgp4.error();
      if (s.init.starts_with("error ")) {
        const int code = std::stoi(s.init.substr(6));
        EXPECT_NE(sgp4.error().find(phrase_of_code.at(code)), std::string::npos) << sgp4.error();
      }
      continue;
    }
    ASSERT_TRUE(sgp4) << sgp4.error();
    // Our near-Earth or deep-space choice must match the reference method "d".
    EXPECT_EQ(sgp4->is_deep_space(), s.method == "d");
    ASSERT_FALSE(s.points.empty());

    double worst_r_km = 0;
    double worst_v_km_s = 0;
    int mismatches = 0;
    for (const RefPoint& p : s.points) {
      auto st = sgp4->propagate_minutes(p.t);
      // Negative reference codes only require that we fail too; positive codes also require the
      // mapped phrase in our reason.
      if (p.code != 0) {
        const bool same =
            !st && (p.code < 0 ||
                    st.error().reason().find(phrase_of_code.at(p.code)) != std::string::npos);
        // Every mismatch is counted, but only the first five per set are reported.
        if (!same && ++mismatches <= 5) {
          ADD_FAILURE() << "t=" << p.t << " min: reference error " << p.code << ", ours "
                        << (st ? std::string("a state") : st.error().reason());
        }
        continue;
      }
      if (!st) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "t=" << p.t << " min: reference gives a state, ours "
                        << st.error().reason();
        }
        continue;
      }
      double dr = 0;
      double dv = 0;
      for (int i = 0; i < 3; ++i) {
        dr += std::pow(st->position_km[i] - p.rv[i], 2);
        dv += std::pow(st->velocity_km_s[i] - p.rv[3 + i], 2);
      }
      // Far from any real orbit (runaway drag terms put some sets beyond 1e9 km) double
      // precision itself cannot hold a metre; there the allowance grows with the distance.
      double radius_km = 0;
      for (int i = 0; i < 3; ++i) {
        radius_km += p.rv[i] * p.rv[i];
      }
      dr = std::sqrt(dr);
      // 1 m plus 1e-13 of the radius: at 1e9 km the allowance becomes 1 m + 0.1 m.
      const double allowed_km = 1e-3 + 1e-13 * std::sqrt(radius_km);
      dv = std::sqrt(dv);
      worst_r_km = std::max(worst_r_km, dr);
      worst_v_km_s = std::max(worst_v_km_s, dv);
      // Written as !(x <= limit) so a NaN difference counts as a mismatch; 1e-6 km/s is 1 mm/s.
      if ((!(dr <= allowed_km) || !(dv <= 1e-6)) && ++mismatches <= 5) {
        ADD_FAILURE() << "t=" << p.t << " min: position off by " << dr * 1e3 << " m, velocity by "
                      << dv * 1e6 << " mm/s";
      }
    }
    EXPECT_EQ(mismatches, 0) << "worst position " << worst_r_km * 1e3 << " m, velocity "
                             << worst_v_km_s * 1e6 << " mm/s";
  }
}

// The comparison above is only as good as its sets: each branch of the model must be in them.
TEST(Sgp4Reference, SetsCoverEveryBranchOfTheModel) {
  // Refused sets are split by whether INIT reported an error code; accepted ones by method, isimp
  // and irez 0, 1 or 2.
  std::map<std::string, int> seen;
  for (const RefSet& s : reference()) {
    if (s.init != "ok") {
      ++seen[s.init.starts_with("error") ? "refused with an error code" : "refused outright"];
      continue;
    }
    if (s.method == "n") {
      ++seen[s.isimp ? "near-Earth, low perigee" : "near-Earth"];
    } else {
      ++seen[s.irez == 0 ? "deep space" : s.irez == 1 ? "24-hour resonance" : "12-hour resonance"];
    }
    for (const RefPoint& p : s.points) {
      if (p.code != 0) {
        ++seen[fmt::format("error {} after epoch", p.code)];
      }
    }
  }
  // Post-epoch errors 1, 4 and 6 must each appear at least once; codes 2 and 3 are not required.
  for (const char* branch :
       {"near-Earth", "near-Earth, low perigee", "deep space", "24-hour resonance",
        "12-hour resonance", "refused with an error code", "refused outright",
        "error 1 after epoch", "error 4 after epoch", "error 6 after epoch"}) {
    EXPECT_GT(seen[branch], 0) << branch;
  }
}

// The elements of the "iss-like" case under catalogue number 25544.
Elements iss_like() {
  Elements e;
  e.norad_cat_id = 25544;
  e.epoch = test_epoch;
  e.bstar = 3.4e-4;
  e.eccentricity = 0.0006703;
  e.arg_of_pericenter = 130.536;
  e.inclination = 51.6416;
  e.mean_anomaly = 325.0288;
  e.mean_motion = 15.50103472;
  e.ra_of_asc_node = 247.4627;
  return e;
}

TEST(Sgp4, EpochCountsDaysFrom1949December31) {
  using sgp4_model::epoch_days_since_1950;
  // The count is the difference of the two Julian dates, zero at midnight on the day the test name
  // gives, and -0.25 six hours earlier.
  EXPECT_EQ(epoch_days_since_1950(at(2000y / 1 / 1, 12h)), 2451545.0 - 2433281.5);
  EXPECT_EQ(epoch_days_since_1950(at(1949y / 12 / 31, 0h)), 0.0);
  EXPECT_EQ(epoch_days_since_1950(at(1949y / 12 / 30, 18h)), -0.25);
  EXPECT_DOUBLE_EQ(epoch_days_since_1950(at(2024y / 6 / 1, 6h + 13min + 37s + 632864us)),
                   27181.0 + (6 * 3600 + 13 * 60 + 37.632864) / 86400.0);
}

TEST(Sgp4, UtcTimesBecomeWholeMillisecondsTruncatedTowardZero) {
  auto sgp4 = Sgp4::create(iss_like());
  ASSERT_TRUE(sgp4) << sgp4.error();
  EXPECT_EQ(sgp4->epoch(), test_epoch);
  // 1.500999999 s truncates to 1500 ms, i.e. 0.025 min, and the negative offset truncates toward
  // zero to -1500 ms, not -1501; both paths must then give identical states.
  for (const auto& [offset, minutes] : {std::pair{nanoseconds{1'500'999'999}, 1500 / 60000.0},
                                        std::pair{nanoseconds{-1'500'999'999}, -1500 / 60000.0},
                                        std::pair{nanoseconds{3'600'000'000'000}, 60.0}}) {
    auto a = sgp4->propagate(test_epoch + offset);
    auto b = sgp4->propagate_minutes(minutes);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->position_km, b->position_km) << offset.count();
    EXPECT_EQ(a->velocity_km_s, b->velocity_km_s) << offset.count();
  }
}

TEST(Sgp4, OrbitStaysBetweenPerigeeAndApogee) {
  auto sgp4 = Sgp4::create(iss_like());
  ASSERT_TRUE(sgp4) << sgp4.error();
  EXPECT_FALSE(sgp4->is_deep_space());
  // Mean motion in rad/min is rev/day × 2π / 1440.
  EXPECT_NEAR(sgp4->mean_motion_rad_min(), 15.50103472 * 2 * M_PI / 1440, 1e-5);
  // Short-period terms move the osculating radius by a few kilometres about the mean orbit.
  double low = 1e9;
  double high = 0;
  // 400 samples over 200 minutes span about two ISS orbits, so both extremes are reached.
  for (double t = 0; t < 200; t += 0.5) {
    auto st = sgp4->propagate_minutes(t);
    ASSERT_TRUE(st) << st.error().reason();
    const auto& r = st->position_km;
    const double radius = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    low = std::min(low, radius);
    high = std::max(high, radius);
  }
  EXPECT_NEAR(low, sgp4->perigee_radius_km(), 15.0);
  EXPECT_NEAR(high, sgp4->apogee_radius_km(), 15.0);
  EXPECT_LT(sgp4->perigee_radius_km(), sgp4->apogee_radius_km());
}

// A satellite brought down by drag fails once the model runs out, with the value that broke it;
// the message leaves naming the satellite and the instant to the caller.
TEST(Sgp4, DecayedOrbitsFailLateButNotEarly) {
  // Heavy drag and high mean motion drive the mean eccentricity below zero within 30 days.
  Elements dragged = iss_like();
  dragged.mean_motion = 16.3;
  dragged.bstar = 0.02;
  Elements underground_perigee = iss_like();  // at apogee at epoch, perigee 60 km deep
  underground_perigee.eccentricity = 0.07;
  underground_perigee.mean_motion = 15.5;
  // Mean anomaly 180 starts at apogee, so after half an orbit, 1440 / 15.5 / 2 ≈ 46.45 min, the
  // satellite reaches its perigee below 6378.137 km.
  underground_perigee.mean_anomaly = 180.0;
  using Condition = PropagationError::Condition;
  struct Decay {
    Elements e;
    double late_min;
    const char* message_start;
    Condition condition;
    double value_low, value_high;  // the value that tripped the condition lies between
  };
  for (const auto& d :
       {Decay{dragged, 30 * 1440.0, "mean eccentricity out of range: -0.2",
              Condition::mean_eccentricity, -0.3, -0.2},
        Decay{underground_perigee, 1440.0 / 15.5 / 2, "satellite has decayed: orbit radius 63",
              Condition::decayed, 6300.0, 6378.137}}) {
    auto sgp4 = Sgp4::create(d.e);
    ASSERT_TRUE(sgp4) << sgp4.error();
    EXPECT_TRUE(sgp4->propagate_minutes(1.0));
    // Truncates to whole milliseconds, as propagate does, so the instant in the error equals t.
    const UtcTime t = test_epoch + milliseconds{std::int64_t(d.late_min * 60000)};
    auto late = sgp4->propagate(t);
    ASSERT_FALSE(late) << d.message_start;
    EXPECT_TRUE(late.error().reason().starts_with(d.message_start)) << late.error().reason();
    EXPECT_EQ(late.error().condition, d.condition);
    EXPECT_GT(late.error().value, d.value_low);
    EXPECT_LT(late.error().value, d.value_high);
    EXPECT_EQ(late.error().instant, t);
    EXPECT_EQ(late.error().describe(),
              "propagation failed at " + format_utc_display(t) + ": " + late.error().reason());
    // Asked in minutes, the error has no instant and says the reason alone.
    auto in_minutes = sgp4->propagate_minutes(std::trunc(d.late_min * 60000) / 60000);
    ASSERT_FALSE(in_minutes);
    EXPECT_EQ(in_minutes.error().instant, std::nullopt);
    EXPECT_EQ(in_minutes.error().describe(), late.error().reason());
  }
}

// Each refusal names the satellite and the bad value with its allowed range; non-finite fields are
// named by their JSON key.
TEST(Sgp4, RefusesElementsWithoutMeaningWithTheirValue) {
  struct Refusal {
    void (*spoil)(Elements&);
    const char* message;
  };
  const Refusal refusals[] = {
      {[](Elements& e) { e.eccentricity = 1.0; },
       "cannot propagate NORAD 25544: mean eccentricity out of range: 1 (must be from -0.001 "
       "up to below 1)"},
      {[](Elements& e) { e.mean_motion = 0.0; },
       "cannot propagate NORAD 25544: mean motion out of range: 0 rev/day (must be above zero)"},
      {[](Elements& e) { e.inclination = std::nan(""); },
       "cannot propagate NORAD 25544: INCLINATION is not a finite number"},
      {[](Elements& e) { e.bstar = INFINITY; },
       "cannot propagate NORAD 25544: BSTAR is not a finite number"},
  };
  for (const auto& r : refusals) {
    Elements e = iss_like();
    r.spoil(e);
    auto sgp4 = Sgp4::create(e);
    ASSERT_FALSE(sgp4) << r.message;
    EXPECT_EQ(sgp4.error(), r.message);
  }
  auto sgp4 = Sgp4::create(iss_like());
  ASSERT_TRUE(sgp4);
  auto st = sgp4->propagate_minutes(std::nan(""));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().reason(), "time since epoch is not a finite number");
  // UtcTime::min lies too far from the epoch to convert to minutes, so propagation refuses it.
  st = sgp4->propagate(UtcTime::min());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().reason(), "time is too far from the epoch of the elements");
}

}  // namespace
}  // namespace tarnwick
