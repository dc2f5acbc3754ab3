// Deep-space part of the model: lunar-solar secular and periodic terms and the 12-hour and
// 24-hour geopotential resonances.

#include <cstdint>

#include "orbits/sgp4_model.hpp"

namespace tarnwick::sgp4_model {
namespace {

// x2o3 is the exponent in aonv below. zes and zns enter only the solar terms, and zel and znl only
// the lunar ones. zns and znl multiply minutes since the epoch in lunar_solar_periodics and scale
// the secular rates.
constexpr double x2o3 = 2.0 / 3.0;
constexpr double zes = 0.01675;
constexpr double zel = 0.05490;
constexpr double zns = 1.19459e-5;
constexpr double znl = 1.5835218e-4;
constexpr double rptim = 4.37526908801129966e-3;  // Earth rotation, rad/min
// A literal, not derived from resonance_step_min, so a change to the step needs a matching change
// here.
constexpr double step2 = 259200.0;                // half the square of the step

// Rates of the resonant mean longitude and mean motion at one integrator state.
void resonance_rates(const Model& m, double atime, ResonanceState& s) {
  // The fasx and g constants are phase offsets subtracted inside the sines and cosines below.
  constexpr double fasx2 = 0.13130908;
  constexpr double fasx4 = 2.8843198;
  constexpr double fasx6 = 0.37448087;
  constexpr double g22 = 5.7686396;
  constexpr double g32 = 0.95240898;
  constexpr double g44 = 1.8014998;
  constexpr double g52 = 1.0508330;
  constexpr double g54 = 4.4108898;

  const double xli = s.xli;
  // xldot is the rate of the resonant longitude: the integrated mean motion xni plus the constant
  // offset xfact set at initialisation.
  s.xldot = s.xni + m.xfact;
  // Any class other than half_day takes this branch. With no resonance, both callers return before
  // reaching this function.
  if (m.irez != Resonance::half_day) {
    s.xndt = m.del1 * std::sin(xli - fasx2) + m.del2 * std::sin(2.0 * (xli - fasx4)) +
             m.del3 * std::sin(3.0 * (xli - fasx6));
    s.xnddt = m.del1 * std::cos(xli - fasx2) + 2.0 * m.del2 * std::cos(2.0 * (xli - fasx4)) +
              3.0 * m.del3 * std::cos(3.0 * (xli - fasx6));
  } else {
    // For half_day, the argument of perigee is advanced only by its secular rate argpdot, to the
    // integrator time atime.
    const double xomi = m.argpo + m.argpdot * atime;
    const double x2omi = xomi + xomi;
    const double x2li = xli + xli;
    s.xndt = m.d2201 * std::sin(x2omi + xli - g22) + m.d2211 * std::sin(xli - g22) +
             m.d3210 * std::sin(xomi + xli - g32) + m.d3222 * std::sin(-xomi + xli - g32) +
             m.d4410 * std::sin(x2omi + x2li - g44) + m.d4422 * std::sin(x2li - g44) +
             m.d5220 * std::sin(xomi + xli - g52) + m.d5232 * std::sin(-xomi + xli - g52) +
             m.d5421 * std::sin(xomi + x2li - g54) + m.d5433 * std::sin(-xomi + x2li - g54);
    s.xnddt =
        m.d2201 * std::cos(x2omi + xli - g22) + m.d2211 * std::cos(xli - g22) +
        m.d3210 * std::cos(xomi + xli - g32) + m.d3222 * std::cos(-xomi + xli - g32) +
        m.d5220 * std::cos(xomi + xli - g52) + m.d5232 * std::cos(-xomi + xli - g52) +
        2.0 * (m.d4410 * std::cos(x2omi + x2li - g44) + m.d4422 * std::cos(x2li - g44) +
               m.d5421 * std::cos(xomi + x2li - g54) + m.d5433 * std::cos(-xomi + x2li - g54));
  }
  // The sum above is the derivative of xndt with respect to xli: each term's factor of 1, 2 or 3
  // matches the multiple of xli in its sine. Multiplying by xldot gives the rate with respect to
  // time, ignoring how xomi changes.
  s.xnddt = s.xnddt * s.xldot;
}

// One Euler-Maclaurin step of the resonance integrator.
ResonanceState resonance_step(const Model& m, const ResonanceState& s, double delt,
                              double atime_after) {
  ResonanceState next;
  // A second-order Taylor step: xndt is the derivative of xldot, and xnddt that of xndt. step2 is
  // half the square of the step, which is the same for a negative delt, so delt must be plus or
  // minus that step.
  next.xli = s.xli + s.xldot * delt + s.xndt * step2;
  next.xni = s.xni + s.xndt * delt + s.xnddt * step2;
  // The rates of the new state are evaluated at the time it stands for, ready for the next step or
  // for the final partial step.
  resonance_rates(m, atime_after, next);
  return next;
}

}  // namespace

// Reads no_unkozai, ecco, nodeo, argpo, inclo, gsto, mdot, nodedot and argpdot-based values from
// m, so these must be set before the call. It fills in, in order, the periodic coefficients, the
// secular rates, the resonance class and, when there is resonance, its coefficients and the cached
// integrator states.
void initialise_deep_space(const InitInput& in, double eccsq, double xpidot, Model& m) {
  constexpr double c1ss = 2.9864797e-6;
  constexpr double c1l = 4.7968065e-7;
  constexpr double zsinis = 0.39785416;
  constexpr double zcosis = 0.91744867;
  constexpr double zcosgs = 0.1945905;
  constexpr double zsings = -0.98088458;

  // Lunar and solar geometry at the epoch.
  const double nm = m.no_unkozai;
  const double em = m.ecco;
  const double snodm = std::sin(m.nodeo);
  const double cnodm = std::cos(m.nodeo);
  const double sinomm = std::sin(m.argpo);
  const double cosomm = std::cos(m.argpo);
  const double sinim = std::sin(m.inclo);
  const double cosim = std::cos(m.inclo);
  const double emsq = em * em;
  const double betasq = 1.0 - emsq;
  const double rtemsq = std::sqrt(betasq);

  const double day = in.epoch_days + 18261.5;  // days since 1900 January 0.5
  const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * day, two_pi);
  const double stem = std::sin(xnodce);
  const double ctem = std::cos(xnodce);
  const double zcosil = 0.91375164 - 0.03568096 * ctem;
  const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
  // zsinil comes from the square root just above. The same sine then divides this quotient and zx
  // below.
  const double zsinhl = 0.089683511 * stem / zsinil;
  const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
  const double gam = 5.8351514 + 0.0019443680 * day;
  double zx = 0.39785416 * stem / zsinil;
  const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
  zx = std::atan2(zx, zy);
  // The lunar angle is built from gam, minus xnodce, plus the atan2 correction; its cosine and
  // sine feed the lunar terms.
  zx = gam + zx - xnodce;
  const double zcosgl = std::cos(zx);
  const double zsingl = std::sin(zx);

