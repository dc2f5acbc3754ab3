#pragma once

// The SGP4/SDP4 model after "Revisiting Spacetrack Report #3" (Vallado, Crawford, Hujsak,
// Kelso, 2006): WGS-84 constants, improved initialisation. Everything here is plain data and
// free functions so that a propagator is one flat value without allocations.

#include <array>
#include <cmath>
#include <numbers>

#include "common/time.hpp"

namespace tarnwick::sgp4_model {

inline constexpr double pi = std::numbers::pi;
inline constexpr double two_pi = 2.0 * std::numbers::pi;
inline constexpr double deg_to_rad = std::numbers::pi / 180.0;
// Minutes per day over radians per revolution: rev/day divided by this is rad/min.
inline constexpr double xpdotp = 1440.0 / (2.0 * std::numbers::pi);

// WGS-84 gravity model.
inline constexpr double mu_km3_s2 = 398600.5;
inline constexpr double earth_radius_km = 6378.137;
inline constexpr double j2 = 0.00108262998905;
inline constexpr double j3 = -0.00000253215306;
inline constexpr double j4 = -0.00000161098761;
inline constexpr double j3oj2 = j3 / j2;
// GCC folds std::sqrt of a constant at compile time.
inline constexpr double xke =
    60.0 / std::sqrt(earth_radius_km * earth_radius_km * earth_radius_km / mu_km3_s2);
inline constexpr double tumin = 1.0 / xke;
inline constexpr double km_s_per_er_min = earth_radius_km * xke / 60.0;

// The resonance integrator steps in half days; its states at the first steps on either side
// of the epoch are computed once, so that a propagation never integrates from the epoch.
inline constexpr int resonance_step_min = 720;
inline constexpr int resonance_cached_steps = 30;

struct ResonanceState {
  double xli = 0, xni = 0;                // mean longitude and mean motion at the step
  double xldot = 0, xndt = 0, xnddt = 0;  // their rates there
};

enum class Method { near_earth, deep_space };
enum class Resonance { none, synchronous, half_day };

// Everything the propagation needs, fixed at initialisation. Angles in radians, distances in
// Earth radii, time in minutes.
struct Model {
  // Mean elements at epoch.
  double bstar = 0, ecco = 0, argpo = 0, inclo = 0, mo = 0, no_kozai = 0, nodeo = 0;
  double no_unkozai = 0;
  double ao = 0;  // semi-major axis belonging to no_unkozai
  double sinio = 0, cosio = 0;
  double gsto = 0;

  Method method = Method::near_earth;
  bool isimp = false;  // simplified drag (perigee below 220 km, and every deep-space orbit)

  // Near-Earth secular and drag terms.
  double aycof = 0, con41 = 0, cc1 = 0, cc4 = 0, cc5 = 0, d2 = 0, d3 = 0, d4 = 0, delmo = 0;
  double eta = 0, argpdot = 0, omgcof = 0, sinmao = 0, t2cof = 0, t3cof = 0, t4cof = 0;
  double t5cof = 0, x1mth2 = 0, x7thm1 = 0, mdot = 0, nodedot = 0, xlcof = 0, xmcof = 0;
  double nodecf = 0;

  // Lunar-solar periodic coefficients (the epoch values of the periodics are not subtracted in
  // this revision, so they need no storage).
  double e3 = 0, ee2 = 0, se2 = 0, se3 = 0, sgh2 = 0, sgh3 = 0, sgh4 = 0, sh2 = 0, sh3 = 0;
  double si2 = 0, si3 = 0, sl2 = 0, sl3 = 0, sl4 = 0, xgh2 = 0, xgh3 = 0, xgh4 = 0, xh2 = 0;
  double xh3 = 0, xi2 = 0, xi3 = 0, xl2 = 0, xl3 = 0, xl4 = 0, zmol = 0, zmos = 0;

  // Lunar-solar secular rates.
  double dedt = 0, didt = 0, dmdt = 0, dnodt = 0, domdt = 0;

  // Geopotential resonance.
  Resonance irez = Resonance::none;
  double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0, d4422 = 0, d5220 = 0;
  double d5232 = 0, d5421 = 0, d5433 = 0, del1 = 0, del2 = 0, del3 = 0, xfact = 0, xlamo = 0;
  // Integrator states at steps -N..N around the epoch, index N + step.
  std::array<ResonanceState, 2 * resonance_cached_steps + 1> resonance_steps{};
};

// The inputs of the initialisation, in the algorithm's own units.
struct InitInput {
  double epoch_days = 0;  // days since 1949-12-31 00:00 UT
  double bstar = 0;       // per Earth radius
  double ecco = 0;
  double argpo = 0, inclo = 0, mo = 0, nodeo = 0;  // radians
  double no_kozai = 0;                             // radians per minute
};

// Conditions under which the propagation stops, with the value that tripped each.
enum class Condition {
  ok,
  mean_eccentricity,       // mean eccentricity left [-0.001, 1)
  mean_motion,             // mean motion fell to zero or below
  perturbed_eccentricity,  // eccentricity with lunar-solar periodics left [0, 1]
  semi_latus_rectum,       // semi-latus rectum below zero
  decayed,                 // radius below one Earth radius
  not_finite,              // the arithmetic broke down
};

struct Outcome {
  Condition condition = Condition::ok;
  double value = 0;  // the quantity that tripped the condition
};

double epoch_days_since_1950(UtcTime epoch);

// Fills every coefficient; the caller checks the epoch itself with propagate(model, 0).
void initialise(const InitInput& in, Model& m);

Outcome propagate(const Model& m, double tsince_min, double r_km[3], double v_km_s[3]);

// Deep-space parts, in sgp4_deep_space.cpp.
void initialise_deep_space(const InitInput& in, double eccsq, double xpidot, Model& m);

struct DeepSecular {
  double em, inclm, argpm, nodem, mm, nm;
};
void deep_space_secular(const Model& m, double t, DeepSecular& s);

struct Periodic {
  double ep, inclp, nodep, argpp, mp;
  double sinip, cosip;  // of the perturbed inclination, on return
};
void lunar_solar_periodics(const Model& m, double t, Periodic& p);

}  // namespace tarnwick::sgp4_model
