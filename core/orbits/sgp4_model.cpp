/*
 * Implements the SGP4 orbit model in two stages: initialise turns mean elements at epoch into the
 * fixed coefficients of a Model, and propagate evaluates that Model at a time in minutes from
 * epoch, giving position in km and velocity in km/s. initialise picks near-Earth or deep-space
 * handling from the orbital period and sets isimp, which decides whether propagate applies the
 * higher-order drag terms. The deep-space steps go through initialise_deep_space,
 * deep_space_secular and lunar_solar_periodics, which fill or read the same Model. propagate takes
 * the Model by const reference, so one initialised Model serves any number of calls.
 */
#include "orbits/sgp4_model.hpp"

#include <chrono>

namespace tarnwick::sgp4_model {
namespace {

// Exponent of Kepler's third law, a = (xke / n)^(2/3), used wherever a semi-major axis is derived
// from a mean motion.
constexpr double x2o3 = 2.0 / 3.0;
// Stands in for 1 + cos(i) at an inclination of exactly 180 degrees.
constexpr double temp4 = 1.5e-12;

// Greenwich sidereal angle (IAU-82) of a UT1 Julian date, radians in [0, 2 pi).
double gstime(double jdut1) {
  // Julian centuries of UT1 elapsed since JD 2451545.0.
  const double tut1 = (jdut1 - 2451545.0) / 36525.0;
  // The polynomial is in seconds of time; 876600 is the number of hours in a Julian century, so
  // 876600 * 3600 adds one full rotation per day.
  double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                (876600.0 * 3600 + 8640184.812866) * tut1 + 67310.54841;  // seconds
  // 240 seconds of time make one degree (86400 / 360), so dividing by 240 gives degrees before the
  // radian conversion. fmod keeps the sign of temp, hence the correction below.
  temp = std::fmod(temp * deg_to_rad / 240.0, two_pi);
  if (temp < 0.0) {
    temp += two_pi;
  }
  return temp;
}

// Turns sin x and cos x into sin(x + d) and cos(x + d); for |d| < 0.01 the truncated series
// below are accurate to rounding.
inline void rotate(double& sin_x, double& cos_x, double d) {
  constexpr double c3 = 1.0 / 6.0, c5 = 1.0 / 20.0, c7 = 1.0 / 42.0;
  constexpr double c4 = 1.0 / 12.0, c6 = 1.0 / 30.0, c8 = 1.0 / 56.0;
  const double d2 = d * d;
  // Nested form of d - d^3/6 + d^5/120 - d^7/5040: c3 is 1/6, c3*c5 is 1/120 and c3*c5*c7 is
  // 1/5040.
  const double sin_d = d * (1.0 - d2 * c3 * (1.0 - d2 * c5 * (1.0 - d2 * c7)));
  // Nested form of -d^2/2 + d^4/24 - d^6/720 + d^8/40320, kept as cos d minus 1 so the small part
  // does not lose digits against 1.
  const double cos_d_minus_1 = -0.5 * d2 * (1.0 - d2 * c4 * (1.0 - d2 * c6 * (1.0 - d2 * c8)));
  // Only the small correction is added to the old value, so the unchanged part keeps full
  // precision.
  const double s = sin_x + (sin_x * cos_d_minus_1 + cos_x * sin_d);
  const double c = cos_x + (cos_x * cos_d_minus_1 - sin_x * sin_d);
  // Both new values are formed from the old pair before either is written back.
  sin_x = s;
  cos_x = c;
}

}  // namespace

double epoch_days_since_1950(UtcTime epoch) {
  using namespace std::chrono;
  constexpr auto origin = sys_days{year{1949} / December / 31};
  constexpr std::int64_t ns_per_day = 86'400'000'000'000;
  // The count is treated as nanoseconds, matching ns_per_day.
  const std::int64_t ns = (epoch - origin).count();
  std::int64_t whole = ns / ns_per_day;
  std::int64_t rest = ns % ns_per_day;
  // Integer division truncates toward zero, so an epoch before the origin leaves a negative
  // remainder. Shifting one day down keeps rest in [0, ns_per_day): ns = -1 gives whole = -1 and
  // rest = ns_per_day - 1.
  if (rest < 0) {
    whole -= 1;
    rest += ns_per_day;
  }
  // Whole days and the fraction apart, so that no nanosecond is lost before the final sum.
  return static_cast<double>(whole) + static_cast<double>(rest) / 86400e9;
}

void initialise(const InitInput& in, Model& m) {
  // Resetting first clears every field, deep-space and resonance ones included, so a reused Model
  // keeps nothing from an earlier element set.
  m = Model{};
  m.bstar = in.bstar;
  m.ecco = in.ecco;
  m.argpo = in.argpo;
  m.inclo = in.inclo;
  m.mo = in.mo;
  m.no_kozai = in.no_kozai;
  m.nodeo = in.nodeo;

  // Radius at 78 km height, in Earth radii; qzms2t is the fourth power of the 42 km gap up to 120
  // km, also in Earth radii.
  const double ss = 78.0 / earth_radius_km + 1.0;
  const double qzms2ttemp = (120.0 - 78.0) / earth_radius_km;
  const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;

  // Recover the original mean motion (Brouwer) from the Kozai mean motion of the element set.
  const double ecco = m.ecco;
  const double eccsq = ecco * ecco;
  const double omeosq = 1.0 - eccsq;
  const double rteosq = std::sqrt(omeosq);
  const double cosio = std::cos(m.inclo);
  const double cosio2 = cosio * cosio;
  const double ak = std::pow(xke / m.no_kozai, x2o3);
  const double d1 = 0.75 * j2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
  double del = d1 / (ak * ak);
  // One refinement: del is recomputed with the corrected axis adel, and that value divides the
  // Kozai motion.
  const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
  del = d1 / (adel * adel);
  m.no_unkozai = m.no_kozai / (1.0 + del);

  const double ao = std::pow(xke / m.no_unkozai, x2o3);
  m.ao = ao;
  const double sinio = std::sin(m.inclo);
  m.sinio = sinio;
  m.cosio = cosio;
  const double po = ao * omeosq;
  const double con42 = 1.0 - 5.0 * cosio2;
  // Equals 3 cos^2 i - 1, since -(1 - 5c^2) - 2c^2 = 3c^2 - 1.
  m.con41 = -con42 - cosio2 - cosio2;
  const double posq = po * po;
  const double rp = ao * (1.0 - ecco);
  // Adding 2433281.5 turns epoch_days into a Julian date; gsto is the sidereal angle at epoch.
  m.gsto = gstime(in.epoch_days + 2433281.5);

  // A perigee radius below 220 km height selects the simplified drag terms.
  m.isimp = rp < (220.0 / earth_radius_km + 1.0);
  double sfour = ss;
  double qzms24 = qzms2t;
  const double perige = (rp - 1.0) * earth_radius_km;
  // Below 156 km perigee height the density function's parameters follow the perigee.
  if (perige < 156.0) {
    sfour = perige - 78.0;
    // A 120 km perigee gives sfour = 42 km; below 98 km sfour is fixed at 20 km.
    if (perige < 98.0) {
      sfour = 20.0;
    }
    const double q = (120.0 - sfour) / earth_radius_km;
    qzms24 = q * q * q * q;
    // Back to a radius in Earth radii, like ss.
    sfour = sfour / earth_radius_km + 1.0;
  }
  const double pinvsq = 1.0 / posq;

  const double tsi = 1.0 / (ao - sfour);
  m.eta = ao * ecco * tsi;
  const double etasq = m.eta * m.eta;
  const double eeta = ecco * m.eta;
  // fabs keeps psisq positive if eta exceeds 1, so the fractional pow below stays real.
  const double psisq = std::fabs(1.0 - etasq);
  const double coef = qzms24 * std::pow(tsi, 4.0);
  const double coef1 = coef / std::pow(psisq, 3.5);
  const double cc2 = coef1 * m.no_unkozai *
                     (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                      0.375 * j2 * tsi / psisq * m.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
  m.cc1 = m.bstar * cc2;
  double cc3 = 0.0;
  // cc3 divides by ecco and xmcof by eeta, so near-circular orbits (ecco at most 1e-4) leave both
  // zero.
  if (ecco > 1.0e-4) {
    cc3 = -2.0 * coef * tsi * j3oj2 * m.no_unkozai * sinio / ecco;
  }
  m.x1mth2 = 1.0 - cosio2;
  m.cc4 = 2.0 * m.no_unkozai * coef1 * ao * omeosq *
          (m.eta * (2.0 + 0.5 * etasq) + ecco * (0.5 + 2.0 * etasq) -
           j2 * tsi / (ao * psisq) *
               (-3.0 * m.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                0.75 * m.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * m.argpo)));
  m.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
  const double cosio4 = cosio2 * cosio2;
  const double temp1 = 1.5 * j2 * pinvsq * m.no_unkozai;
  const double temp2 = 0.5 * temp1 * j2 * pinvsq;
  const double temp3 = -0.46875 * j4 * pinvsq * pinvsq * m.no_unkozai;
  m.mdot = m.no_unkozai + 0.5 * temp1 * rteosq * m.con41 +
           0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
  m.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
              temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
  const double xhdot1 = -temp1 * cosio;
  m.nodedot =
      xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
  const double xpidot = m.argpdot + m.nodedot;
  m.omgcof = m.bstar * cc3 * std::cos(m.argpo);
  m.xmcof = 0.0;
  if (ecco > 1.0e-4) {
    m.xmcof = -x2o3 * coef * m.bstar / eeta;
  }
  m.nodecf = 3.5 * omeosq * xhdot1 * m.cc1;
  m.t2cof = 1.5 * m.cc1;
  // Guards the division by 1 + cos i: near 180 degrees inclination the sum is replaced by temp4.
  const double one_plus_cosio = std::fabs(cosio + 1.0) > 1.5e-12 ? 1.0 + cosio : temp4;
  m.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / one_plus_cosio;
  m.aycof = -0.5 * j3oj2 * sinio;
  // delmo is the epoch value that propagate subtracts, so the drag term delm is zero at t = 0.
  const double delmotemp = 1.0 + m.eta * std::cos(m.mo);
  m.delmo = delmotemp * delmotemp * delmotemp;
  m.sinmao = std::sin(m.mo);
  m.x7thm1 = 7.0 * cosio2 - 1.0;

  // Periods of 225 minutes and more feel the Moon and the Sun.
  if (two_pi / m.no_unkozai >= 225.0) {
    m.method = Method::deep_space;
    m.isimp = true;
    // Called after the near-Earth rates because it takes xpidot, which exists only once argpdot
    // and nodedot are known.
    initialise_deep_space(in, eccsq, xpidot, m);
  }

  // propagate reads d2..d4 and t3cof..t5cof only when isimp is false, so they are filled only
  // then.
  if (!m.isimp) {
    const double cc1sq = m.cc1 * m.cc1;
    m.d2 = 4.0 * ao * tsi * cc1sq;
    const double temp = m.d2 * tsi * m.cc1 / 3.0;
    m.d3 = (17.0 * ao + sfour) * temp;
    m.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * m.cc1;
    m.t3cof = m.d2 + 2.0 * cc1sq;
    m.t4cof = 0.25 * (3.0 * m.d3 + m.cc1 * (12.0 * m.d2 + 10.0 * cc1sq));
    m.t5cof = 0.2 * (3.0 * m.d4 + 12.0 * m.cc1 * m.d3 + 6.0 * m.d2 * m.d2 +
                     15.0 * cc1sq * (2.0 * m.d2 + cc1sq));
  }
}

Outcome propagate(const Model& m, double t, double r[3], double v[3]) {
  // Secular gravity and atmospheric drag.
  const double xmdf = m.mo + m.mdot * t;
  const double argpdf = m.argpo + m.argpdot * t;
  const double nodedf = m.nodeo + m.nodedot * t;
  double argpm = argpdf;
  double mm = xmdf;
  const double t2 = t * t;
  double nodem = nodedf + m.nodecf * t2;
  // tempa, tempe and templ collect the drag effects on semi-major axis, eccentricity and mean
  // longitude.
  double tempa = 1.0 - m.cc1 * t;
  double tempe = m.bstar * m.cc4 * t;
  double templ = m.t2cof * t2;

  if (!m.isimp) {
    const double delomg = m.omgcof * t;
    // Measured from delmo and sinmao, these drag terms vanish at epoch.
    const double delmtemp = 1.0 + m.eta * std::cos(xmdf);
    const double delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
    const double temp = delomg + delm;
    mm = xmdf + temp;
    argpm = argpdf - temp;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
    tempe = tempe + m.bstar * m.cc5 * (std::sin(mm) - m.sinmao);
    templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
  }

  double nm = m.no_unkozai;
  double em = m.ecco;
  double inclm = m.inclo;
  if (m.method == Method::deep_space) {
    DeepSecular s{em, inclm, argpm, nodem, mm, nm};
    deep_space_secular(m, t, s);
    em = s.em;
    inclm = s.inclm;
    argpm = s.argpm;
    nodem = s.nodem;
    mm = s.mm;
    nm = s.nm;
    if (nm <= 0.0) {
      return {Condition::mean_motion, nm};
    }
  }
  // Only the resonances change the mean motion; otherwise its semi-major axis is known.
  const double am = (m.irez == Resonance::none ? m.ao : std::pow(xke / nm, x2o3)) * tempa * tempa;
  // Mean motion from the decayed axis by Kepler's third law.
  nm = xke / (am * std::sqrt(am));
  em = em - tempe;

  // The test runs before the clamp, so values from -0.001 up to 1e-6 are raised to 1e-6 instead of
  // failing.
  if (em >= 1.0 || em < -0.001) {
    return {Condition::mean_eccentricity, em};
  }
  if (em < 1.0e-6) {
    em = 1.0e-6;
  }
  // templ is scaled by the mean motion before adding to the mean anomaly.
  mm = mm + m.no_unkozai * templ;
  double xlm = mm + argpm + nodem;

  nodem = std::fmod(nodem, two_pi);
  argpm = std::fmod(argpm, two_pi);
  xlm = std::fmod(xlm, two_pi);
  // mm is rebuilt from the reduced longitude so the three angles stay consistent modulo one turn.
  mm = std::fmod(xlm - argpm - nodem, two_pi);

  // Lunar-solar periodics.
  double ep = em;
  double xincp = inclm;
  double argpp = argpm;
  double nodep = nodem;
  double mp = mm;
  double sinip = 0;
  double cosip = 0;
  double aycof = m.aycof;
  double xlcof = m.xlcof;
  double con41 = m.con41;
  double x1mth2 = m.x1mth2;
  double x7thm1 = m.x7thm1;
  if (m.method == Method::deep_space) {
    Periodic p{ep, xincp, nodep, argpp, mp, 0.0, 0.0};
    lunar_solar_periodics(m, t, p);
    ep = p.ep;
    xincp = p.inclp;
    nodep = p.nodep;
    argpp = p.argpp;
    mp = p.mp;
    sinip = p.sinip;
    cosip = p.cosip;
    // A negative perturbed inclination is folded back: negating sin i, turning the node by pi and
    // the argument of perigee by -pi describe the same orbit.
    if (xincp < 0.0) {
      xincp = -xincp;
      sinip = -sinip;
      nodep = nodep + pi;
      argpp = argpp - pi;
    }
    if (ep < 0.0 || ep > 1.0) {
      return {Condition::perturbed_eccentricity, ep};
    }
    // The inclination-dependent coefficients are recomputed from the perturbed inclination,
    // replacing the epoch values copied above.
    aycof = -0.5 * j3oj2 * sinip;
    const double one_plus_cosip = std::fabs(cosip + 1.0) > 1.5e-12 ? 1.0 + cosip : temp4;
    xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / one_plus_cosip;
    const double cosisq = cosip * cosip;
    con41 = 3.0 * cosisq - 1.0;
    x1mth2 = 1.0 - cosisq;
    x7thm1 = 7.0 * cosisq - 1.0;
  } else {
    sinip = m.sinio;
    cosip = m.cosio;
  }

  // Long-period periodics.
  const double axnl = ep * std::cos(argpp);
  double temp = 1.0 / (am * (1.0 - ep * ep));
  const double aynl = ep * std::sin(argpp) + temp * aycof;
  const double xl = mp + argpp + nodep + temp * xlcof * axnl;

  // Kepler's equation in the equinoctial variables (Newton, steps limited to 0.95 rad, at most
  // ten). Small steps rotate the sine and cosine instead of evaluating them anew.
  const double u = std::fmod(xl - nodep, two_pi);
  double eo1 = u;
  double sineo1 = std::sin(eo1);
  double coseo1 = std::cos(eo1);
  for (int ktr = 1;; ++ktr) {
    double tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
    // Newton step for f(E) = E - axnl sin E + aynl cos E - u, divided by f'(E) from the line
    // above.
    tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
    if (std::fabs(tem5) >= 0.95) {
      tem5 = tem5 > 0.0 ? 0.95 : -0.95;
    }
    eo1 = eo1 + tem5;
    // The negated comparison also ends the loop when the step is NaN.
    if (!(std::fabs(tem5) >= 1.0e-12) || ktr >= 10) {
      break;
    }
    if (std::fabs(tem5) < 1.0e-2) {
      // Below 0.01 rad the series in rotate are accurate to rounding, saving two trigonometric
      // calls.
      rotate(sineo1, coseo1, tem5);
    } else {
      sineo1 = std::sin(eo1);
      coseo1 = std::cos(eo1);
    }
  }

  // Short-period preliminaries.
  const double ecose = axnl * coseo1 + aynl * sineo1;
  const double esine = axnl * sineo1 - aynl * coseo1;
  const double el2 = axnl * axnl + aynl * aynl;
  const double pl = am * (1.0 - el2);
  if (pl < 0.0) {
    return {Condition::semi_latus_rectum, pl};
  }
  const double rl = am * (1.0 - ecose);
  const double rdotl = std::sqrt(am) * esine / rl;
  const double rvdotl = std::sqrt(pl) / rl;
  const double betal = std::sqrt(1.0 - el2);
  temp = esine / (1.0 + betal);
  // Sine and cosine of the argument of latitude from the eccentric longitude.
  const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
  const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
  const double sin2u = (cosu + cosu) * sinu;
  const double cos2u = 1.0 - 2.0 * sinu * sinu;
  temp = 1.0 / pl;
  const double temp1 = 0.5 * j2 * temp;
  const double temp2 = temp1 * temp;

  // Short-period periodics. They shift the argument of latitude and the inclination by small
  // angles, so the sines and cosines already at hand are rotated rather than evaluated anew
  // (sinu and cosu are a unit pair for any eo1: both come from the same point of the ellipse).
  const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
  const double dsu = -0.25 * temp2 * x7thm1 * sin2u;
  const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
  const double dinc = 1.5 * temp2 * cosip * sinip * cos2u;
  const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / xke;
  const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / xke;

  // Orientation vectors.
  double sinsu = sinu;
  double cossu = cosu;
  // The 0.01 threshold matches rotate's accuracy; larger shifts fall back to atan2 and fresh
  // trigonometry.
  if (std::fabs(dsu) < 1.0e-2) {
    rotate(sinsu, cossu, dsu);
  } else {
    const double su = std::atan2(sinu, cosu) + dsu;
    sinsu = std::sin(su);
    cossu = std::cos(su);
  }
  const double snod = std::sin(xnode);
  const double cnod = std::cos(xnode);
  double sini = sinip;
  double cosi = cosip;
  if (std::fabs(dinc) < 1.0e-2) {
    rotate(sini, cosi, dinc);
  } else {
    sini = std::sin(xincp + dinc);
    cosi = std::cos(xincp + dinc);
  }
  // ux, uy, uz is the unit vector toward the satellite and vx, vy, vz the unit vector along its
  // motion, built from node, inclination and argument of latitude.
  const double xmx = -snod * cosi;
  const double xmy = cnod * cosi;
  const double ux = xmx * sinsu + cnod * cossu;
  const double uy = xmy * sinsu + snod * cossu;
  const double uz = sini * sinsu;
  const double vx = xmx * cossu - cnod * sinsu;
  const double vy = xmy * cossu - snod * sinsu;
  const double vz = sini * cossu;

  // Earth radii become km, and Earth radii per minute become km/s.
  r[0] = (mrt * ux) * earth_radius_km;
  r[1] = (mrt * uy) * earth_radius_km;
  r[2] = (mrt * uz) * earth_radius_km;
  v[0] = (mvt * ux + rvdot * vx) * km_s_per_er_min;
  v[1] = (mvt * uy + rvdot * vy) * km_s_per_er_min;
  v[2] = (mvt * uz + rvdot * vz) * km_s_per_er_min;

  // r and v are written before these checks, so on decay or a non-finite result the caller still
  // receives the computed values.
  if (mrt < 1.0) {
    return {Condition::decayed, mrt * earth_radius_km};
  }
  // Summing all six components carries any NaN or infinity into a single test.
  if (!std::isfinite(r[0] + r[1] + r[2] + v[0] + v[1] + v[2])) {
    return {Condition::not_finite, 0.0};
  }
  return {};
}

}  // namespace tarnwick::sgp4_model
