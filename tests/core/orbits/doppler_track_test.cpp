/*
 * Tests satellite look angles, range rate, Doppler-corrected frequencies and sampled antenna
 * tracks for a ground station, using fixture elements and a station from the test support headers.
 * Most tests first find a real pass with predict_passes and pick times around its highest point,
 * where the range shrinks before and grows after. track_samples fills a window of samples timed
 * from a separate reference and keeps azimuth history in a FlipState passed by reference, so
 * consecutive calls with one state continue one flipped track. Failures come back as Result
 * errors, whose text the tests check by prefix.
 */
#include <cmath>
#include <numbers>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/time_text.hpp"
#include "orbit_test_support.hpp"
#include "orbits/julian.hpp"
#include "orbits/predict.hpp"
#include "orbits/sgp4.hpp"
#include "support/orbit_fixtures.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

const UtcTime& epoch = testing::iss_epoch;
const GroundStation& station = testing::munich;
const auto iss = testing::iss_elements;
using testing::station_under;

// A pass of the ISS over the station that climbs high.
Pass high_pass(double min_el) {
  // Predicts passes above min_el over 72 hours from the epoch and returns the first. If none is
  // found it records a test failure and returns an empty Pass, so the caller still runs.
  auto passes = predict_passes(station, std::vector<Elements>{iss()}, epoch, 72.0, min_el);
  EXPECT_TRUE(passes && !passes->empty());
  return passes && !passes->empty() ? passes->front() : Pass{};
}

TEST(Doppler, RangeRateIsTheRangeChangeOverOneSecond) {
  const Pass p = high_pass(20);
  const UtcTime t = p.max_elevation_time - 120s;
  auto rr = range_rate(station, iss(), t);
  ASSERT_TRUE(rr) << rr.error();
  auto before = look_angles(station, iss(), t - 500ms);
  auto after = look_angles(station, iss(), t + 500ms);
  ASSERT_TRUE(before && after);
  // The exact equality shows range_rate is the range half a second after t minus the range half a
  // second before, in km per second.
  EXPECT_EQ(*rr, after->range_km - before->range_km);
  EXPECT_LT(*rr, 0.0);  // approaching before the highest point
  auto later = range_rate(station, iss(), p.max_elevation_time + 120s);
  ASSERT_TRUE(later);
  EXPECT_GT(*later, 0.0);
  EXPECT_LT(std::fabs(*rr), 7.8);
}

TEST(Doppler, FrequenciesFollowTheRangeRate) {
  const Pass p = high_pass(20);
  const UtcTime approaching = p.max_elevation_time - 120s;
  // Downlink is scaled by 1 - rr/c and uplink by 1 + rr/c, with c = 299792.458 km/s. For rr = -3
  // km/s the factor is about 1.00001, so 437.8 MHz reads about 4381 Hz high and the 145.99 MHz
  // uplink is set about 1461 Hz low.
  auto d = doppler(station, iss(), approaching, 437.8e6, 145.99e6);
  ASSERT_TRUE(d);
  ASSERT_LT(d->range_rate_km_s, 0.0);
  ASSERT_TRUE(d->downlink_hz && d->downlink_shift_hz && d->uplink_hz && d->uplink_shift_hz);
  EXPECT_GT(*d->downlink_hz, 437'800'000.0);
  EXPECT_GT(*d->downlink_shift_hz, 0.0);
  EXPECT_LT(*d->uplink_hz, 145'990'000.0);
  EXPECT_DOUBLE_EQ(*d->downlink_hz, 437.8e6 * (1 - d->range_rate_km_s / 299792.458));
  EXPECT_EQ(*d->downlink_shift_hz, *d->downlink_hz - 437.8e6);
  EXPECT_DOUBLE_EQ(*d->uplink_hz, 145.99e6 * (1 + d->range_rate_km_s / 299792.458));
  EXPECT_EQ(*d->uplink_shift_hz, *d->uplink_hz - 145.99e6);

  // With no uplink nominal, only the downlink fields are filled.
  auto receding = doppler(station, iss(), p.max_elevation_time + 120s, 437.8e6, std::nullopt);
  ASSERT_TRUE(receding);
  EXPECT_LT(*receding->downlink_shift_hz, 0.0);
  EXPECT_FALSE(receding->uplink_hz);
  EXPECT_FALSE(receding->uplink_shift_hz);
}

TEST(Doppler, WithoutNominalsOnlyTheRangeRateAndNothingOnFailure) {
  auto d = doppler(station, iss(), epoch + 1h, std::nullopt, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->downlink_hz || d->downlink_shift_hz || d->uplink_hz || d->uplink_shift_hz);

  auto refused = iss();
  // An eccentricity of 1.2 is not a closed orbit, and doppler and range_rate both pass the
  // propagation failure on.
  refused.eccentricity = 1.2;
  EXPECT_FALSE(doppler(station, refused, epoch, 1e8, 1e8));
  EXPECT_FALSE(range_rate(station, refused, epoch));
}

