/*
 * Tests predict_passes and look_angles for fixed ground stations. One test feeds the element sets
 * to a Python reference script through ChildProcess and checks each predicted pass and look angle
 * against the script's answers. The other tests check pass order and shape, crossing refinement,
 * window edges, the elevation filter, duplicate and unusable sets, and the window length limit.
 * They also check that skipping samples below the horizon, the thread count and running shares on
 * a thread pool all give exactly the same passes. The helpers above the tests build sets and
 * compare passes field by field with exact equality.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/time_text.hpp"
#include "orbit_test_support.hpp"
#include "orbits/predict.hpp"
#include "support/orbit_fixtures.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::utc;

const UtcTime epoch = testing::iss_epoch;

// Builds a set with a fixed revolution number and element set number. Fields not listed keep their
// defaults, and the epoch defaults to the shared fixture epoch.
Elements make(std::uint64_t norad, const char* name, double incl, double raan, double ecc,
              double argp, double ma, double n, double bstar, UtcTime at = epoch) {
  Elements e;
  e.object_name = name;
  e.norad_cat_id = norad;
  e.epoch = at;
  e.inclination = incl;
  e.ra_of_asc_node = raan;
  e.eccentricity = ecc;
  e.arg_of_pericenter = argp;
  e.mean_anomaly = ma;
  e.mean_motion = n;
  e.bstar = bstar;
  e.rev_at_epoch = 45553;
  e.element_set_no = 999;
  return e;
}

// Element sets like those of well-known satellites of each orbit family.
std::vector<Elements> real_looking_sets() {
  // Eight sets whose epochs lie 0 to 30 hours before the fixture epoch, so the propagation span
  // differs per set. Tests take [0] as the ISS set.
  return {
      make(25544, "ISS (ZARYA)", 51.6393, 72.0745, 0.0005117, 191.5538, 268.0383, 15.50953788,
           0.00030036),
      make(33591, "NOAA 19", 99.1921, 120.3307, 0.0013356, 250.1172, 109.8523, 14.12953346,
           0.00011205, epoch - 7h),
      make(7530, "AO-7", 101.9821, 150.1133, 0.0012213, 170.0287, 190.1179, 12.53686937, 0.00010421,
           epoch - 30h),
      make(44714, "STARLINK-1008", 53.0542, 30.1781, 0.0001506, 90.2113, 269.9014, 15.06392123,
           0.00020412, epoch - 2h),
      make(27607, "SO-50", 64.5563, 200.0103, 0.0075303, 300.1166, 59.2187, 14.80253018, 0.00007541,
           epoch - 11h),
      make(28474, "GPS BIIR-13", 55.3222, 60.4414, 0.0051267, 40.0021, 320.0811, 2.00563511, 0,
           epoch - 20h),
      make(41866, "GOES 16", 0.0371, 90.0124, 0.0001127, 100.5093, 200.0931, 1.00271202, 0,
           epoch - 5h),
      make(40296, "MOLNIYA 2-10", 63.4124, 200.1187, 0.7211454, 270.0109, 10.0001, 2.00572119,
           0.0001, epoch - 14h),
  };
}

using testing::munich;

// A failure counts as a non-fatal expectation failure and yields an empty list, so the calling
// test goes on and its own checks fail too.
std::vector<Pass> predict(const std::vector<Elements>& sets, UtcTime start, double hours,
                          double min_max_el = -90.0, PassSearchOptions options = {}) {
  auto passes = predict_passes(munich, sets, start, hours, min_max_el, options);
  EXPECT_TRUE(passes) << passes.error();
  return passes ? *passes : std::vector<Pass>{};
}

// Compares every field with exact equality, doubles included, so the answers must match bit for
// bit. ASSERT_EQ on the sizes returns from this helper only.
void expect_same_passes(const std::vector<Pass>& a, const std::vector<Pass>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].satellite_name, b[i].satellite_name) << i;
    EXPECT_EQ(a[i].norad_id, b[i].norad_id) << i;
    EXPECT_EQ(a[i].orbit_number, b[i].orbit_number) << i;
    EXPECT_EQ(a[i].aos_time, b[i].aos_time) << i;
    EXPECT_EQ(a[i].los_time, b[i].los_time) << i;
    EXPECT_EQ(a[i].max_elevation_deg, b[i].max_elevation_deg) << i;
    EXPECT_EQ(a[i].max_elevation_time, b[i].max_elevation_time) << i;
  }
}

// Tick count of the time point. The tests treat it as nanoseconds, and the reference script
// receives and returns these counts.
std::int64_t ns_of(UtcTime t) {
  return t.time_since_epoch().count();
}

// Returning NaN on failure makes any later comparison with the result fail.
double el_at(const Elements& e, UtcTime t) {
  auto a = look_angles(munich, e, t);
  EXPECT_TRUE(a) << a.error();
  return a ? a->el_deg : NAN;
}

TEST(PassSearch, AgreesWithAnIndependentSearch) {
  const auto sets = real_looking_sets();
  const UtcTime start = epoch + 12h;
  const UtcTime end = start + 24h;
  const auto passes = predict(sets, start, 24.0);

  // Builds the line-based input of the reference script: the station, the window in ticks, then
  // each set's elements followed by its six LOOK requests.
  std::ostringstream in;
  in << "STATION " << munich.lat_deg << " " << munich.lon_deg << " " << munich.alt_m << "\n";
  in << "WINDOW " << ns_of(start) << " " << ns_of(end) << "\n";
  std::vector<UtcTime> look_times;
  for (int k = 0; k < 6; ++k) {
    // Look times are 217 minutes apart plus a sub-second offset, so the angle check covers times
    // that are not whole seconds.
    look_times.push_back(start + std::chrono::minutes(217 * k) + 123456789ns);
  }
  for (const auto& e : sets) {
    // Seventeen significant digits make each double read back as the same value in the script; the
    // setting stays in force for all later output on the stream.
    in.precision(17);
    in << "SET " << e.norad_cat_id << " " << ns_of(e.epoch) << " " << e.bstar << " "
       << e.eccentricity << " " << e.arg_of_pericenter << " " << e.inclination << " "
       << e.mean_anomaly << " " << e.mean_motion << " " << e.ra_of_asc_node << "\n";
    for (auto t : look_times) {
      in << "LOOK " << e.norad_cat_id << " " << ns_of(t) << "\n";
    }
  }
  testing::ChildProcess python(
      {"/usr/bin/python3", std::string(TARNWICK_TEST_DIR) + "/core/orbits/passes_reference.py"});
  ASSERT_TRUE(python.started()) << "cannot run /usr/bin/python3";
  python.write_stdin(in.str());
  auto [out, status] = python.finish();
  // The script must exit with 0; its output is shown on failure.
  ASSERT_EQ(status, 0) << "the reference search failed (is python3-sgp4 installed?)\n" << out;

  // One PASS line of the script: AOS and LOS in ticks, the peak on a dense sampling and on the
  // search's sample grid, and the time of the grid peak.
  struct Reference {
    std::uint64_t norad;
    std::int64_t aos, los;  // los -1 when absent
    double dense_max, grid_max;
    std::int64_t grid_max_t;
    bool matched = false;
  };
  std::vector<Reference> reference;
  std::istringstream lines(out);
  std::string kind;
  int looks = 0;
  while (lines >> kind) {
    if (kind == "PASS") {
      Reference r{};
      std::string los;
      lines >> r.norad >> r.aos >> los >> r.dense_max >> r.grid_max >> r.grid_max_t;
      // The script writes "-" for a pass that is still up at the window end.
      r.los = los == "-" ? -1 : std::stoll(los);
      reference.push_back(r);
    } else if (kind == "LOOK") {
      std::uint64_t norad = 0;
      std::int64_t t = 0;
      double az = 0, el = 0, range = 0;
      lines >> norad >> t >> az >> el >> range;
      auto set = std::find_if(sets.begin(), sets.end(),
                              [&](const Elements& e) { return e.norad_cat_id == norad; });
      auto ours = look_angles(munich, *set, UtcTime(std::chrono::nanoseconds(t)));
      ASSERT_TRUE(ours) << ours.error();
      // Angles must agree to 1e-6 degrees and range to 1e-5 km.
      EXPECT_NEAR(ours->az_deg, az, 1e-6) << norad;
      EXPECT_NEAR(ours->el_deg, el, 1e-6) << norad;
      EXPECT_NEAR(ours->range_km, range, 1e-5) << norad;
      ++looks;
    }
  }
  // Eight sets times six look times gives 48 expected LOOK lines, so a missing answer shows here.
  EXPECT_EQ(looks, static_cast<int>(sets.size() * look_times.size()));
  // At least 20 passes keep the comparison from succeeding on a near-empty result.
  ASSERT_GE(passes.size(), 20u);

  for (const auto& p : passes) {
    SCOPED_TRACE(p.satellite_name + " AOS " + format_rfc3339_utc(p.aos_time));
    // A pass matches a reference pass of the same satellite whose AOS is within one second.
    auto match = std::find_if(reference.begin(), reference.end(), [&](const Reference& r) {
      return r.norad == p.norad_id && std::llabs(r.aos - ns_of(p.aos_time)) <= 1'000'000'000;
    });
    ASSERT_NE(match, reference.end());
    match->matched = true;
    if (p.los_time) {
      ASSERT_NE(match->los, -1);
      EXPECT_LE(std::llabs(match->los - ns_of(*p.los_time)), 1'000'000'000);
    } else {
      EXPECT_EQ(match->los, -1);
    }
    // The peak must equal the grid peak to within 1e-6 degrees at exactly the same time, and must
    // not exceed the dense peak by more than 1e-9.
    EXPECT_NEAR(p.max_elevation_deg, match->grid_max, 1e-6);
    EXPECT_EQ(ns_of(p.max_elevation_time), match->grid_max_t);
    EXPECT_LE(p.max_elevation_deg, match->dense_max + 1e-9);
  }
  // Passes too short to show between two samples 15 s apart may be missed;
  // nothing that rises a degree is.
  for (const auto& r : reference) {
    EXPECT_TRUE(r.matched || r.dense_max < 1.0) << r.norad << " AOS " << r.aos;
  }
}

TEST(PassSearch, PassesHaveTheirShapeAndOrder) {
  const auto sets = real_looking_sets();
  const UtcTime start = epoch + 12h;
  const auto passes = predict(sets, start, 24.0);
  ASSERT_FALSE(passes.empty());
  // Passes of all satellites are merged in order of AOS.
  EXPECT_TRUE(std::is_sorted(passes.begin(), passes.end(),
                             [](const Pass& a, const Pass& b) { return a.aos_time < b.aos_time; }));
  std::map<std::uint64_t, UtcTime> last_los;
  for (const auto& p : passes) {
    SCOPED_TRACE(p.satellite_name + " AOS " + format_rfc3339_utc(p.aos_time));
    const auto& e = *std::find_if(sets.begin(), sets.end(),
                                  [&](const Elements& s) { return s.norad_cat_id == p.norad_id; });
    EXPECT_EQ(p.satellite_name, *e.object_name);
    // A pass with AOS at the start began before the window, so there is no rise to bracket.
    if (p.aos_time > start) {
      // The refinement answers the first instant found up, within 15 us.
      EXPECT_GE(el_at(e, p.aos_time), 0.0);
      EXPECT_LT(el_at(e, p.aos_time - 20us), 0.0);
    }
    if (p.los_time) {
      // The same bracket at LOS: below the horizon at LOS and up 20 us before it.
      EXPECT_LT(el_at(e, *p.los_time), 0.0);
      EXPECT_GE(el_at(e, *p.los_time - 20us), 0.0);
      EXPECT_LT(p.aos_time, *p.los_time);
      EXPECT_LE(p.max_elevation_time, *p.los_time);
    }
    EXPECT_GE(p.max_elevation_time, p.aos_time);
    // The reported peak is exactly the elevation that look_angles gives at the peak time.
    EXPECT_EQ(el_at(e, p.max_elevation_time), p.max_elevation_deg);
    // A rise never follows a rise: passes of one satellite do not overlap.
    if (auto it = last_los.find(p.norad_id); it != last_los.end()) {
      EXPECT_GT(p.aos_time, it->second);
    }
    // A pass without LOS stores the largest time, so any later pass of that satellite fails the
    // check above.
    last_los[p.norad_id] = p.los_time.value_or(UtcTime::max());

    // The orbit number is the revolution at epoch plus the whole periods from epoch to AOS, with
    // time truncated to milliseconds and a period of 1440 / mean motion minutes. For the ISS set,
    // an AOS 720 minutes after epoch with a period near 92.85 minutes gives 7.75, so the number is
    // 45553 + 7 = 45560.
    std::int64_t since_epoch_ms = (ns_of(p.aos_time) - ns_of(e.epoch)) / 1'000'000;
    const double revs = std::floor(since_epoch_ms / 60000.0 / (1440.0 / e.mean_motion));
    EXPECT_EQ(p.orbit_number, e.rev_at_epoch + static_cast<std::uint64_t>(revs));
  }
}

TEST(PassSearch, ASatelliteUpAtTheStartOrAtTheEnd) {
  const auto iss = real_looking_sets()[0];
  // A day starting 12 h after epoch, and its first pass above 10 degrees, which must end inside
  // the day.
  const auto day = predict({iss}, epoch + 12h, 24.0);
  const auto high =
      std::find_if(day.begin(), day.end(), [](const Pass& p) { return p.max_elevation_deg > 10; });
  ASSERT_NE(high, day.end());
  ASSERT_TRUE(high->los_time);

  // Started in the middle of that pass: the first pass begins at the start.
  const UtcTime mid = high->max_elevation_time + 7s;
  const auto from_mid = predict({iss}, mid, 3.0);
  ASSERT_FALSE(from_mid.empty());
  // Started 7 s after that peak, the pass is reported with its AOS at the start and a peak at
  // least as high as the elevation there.
  EXPECT_EQ(from_mid[0].aos_time, mid);
  EXPECT_GE(from_mid[0].max_elevation_deg, el_at(iss, mid));
  // Another start puts the samples elsewhere; each refinement lands within
  // 15 us of the crossing.
  ASSERT_TRUE(from_mid[0].los_time);
  // Two LOS each within 15 us of the crossing differ by at most 30 us, which is 30000 ticks.
  EXPECT_LE(std::llabs(ns_of(*from_mid[0].los_time) - ns_of(*high->los_time)), 30'000);

  // Ended in the middle: no LOS, and the maximum covers the window only.
  const UtcTime before_max = high->max_elevation_time - 61s;
  // The window starts 1 s before AOS and lasts from AOS to 61 s before the peak plus that second,
  // so it ends 61 s before the peak.
  const double hours =
      std::chrono::duration<double>(before_max - high->aos_time).count() / 3600 + 1.0 / 3600;
  const auto to_mid = predict({iss}, high->aos_time - 1s, hours);
  ASSERT_FALSE(to_mid.empty());
  const Pass& last = to_mid.back();
  EXPECT_FALSE(last.los_time);
  // The pass is cut off while still rising, so its peak is below the full pass's peak.
  EXPECT_LT(last.max_elevation_deg, high->max_elevation_deg);
  // The window end here is computed in whole milliseconds.
  EXPECT_LE(last.max_elevation_time,
            high->aos_time - 1s + std::chrono::milliseconds(static_cast<long>(hours * 3.6e6)));
}

TEST(PassSearch, ZeroAndNegativeWindowsAnswerOnlySatellitesUpAtTheStart) {
  const auto sets = real_looking_sets();
  const UtcTime start = epoch + 12h;
  std::vector<Elements> up;
  std::vector<Elements> down;
  // Splits the sets by elevation at the start while keeping set order; both groups must be
  // non-empty so that both cases are covered.
  for (const auto& e : sets) {
    (el_at(e, start) >= 0 ? up : down).push_back(e);
  }
  ASSERT_FALSE(up.empty());
  ASSERT_FALSE(down.empty());
  // A zero, negative, hugely negative or NaN window acts as zero length. Each satellite up at the
  // start gives one pass at the start, in set order, with no LOS and the start's elevation as its
  // peak.
  for (double hours : {0.0, -5.0, -1e300, std::nan("")}) {
    const auto passes = predict(sets, start, hours);
    ASSERT_EQ(passes.size(), up.size()) << hours;
    for (std::size_t i = 0; i < passes.size(); ++i) {
      EXPECT_EQ(passes[i].norad_id, up[i].norad_cat_id);
      EXPECT_EQ(passes[i].aos_time, start);
      EXPECT_FALSE(passes[i].los_time);
      EXPECT_EQ(passes[i].max_elevation_deg, el_at(up[i], start));
      EXPECT_EQ(passes[i].max_elevation_time, start);
    }
  }
}

TEST(PassSearch, MinimumMaximumElevationKeepsPassesThatReachIt) {
  const auto sets = real_looking_sets();
  const UtcTime start = epoch + 12h;
  const auto all = predict(sets, start, 24.0);
  // A pass between 5 and 80 degrees leaves room above and below its peak for the thresholds.
  const auto high = std::find_if(all.begin(), all.end(), [](const Pass& p) {
    return p.max_elevation_deg > 5 && p.max_elevation_deg < 80;
  });
  ASSERT_NE(high, all.end());
  const double peak = high->max_elevation_deg;
  auto has_it = [&](const std::vector<Pass>& ps) {
    return std::any_of(ps.begin(), ps.end(), [&](const Pass& p) {
      return p.norad_id == high->norad_id && p.aos_time == high->aos_time;
    });
  };
  // Exactly the peak is kept; the next value above it drops the pass.
  EXPECT_TRUE(has_it(predict(sets, start, 24.0, peak)));
  // nextafter gives the smallest double above the peak, so the threshold is inclusive.
  EXPECT_FALSE(has_it(predict(sets, start, 24.0, std::nextafter(peak, 90.0))));
  for (const auto& p : predict(sets, start, 24.0, 30.0)) {
    EXPECT_GE(p.max_elevation_deg, 30.0);
  }
  const auto count_at_least = [&](double min) {
    return std::count_if(all.begin(), all.end(),
                         [&](const Pass& p) { return p.max_elevation_deg >= min; });
  };
  // The filter only removes passes: with a threshold of 30, the count equals the number of
  // unfiltered passes that reach 30.
  EXPECT_EQ(predict(sets, start, 24.0, 30.0).size(), static_cast<std::size_t>(count_at_least(30)));
  // A NaN threshold keeps nothing, since no comparison with NaN holds.
  EXPECT_TRUE(predict(sets, start, 24.0, std::nan("")).empty());
}

TEST(PassSearch, DuplicateNoradNumbersAndUnusableSets) {
  auto iss = real_looking_sets()[0];
  auto twin = iss;
  iss.object_name = "first";
  twin.object_name = "second";
  auto unnamed = iss;
  unnamed.object_name.reset();
  // An eccentricity of 1.5, and a set with a large bstar dated 40 days back that look_angles
  // refuses at the start, yield no passes and no error.
  auto refused = iss;
  refused.eccentricity = 1.5;
  auto decayed = make(99999, "DECAYED", 51.6, 10, 0.001, 0, 0, 16.45, 0.5, epoch - 24 * 40h);

  const UtcTime start = epoch + 12h;
  // The three usable sets share one norad number and each gives the ISS's passes, so there are
  // three passes for each pass of the set alone.
  const auto passes = predict({refused, iss, decayed, twin, unnamed}, start, 24.0);
  const auto alone = predict({iss}, start, 24.0);
  ASSERT_FALSE(alone.empty());
  ASSERT_EQ(passes.size(), 3 * alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    // Equal AOS keep the order of their sets.
    EXPECT_EQ(passes[3 * i].satellite_name, "first");
    EXPECT_EQ(passes[3 * i + 1].satellite_name, "second");
    // A set without a name is reported as NORAD followed by its number.
    EXPECT_EQ(passes[3 * i + 2].satellite_name, "NORAD 25544");
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(passes[3 * i + k].aos_time, alone[i].aos_time);
      EXPECT_EQ(passes[3 * i + k].norad_id, 25544u);
    }
  }
  EXPECT_FALSE(look_angles(munich, decayed, start));
}

TEST(PassSearch, WindowsBeyondTheTimeRangeAreRefused) {
  const auto sets = real_looking_sets();
  // Windows of 2.6e6 hours and more, infinity included, are refused with an error that names the
  // length.
  for (double hours : {1e300, std::numeric_limits<double>::infinity(), 2.6e6, 2.6e12}) {
    auto r = predict_passes(munich, sets, epoch, hours, 0.0);
    ASSERT_FALSE(r) << hours;
    EXPECT_THAT(r.error(), ::testing::HasSubstr("is too long"));
  }
  // Up to the end of the range is fine.
  EXPECT_TRUE(predict_passes(munich, {}, epoch, 2.0e6, 0.0));
}

TEST(PassSearch, SkippingAndThreadsNeverChangeTheAnswer) {
  const UtcTime start = utc(2025, 3, 1, 12);
  struct Run {
    GroundStation station;
    std::size_t sets;
    double hours;
  };
  // A far-north station with 2000 sets, an equatorial one at 2850 m and a southern one at sea
  // level, each run over 12 or 24 hours. The seed equals the set count.
  const Run runs[] = {
      {{"north", 69.65, 18.96, 10.0}, 2000, 12.0},
      {{"equator", -0.2, -78.5, 2850.0}, 500, 24.0},
      {{"south", -33.9, 151.2, 0.0}, 500, 24.0},
  };
  // The reference evaluates every sample. The two other runs skip samples below the horizon, with
  // one thread and with three, and must match the reference exactly.
  PassSearchOptions plain;
  plain.skip_samples_below_horizon = false;
  PassSearchOptions skipping_one_thread;
  skipping_one_thread.threads = 1;
  PassSearchOptions skipping_three_threads;
  skipping_three_threads.threads = 3;
  std::size_t total = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.station.name);
    const auto sets = testing::realistic_element_sets(run.sets, run.sets, start);
    auto reference = predict_passes(run.station, sets, start, run.hours, -90.0, plain);
    auto sequential =
        predict_passes(run.station, sets, start, run.hours, -90.0, skipping_one_thread);
    auto parallel =
        predict_passes(run.station, sets, start, run.hours, -90.0, skipping_three_threads);
    ASSERT_TRUE(reference && sequential && parallel);
    expect_same_passes(*reference, *sequential);
    expect_same_passes(*reference, *parallel);
    total += reference->size();
  }
  // More than 2000 passes in total keep the equality from holding on little data.
  EXPECT_GT(total, 2000u);
}

// On a pool (the server's blocking pool) the search shares its work out on
// that pool instead of starting threads. A pool whose only thread is the
// caller's runs no share before the caller has done them all; the caller
// must not wait for those.
TEST(PassSearch, OnAPoolSharesRunThereWithTheSameAnswer) {
  const UtcTime start = utc(2025, 3, 1, 12);
  const auto sets = testing::realistic_element_sets(300, 300, start);
  PassSearchOptions plain;
  plain.skip_samples_below_horizon = false;
  plain.threads = 1;
  // The reference runs on one thread without skipping; more than 300 passes keep the comparison
  // meaningful.
  auto reference = predict_passes(munich, sets, start, 12.0, -90.0, plain);
  ASSERT_TRUE(reference);
  ASSERT_GT(reference->size(), 300u);

  for (const std::size_t pool_threads : {1u, 3u}) {
    SCOPED_TRACE(pool_threads);
    boost::asio::thread_pool pool(pool_threads);
    std::atomic<int> posted{0};
    std::mutex mutex;
    std::set<std::thread::id> searched_on;
    const std::thread::id caller_thread = std::this_thread::get_id();
    PassSearchOptions options;
    options.threads = 4;
    // Each share the search hands out is queued on the pool, and the thread that runs it is
    // recorded.
    options.post_share = [&](std::function<void()> share) {
      ++posted;
      boost::asio::post(pool, [&, share = std::move(share)] {
        {
          std::lock_guard lock(mutex);
          searched_on.insert(std::this_thread::get_id());
        }
        share();
      });
    };
    std::promise<Result<std::vector<Pass>>> answer;
    // The search itself runs on a pool thread; with one pool thread, its shares queue behind it.
    boost::asio::post(pool, [&] {
      {
        std::lock_guard lock(mutex);
        searched_on.insert(std::this_thread::get_id());
      }
      answer.set_value(predict_passes(munich, sets, start, 12.0, -90.0, options));
    });
    auto future = answer.get_future();
    // The 60 s wait turns a search that waits on shares queued behind itself into a failure
    // instead of a hang.
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << "the search stalled";
    auto found = future.get();
    // The pool is joined before the locals go out of scope, because the queued lambdas hold
    // references to them.
    pool.join();
    ASSERT_TRUE(found);
    expect_same_passes(*reference, *found);
    // Four threads give three posted shares.
    EXPECT_EQ(posted, 3);
    std::lock_guard lock(mutex);
    // No search work ran on the test's own thread, and no more threads were used than the pool
    // has.
    EXPECT_EQ(searched_on.count(caller_thread), 0u);
    EXPECT_LE(searched_on.size(), pool_threads);
  }
}

}  // namespace
}  // namespace tarnwick