  // The same terms once for the Sun, then for the Moon.
  struct Terms {
    double s1, s2, s3, s4, s5, s6, s7;
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
  };
  // Projects the perturbing body's direction, given by the cosines and sines of its g, i and h
  // angles, through the satellite's inclination (a2 to a6) and argument of perigee (x1 to x8). The
  // z and s sums built from these are shared by the secular and periodic terms. cc scales the
  // s-terms through s3 = cc / nm.
  auto terms = [&](double zcosg, double zsing, double zcosi, double zsini, double zcosh,
                   double zsinh, double cc) {
    const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
    const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
    const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
    const double a8 = zsing * zsini;
    const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
    const double a10 = zcosg * zsini;
    const double a2 = cosim * a7 + sinim * a8;
    const double a4 = cosim * a9 + sinim * a10;
    const double a5 = -sinim * a7 + cosim * a8;
    const double a6 = -sinim * a9 + cosim * a10;

    const double x1 = a1 * cosomm + a2 * sinomm;
    const double x2 = a3 * cosomm + a4 * sinomm;
    const double x3 = -a1 * sinomm + a2 * cosomm;
    const double x4 = -a3 * sinomm + a4 * cosomm;
    const double x5 = a5 * sinomm;
    const double x6 = a6 * sinomm;
    const double x7 = a5 * cosomm;
    const double x8 = a6 * cosomm;

    Terms o;
    o.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
    o.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
    o.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
    o.z1 = 3.0 * (a1 * a1 + a2 * a2) + o.z31 * emsq;
    o.z2 = 6.0 * (a1 * a3 + a2 * a4) + o.z32 * emsq;
    o.z3 = 3.0 * (a3 * a3 + a4 * a4) + o.z33 * emsq;
    o.z11 = -6.0 * a1 * a5 + emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
    o.z12 = -6.0 * (a1 * a6 + a3 * a5) +
            emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
    o.z13 = -6.0 * a3 * a6 + emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
    o.z21 = 6.0 * a2 * a5 + emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
    o.z22 =
        6.0 * (a4 * a5 + a2 * a6) + emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
    o.z23 = 6.0 * a4 * a6 + emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
    // Relies on z1 to z3 from the lines above and on z31 to z33 computed first; reordering these
    // lines changes the result.
    o.z1 = o.z1 + o.z1 + betasq * o.z31;
    o.z2 = o.z2 + o.z2 + betasq * o.z32;
    o.z3 = o.z3 + o.z3 + betasq * o.z33;
    o.s3 = cc / nm;
    // rtemsq is the square root of 1 - e squared, so s2 grows without bound as the eccentricity
    // approaches 1.
    o.s2 = -0.5 * o.s3 / rtemsq;
    o.s4 = o.s3 * rtemsq;
    o.s1 = -15.0 * em * o.s4;
    o.s5 = x1 * x3 + x2 * x4;
    o.s6 = x2 * x3 + x1 * x4;
    o.s7 = x2 * x4 - x1 * x3;
    return o;
  };
  const Terms sun = terms(zcosgs, zsings, zcosis, zsinis, cnodm, snodm, c1ss);
  // The h arguments are cos and sin of (node minus the lunar angle whose sine is zsinhl), by the
  // angle-difference identities. The Sun's call uses the node directly.
  const Terms moon = terms(zcosgl, zsingl, zcosil, zsinil, zcoshl * cnodm + zsinhl * snodm,
                           snodm * zcoshl - cnodm * zsinhl, c1l);