TEST(LookAngles, RefusalAndPropagationFailureMessages) {
  auto refused = iss();
  refused.eccentricity = 1.2;
  auto a = look_angles(station, refused, epoch);
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error(), StartsWith("cannot propagate NORAD 25544"));

  // A low orbit with heavy drag comes down within weeks.
  auto falling = iss();
  // A higher mean motion lowers the orbit and a large bstar drag term makes it decay. The loop
  // steps six hours at a time, for up to 60 days, until look_angles fails.
  falling.mean_motion = 16.3;
  falling.bstar = 0.05;
  UtcTime t = epoch;
  Result<LookAngles> r = look_angles(station, falling, t);
  while (r && t < epoch + 24h * 60) {
    t += 6h;
    r = look_angles(station, falling, t);
  }
  ASSERT_FALSE(r) << "the orbit never decayed";
  // The message names the failing time in display form, so t must be the time of the last call,
  // the one that failed.
  EXPECT_THAT(r.error(), StartsWith("propagation failed at " + format_utc_display(t) + ": "));

  FlipState state;
  // A window around that same time also fails and passes the propagation error through.
  auto track = track_samples(station, falling, t, t - 1min, t + 1min, 5, Flip::off, state);
  ASSERT_FALSE(track);
  EXPECT_THAT(track.error(), StartsWith("propagation failed at "));
}

TEST(LookAngles, AzimuthAndRange) {
  // 200 samples seven minutes apart cover 1,400 minutes, including times below the horizon.
  // Elevation may be negative there, but the azimuth stays in [0, 360) and the range above 300 km.
  for (int k = 0; k < 200; ++k) {
    auto a = look_angles(station, iss(), epoch + std::chrono::minutes(7 * k));
    ASSERT_TRUE(a);
    EXPECT_GE(a->az_deg, 0.0);
    EXPECT_LT(a->az_deg, 360.0);
    EXPECT_GE(a->el_deg, -90.0);
    EXPECT_LE(a->el_deg, 90.0);
    EXPECT_GT(a->range_km, 300.0);
  }
}

TEST(Flip, TheRuleOfThePart) {
  struct Case {
    std::optional<double> previous;
    double az, el;
    double want_az, want_el;
  };
  // Flipping turns azimuth a into a + 180 mod 360 and elevation e into 180 - e, and whichever form
  // lies closer round the circle to the previous azimuth wins. In the first case 200 is 170 from
  // 10 while the flipped 20 is 10 away, so it gives 20 and 110.
  const Case cases[] = {
      {10.0, 200.0, 70.0, 20.0, 110.0},          // 170 unflipped against 10 flipped
      {10.0, 100.0, 70.0, 100.0, 70.0},          // a tie keeps the unflipped pointing
      {std::nullopt, 200.0, 70.0, 200.0, 70.0},  // the first sample never flips
      {350.0, 175.0, 80.0, 355.0, 100.0},        // across north
      {180.0, 170.0, 10.0, 170.0, 10.0},        {0.0, 359.96, 5.0, 359.96, 5.0},
  };
  for (const auto& c : cases) {
    FlipState state;
    if (c.previous) {
      state.has_previous_az = true;
      state.previous_az_deg = *c.previous;
    }
    const Pointing p = flip_pointing(c.az, c.el, state);
    EXPECT_NEAR(p.az_deg, c.want_az, 1e-9) << c.az;
    EXPECT_NEAR(p.el_deg, c.want_el, 1e-9) << c.az;
    // Every call records the azimuth it returned, flipped or not, for the next sample.
    EXPECT_TRUE(state.has_previous_az);
    EXPECT_EQ(state.previous_az_deg, p.az_deg);
  }
}

TEST(TrackSamples, WindowEdgesAndTimeArithmetic) {
  const Pass p = high_pass(10);
  FlipState state;
  // t_ms counts from the reference, the third argument, so a window at aos three seconds after
  // that reference gives 3000.
  auto one =
      track_samples(station, iss(), p.aos_time - 3s, p.aos_time, p.aos_time, 5, Flip::off, state);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].t_ms, 3000);

  // An end one nanosecond before the start gives an empty list, not an error.
  auto none =
      track_samples(station, iss(), p.aos_time, p.aos_time, p.aos_time - 1ns, 5, Flip::off, state);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto preview =
      track_samples(station, iss(), p.aos_time, p.aos_time, p.aos_time + 2h, 5, Flip::off, state);
  ASSERT_TRUE(preview);
  // Two hours at 5 s steps is 1,440 intervals, and both ends are sampled, giving 1,441.
  ASSERT_EQ(preview->size(), 1441u);
  EXPECT_EQ(preview->front().t_ms, 0);
  EXPECT_EQ(preview->back().t_ms, 7'200'000);
  EXPECT_FALSE(state.has_previous_az);  // flip off leaves the state alone

  // Samples agree with the look angles, in rounded tenths.
  auto a = look_angles(station, iss(), p.aos_time + 60s);
  ASSERT_TRUE(a);
  // Sample 12 lies 12 × 5 s = 60 s after the start.
  const TrackSample& s = (*preview)[12];
  EXPECT_EQ(s.t_ms, 60'000);
  EXPECT_EQ(s.az_tenths, static_cast<std::int32_t>(std::round(a->az_deg * 10)));
  EXPECT_EQ(s.el_tenths, static_cast<std::int32_t>(std::round(a->el_deg * 10)));

  // A step past the end of the time range gives the first sample only.
  auto huge = track_samples(station, iss(), p.aos_time, p.aos_time, p.aos_time + 1h,
                            std::numeric_limits<std::int64_t>::max(), Flip::off, state);
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->size(), 1u);

  auto zero_step =
      track_samples(station, iss(), p.aos_time, p.aos_time, p.aos_time + 1h, 0, Flip::off, state);
  ASSERT_FALSE(zero_step);
  EXPECT_EQ(zero_step.error(), "the track step must be at least one second, not 0");

  // A window about 25 days after the reference, or a reference 30 days after the window, is
  // refused, whatever the step.
  auto far = track_samples(station, iss(), p.aos_time, p.aos_time, p.aos_time + 25 * 24h, 3600,
                           Flip::off, state);
  ASSERT_FALSE(far);
  EXPECT_THAT(far.error(), ::testing::HasSubstr("too far from its reference"));
  auto far_before = track_samples(station, iss(), p.aos_time + 30 * 24h, p.aos_time,
                                  p.aos_time + 1h, 60, Flip::off, state);
  EXPECT_FALSE(far_before);
}

TEST(TrackSamples, FlipKeepsAHighPassContinuousAndCarriesAcrossCalls) {
  const UtcTime top = epoch + 5h;
  const GroundStation station = station_under(iss(), top);
  // The search runs one hour from 20 minutes before `top` with an 85-degree floor and expects
  // exactly one pass over this station.
  auto passes = predict_passes(station, std::vector<Elements>{iss()}, top - 20min, 1.0, 85.0);
  ASSERT_TRUE(passes && passes->size() == 1u);
  const Pass p = passes->front();
  ASSERT_TRUE(p.los_time);
  FlipState off_state;
  auto plain =
      track_samples(station, iss(), p.aos_time, p.aos_time, *p.los_time, 2, Flip::off, off_state);
  FlipState state;
  auto flipped =
      track_samples(station, iss(), p.aos_time, p.aos_time, *p.los_time, 2, Flip::on, state);
  ASSERT_TRUE(plain && flipped);
  ASSERT_EQ(plain->size(), flipped->size());
  // The first sample of a fresh state is never flipped.
  EXPECT_EQ(plain->front().az_tenths, flipped->front().az_tenths);
  EXPECT_EQ(plain->front().el_tenths, flipped->front().el_tenths);

  auto largest_az_step = [](const std::vector<TrackSample>& samples) {
    int largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      // The step is measured round the circle in tenths: for 3590 and 10 it is 3580 % 3600 = 3580,
      // then min(3580, 20) = 20, that is 2 degrees.
      int d = std::abs(samples[i].az_tenths - samples[i - 1].az_tenths) % 3600;
      largest = std::max(largest, std::min(d, 3600 - d));
    }
    return largest;
  };
  // 900 tenths is 90 degrees. Flipping keeps every step within that, at the cost of elevations
  // above 90 degrees.
  EXPECT_GT(largest_az_step(*plain), 900);  // the azimuth swings round at the top
  EXPECT_LE(largest_az_step(*flipped), 900);
  EXPECT_TRUE(std::any_of(flipped->begin(), flipped->end(),
                          [](const TrackSample& s) { return s.el_tenths > 900; }));

  // Two calls with one state give the samples of one call.
  const UtcTime split = p.aos_time + 2s * (flipped->size() / 2);
  FlipState carried;
  auto first =
      track_samples(station, iss(), p.aos_time, p.aos_time, split - 1ms, 2, Flip::on, carried);
  // Both calls use aos as the reference, so their t_ms values line up with those of the single
  // call.
  auto second = track_samples(station, iss(), p.aos_time, split, *p.los_time, 2, Flip::on, carried);
  ASSERT_TRUE(first && second);
  std::vector<TrackSample> joined = *first;
  joined.insert(joined.end(), second->begin(), second->end());
  ASSERT_EQ(joined.size(), flipped->size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    EXPECT_EQ(joined[i].t_ms, (*flipped)[i].t_ms);
    EXPECT_EQ(joined[i].az_tenths, (*flipped)[i].az_tenths);
    EXPECT_EQ(joined[i].el_tenths, (*flipped)[i].el_tenths);
  }
}

}  // namespace
}  // namespace tarnwick