  // Starting angles at the epoch for the lunar and solar arguments that lunar_solar_periodics
  // advances with time.
  m.zmol = std::fmod(4.7199672 + 0.22997150 * day - gam, two_pi);
  m.zmos = std::fmod(6.2565837 + 0.017201977 * day, two_pi);

  // Periodic coefficients for the Sun; the Moon's parallel set follows under different names (ee2,
  // e3, xi2 ... xh3). lunar_solar_periodics combines them with the same f2, f3 and sin(zf)
  // factors.
  m.se2 = 2.0 * sun.s1 * sun.s6;
  m.se3 = 2.0 * sun.s1 * sun.s7;
  m.si2 = 2.0 * sun.s2 * sun.z12;
  m.si3 = 2.0 * sun.s2 * (sun.z13 - sun.z11);
  m.sl2 = -2.0 * sun.s3 * sun.z2;
  m.sl3 = -2.0 * sun.s3 * (sun.z3 - sun.z1);
  m.sl4 = -2.0 * sun.s3 * (-21.0 - 9.0 * emsq) * zes;
  m.sgh2 = 2.0 * sun.s4 * sun.z32;
  m.sgh3 = 2.0 * sun.s4 * (sun.z33 - sun.z31);
  m.sgh4 = -18.0 * sun.s4 * zes;
  m.sh2 = -2.0 * sun.s2 * sun.z22;
  m.sh3 = -2.0 * sun.s2 * (sun.z23 - sun.z21);

  m.ee2 = 2.0 * moon.s1 * moon.s6;
  m.e3 = 2.0 * moon.s1 * moon.s7;
  m.xi2 = 2.0 * moon.s2 * moon.z12;
  m.xi3 = 2.0 * moon.s2 * (moon.z13 - moon.z11);
  m.xl2 = -2.0 * moon.s3 * moon.z2;
  m.xl3 = -2.0 * moon.s3 * (moon.z3 - moon.z1);
  m.xl4 = -2.0 * moon.s3 * (-21.0 - 9.0 * emsq) * zel;
  m.xgh2 = 2.0 * moon.s4 * moon.z32;
  m.xgh3 = 2.0 * moon.s4 * (moon.z33 - moon.z31);
  m.xgh4 = -18.0 * moon.s4 * zel;
  m.xh2 = -2.0 * moon.s2 * moon.z22;
  m.xh3 = -2.0 * moon.s2 * (moon.z23 - moon.z21);

  // Lunar-solar secular rates.
  if (nm < 0.0052359877 && nm > 0.0034906585) {
    m.irez = Resonance::synchronous;
  }
  if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) {
    m.irez = Resonance::half_day;
  }
  // Near-equatorial orbits (and near 180 degrees) get no nodal rate: it is singular there.
  const bool equatorial = m.inclo < 5.2359877e-2 || m.inclo > pi - 5.2359877e-2;

  const double ses = sun.s1 * zns * sun.s5;
  const double sis = sun.s2 * zns * (sun.z11 + sun.z13);
  const double sls = -zns * sun.s3 * (sun.z1 + sun.z3 - 14.0 - 6.0 * emsq);
  const double sghs = sun.s4 * zns * (sun.z31 + sun.z33 - 6.0);
  double shs = -zns * sun.s2 * (sun.z21 + sun.z23);
  if (equatorial) {
    shs = 0.0;
  }
  // Turns the nodal term into a rate of the node; when the sine is exactly zero, the division is
  // skipped and the term is left as is.
  if (sinim != 0.0) {
    shs = shs / sinim;
  }
  // Uses shs after the division, so the node's share is removed from the combined perigee-and-node
  // rate.
  const double sgs = sghs - cosim * shs;

  // Each rate is the solar part computed above plus the lunar part computed in place.
  m.dedt = ses + moon.s1 * znl * moon.s5;
  m.didt = sis + moon.s2 * znl * (moon.z11 + moon.z13);
  m.dmdt = sls - znl * moon.s3 * (moon.z1 + moon.z3 - 14.0 - 6.0 * emsq);
  const double sghl = moon.s4 * znl * (moon.z31 + moon.z33 - 6.0);
  double shll = -znl * moon.s2 * (moon.z21 + moon.z23);
  if (equatorial) {
    shll = 0.0;
  }
  m.domdt = sgs + sghl;
  m.dnodt = shs;
  // The lunar nodal term is divided by sinim after sgs has been formed, so it is removed from
  // domdt and added to dnodt here.
  if (sinim != 0.0) {
    m.domdt = m.domdt - cosim / sinim * shll;
    m.dnodt = m.dnodt + shll / sinim;
  }

  // Without resonance, no d or del coefficients, xlamo, xfact or cached steps are written.
  if (m.irez == Resonance::none) {
    return;
  }
  // Geopotential resonance.
  const double theta = std::fmod(m.gsto, two_pi);
  // aonv is (nm / xke)^(2/3). The coefficients below multiply in one more power of it for each
  // higher degree.
  const double aonv = std::pow(nm / xke, x2o3);
  if (m.irez == Resonance::half_day) {
    const double cosisq = cosim * cosim;
    const double e = m.ecco;
    const double esq = eccsq;
    const double eoc = e * esq;
    // The g functions are polynomial fits in e, with different fits chosen at 0.65, 0.715 and 0.7.
    const double g201 = -0.306 - (e - 0.64) * 0.440;
    double g211, g310, g322, g410, g422, g520, g533, g521, g532;
    if (e <= 0.65) {
      g211 = 3.616 - 13.2470 * e + 16.2900 * esq;
      g310 = -19.302 + 117.3900 * e - 228.4190 * esq + 156.5910 * eoc;
      g322 = -18.9068 + 109.7927 * e - 214.6334 * esq + 146.5816 * eoc;
      g410 = -41.122 + 242.6940 * e - 471.0940 * esq + 313.9530 * eoc;
      g422 = -146.407 + 841.8800 * e - 1629.014 * esq + 1083.4350 * eoc;
      g520 = -532.114 + 3017.977 * e - 5740.032 * esq + 3708.2760 * eoc;
    } else {
      g211 = -72.099 + 331.819 * e - 508.738 * esq + 266.724 * eoc;
      g310 = -346.844 + 1582.851 * e - 2415.925 * esq + 1246.113 * eoc;
      g322 = -342.585 + 1554.908 * e - 2366.899 * esq + 1215.972 * eoc;
      g410 = -1052.797 + 4758.686 * e - 7193.992 * esq + 3651.957 * eoc;
      g422 = -3581.690 + 16178.110 * e - 24462.770 * esq + 12422.520 * eoc;
      if (e > 0.715) {
        g520 = -5149.66 + 29936.92 * e - 54087.36 * esq + 31324.56 * eoc;
      } else {
        g520 = 1464.74 - 4664.75 * e + 3763.64 * esq;
      }
    }
    if (e < 0.7) {
      g533 = -919.22770 + 4988.6100 * e - 9064.7700 * esq + 5542.21 * eoc;
      g521 = -822.71072 + 4568.6173 * e - 8491.4146 * esq + 5337.524 * eoc;
      g532 = -853.66600 + 4690.2500 * e - 8624.7700 * esq + 5341.4 * eoc;
    } else {
      g533 = -37995.780 + 161616.52 * e - 229838.20 * esq + 109377.94 * eoc;
      g521 = -51752.104 + 218913.95 * e - 309468.16 * esq + 146349.42 * eoc;
      g532 = -40023.880 + 170470.89 * e - 242699.48 * esq + 115605.82 * eoc;
    }

    const double sini2 = sinim * sinim;
    const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
    const double f221 = 1.5 * sini2;
    const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
    const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
    const double f441 = 35.0 * sini2 * f220;
    const double f442 = 39.3750 * sini2 * sini2;
    const double f522 = 9.84375 * sinim *
                        (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) +
                         0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
    const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                 6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
    const double f542 =
        29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
    const double f543 =
        29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
    constexpr double root22 = 1.7891679e-6;
    constexpr double root32 = 3.7393792e-7;
    constexpr double root44 = 7.3636953e-9;
    constexpr double root52 = 1.1428639e-7;
    constexpr double root54 = 2.1765803e-9;
    const double xno2 = nm * nm;
    const double ainv2 = aonv * aonv;
    // temp1 starts at 3 nm² aonv² and gains one factor of aonv for each step from the d22 to the
    // d32, d44 and d5x terms. The d44 and d54 terms carry an extra factor of 2.
    double temp1 = 3.0 * xno2 * ainv2;
    double temp = temp1 * root22;
    m.d2201 = temp * f220 * g201;
    m.d2211 = temp * f221 * g211;
    temp1 = temp1 * aonv;
    temp = temp1 * root32;
    m.d3210 = temp * f321 * g310;
    m.d3222 = temp * f322 * g322;
    temp1 = temp1 * aonv;
    temp = 2.0 * temp1 * root44;
    m.d4410 = temp * f441 * g410;
    m.d4422 = temp * f442 * g422;
    temp1 = temp1 * aonv;
    temp = temp1 * root52;
    m.d5220 = temp * f522 * g520;
    m.d5232 = temp * f523 * g532;
    temp = 2.0 * temp1 * root54;
    m.d5421 = temp * f542 * g521;
    m.d5433 = temp * f543 * g533;
    // xlamo is M + 2Ω - 2θ. xfact is that angle's secular rate, mdot + dmdt + 2(nodedot + dnodt) -
    // 2 rptim, minus no_unkozai, so that xldot = xni + xfact follows the angle.
    m.xlamo = std::fmod(m.mo + m.nodeo + m.nodeo - theta - theta, two_pi);
    m.xfact = m.mdot + m.dmdt + 2.0 * (m.nodedot + m.dnodt - rptim) - m.no_unkozai;
  } else {
    constexpr double q22 = 1.7891679e-6;
    constexpr double q31 = 2.1460748e-6;
    constexpr double q33 = 2.2123015e-7;
    const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
    const double g310 = 1.0 + 2.0 * emsq;
    const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
    const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
    const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
    double f330 = 1.0 + cosim;
    f330 = 1.875 * f330 * f330 * f330;
    const double del1 = 3.0 * nm * nm * aonv * aonv;
    m.del2 = 2.0 * del1 * f220 * g200 * q22;
    m.del3 = 3.0 * del1 * f330 * g300 * q33 * aonv;
    m.del1 = del1 * f311 * g310 * q31 * aonv;
    // Here xlamo is M + Ω + ω - θ, and xfact is its rate less no_unkozai, with xpidot the rate the
    // caller passes in.
    m.xlamo = std::fmod(m.mo + m.nodeo + m.argpo - theta, two_pi);
    m.xfact = m.mdot + xpidot - rptim + m.dmdt + m.domdt + m.dnodt - m.no_unkozai;
  }

  // Integrate the first steps on both sides of the epoch once and for all.
  constexpr int n = resonance_cached_steps;
  // resonance_steps[n] is the epoch. Index n + k is k steps after it and n - k is k steps before.
  // Each state is built from its neighbour nearer the epoch, so k must increase.
  ResonanceState& at_epoch = m.resonance_steps[n];
  at_epoch.xli = m.xlamo;
  at_epoch.xni = m.no_unkozai;
  resonance_rates(m, 0.0, at_epoch);
  for (int k = 1; k <= n; ++k) {
    const double step = resonance_step_min;
    m.resonance_steps[n + k] = resonance_step(m, m.resonance_steps[n + k - 1], step, k * step);
    m.resonance_steps[n - k] = resonance_step(m, m.resonance_steps[n - k + 1], -step, -k * step);
  }
}

// s must already hold the caller's mean elements. The lunar-solar secular rates times t are added
// to them, and with resonance, nm and mm are replaced by the integrated values.
void deep_space_secular(const Model& m, double t, DeepSecular& s) {
  s.em = s.em + m.dedt * t;
  s.inclm = s.inclm + m.didt * t;
  s.argpm = s.argpm + m.domdt * t;
  s.nodem = s.nodem + m.dnodt * t;
  s.mm = s.mm + m.dmdt * t;
  if (m.irez == Resonance::none) {
    return;
  }

  // The integrator walks from the epoch in whole steps towards t and stops within one step of
  // it; count those steps exactly as the walk would.
  const double delt = t > 0.0 ? resonance_step_min : -resonance_step_min;
  // The floor of |t| / step is corrected in both directions against rounding. With a step of 720
  // minutes, t = 1500 gives 2 steps and a remainder of 60 minutes. t = 1440 also gives 2 steps and
  // a remainder of 0, since the remainder must be below one step.
  std::int64_t steps = static_cast<std::int64_t>(std::fabs(t) / resonance_step_min);
  while (steps > 0 && std::fabs(t - static_cast<double>(steps - 1) * delt) < resonance_step_min) {
    --steps;
  }
  while (std::fabs(t - static_cast<double>(steps) * delt) >= resonance_step_min) {
    ++steps;
  }
  constexpr int cached = resonance_cached_steps;
  // Up to resonance_cached_steps steps come from the table, which is indexed down from the epoch
  // for negative t. Steps beyond that are integrated here starting from the last cached state.
  const std::int64_t from_cache = steps < cached ? steps : cached;
  ResonanceState st = m.resonance_steps[cached + (t > 0.0 ? from_cache : -from_cache)];
  double atime = static_cast<double>(from_cache) * delt;
  for (std::int64_t k = from_cache; k < steps; ++k) {
    atime = atime + delt;
    st = resonance_step(m, st, delt, atime);
  }

  // ft is the remainder past the last whole step, below one step in size; the Taylor terms below
  // carry the state across it.
  const double ft = t - atime;
  const double theta = std::fmod(m.gsto + t * rptim, two_pi);
  s.nm = st.xni + st.xndt * ft + st.xnddt * ft * ft * 0.5;
  const double xl = st.xli + st.xldot * ft + st.xndt * ft * ft * 0.5;
  // Recovers the mean anomaly from the resonant longitude by inverting xlamo's definitions, using
  // nodem and argpm as already advanced at the top of this function.
  if (m.irez != Resonance::synchronous) {
    s.mm = xl - 2.0 * s.nodem + 2.0 * theta;
  } else {
    s.mm = xl - s.nodem - s.argpm + theta;
  }
  const double dndt = s.nm - m.no_unkozai;
  s.nm = m.no_unkozai + dndt;
}

// p must already hold the elements the periodics are added to. The function also stores the sine
// and cosine of the perturbed inclination in p.
void lunar_solar_periodics(const Model& m, double t, Periodic& p) {
  // Solar terms.
  double zm = m.zmos + zns * t;
  double zf = zm + 2.0 * zes * std::sin(zm);
  double sinzf = std::sin(zf);
  double f2 = 0.5 * sinzf * sinzf - 0.25;
  double f3 = -0.5 * sinzf * std::cos(zf);
  const double ses = m.se2 * f2 + m.se3 * f3;
  const double sis = m.si2 * f2 + m.si3 * f3;
  const double sls = m.sl2 * f2 + m.sl3 * f3 + m.sl4 * sinzf;
  const double sghs = m.sgh2 * f2 + m.sgh3 * f3 + m.sgh4 * sinzf;
  const double shs = m.sh2 * f2 + m.sh3 * f3;
  // Lunar terms.
  zm = m.zmol + znl * t;
  zf = zm + 2.0 * zel * std::sin(zm);
  sinzf = std::sin(zf);
  f2 = 0.5 * sinzf * sinzf - 0.25;
  f3 = -0.5 * sinzf * std::cos(zf);
  const double sel = m.ee2 * f2 + m.e3 * f3;
  const double sil = m.xi2 * f2 + m.xi3 * f3;
  const double sll = m.xl2 * f2 + m.xl3 * f3 + m.xl4 * sinzf;
  const double sghl = m.xgh2 * f2 + m.xgh3 * f3 + m.xgh4 * sinzf;
  const double shll = m.xh2 * f2 + m.xh3 * f3;

  const double pe = ses + sel;
  const double pinc = sis + sil;
  const double pl = sls + sll;
  double pgh = sghs + sghl;
  double ph = shs + shll;

  // Inclination is perturbed first; its sine and cosine are used in both branches below.
  p.inclp = p.inclp + pinc;
  p.ep = p.ep + pe;
  const double sinip = std::sin(p.inclp);
  const double cosip = std::cos(p.inclp);
  p.sinip = sinip;
  p.cosip = cosip;

  // Below 0.2 rad of (perturbed) inclination the node is ill-defined: apply the periodics to
  // the equinoctial-like elements instead (Lyddane).
  if (p.inclp >= 0.2) {
    // The node and perigee terms are divided by the perturbed sine here, and the node's share is
    // removed from the perigee term through cosip.
    ph = ph / sinip;
    pgh = pgh - cosip * ph;
    p.argpp = p.argpp + pgh;
    p.nodep = p.nodep + ph;
    p.mp = p.mp + pl;
  } else {
    const double sinop = std::sin(p.nodep);
    const double cosop = std::cos(p.nodep);
    // alfdp and betdp are sinip times the sine and cosine of the node. They are perturbed as
    // components, which stays defined near zero inclination, and the node is recovered with atan2.
    double alfdp = sinip * sinop;
    double betdp = sinip * cosop;
    const double dalf = ph * cosop + pinc * cosip * sinop;
    const double dbet = -ph * sinop + pinc * cosip * cosop;
    alfdp = alfdp + dalf;
    betdp = betdp + dbet;
    // fmod keeps the sign, so the node is in (-2π, 2π) before it enters the longitude xls.
    p.nodep = std::fmod(p.nodep, two_pi);
    double xls = p.mp + p.argpp + cosip * p.nodep;
    const double dls = pl + pgh - pinc * p.nodep * sinip;
    xls = xls + dls;
    const double xnoh = p.nodep;
    p.nodep = std::atan2(alfdp, betdp);
    // atan2 gives a value in [-π, π], and a jump of more than π is undone by a whole turn. For
    // example, a previous node of 3.1 and a result of -3.1 differ by 6.2, so 2π is added, giving
    // about 3.183.
    if (std::fabs(xnoh - p.nodep) > pi) {
      if (p.nodep < xnoh) {
        p.nodep = p.nodep + two_pi;
      } else {
        p.nodep = p.nodep - two_pi;
      }
    }
    p.mp = p.mp + pl;
    // The argument of perigee is whatever makes mp + argpp + cosip times nodep equal the perturbed
    // longitude xls.
    p.argpp = xls - p.mp - cosip * p.nodep;
  }
}

}  // namespace tarnwick::sgp4_model
