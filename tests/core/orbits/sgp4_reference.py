#!/usr/bin/python3
"""Reference positions from python-sgp4 (WGS-84, improved mode) for the propagator tests.

Usage: sgp4_reference.py CASES [--verification]

CASES holds one element set a line, as the members of our element record:
  name norad epoch_ns bstar ndot nddot ecc argp_deg incl_deg ma_deg n_rev_day raan_deg
(epoch_ns: nanoseconds since 1970-01-01 UTC; ndot in rev/day^2, nddot in rev/day^3).
With --verification the sets of Vallado's SGP4-VER.TLE shipped with python-sgp4 follow, turned
into the same members by twoline2rv.

Output, per set:
  SET <the members as above> method=<n|d> irez=<0|1|2> isimp=<0|1>
  INIT ok | INIT error <code> | INIT exception <type>
  P <t_min> <code> [x y z vx vy vz]      (positions only when code is 0)
  END
"""

import datetime
import math
import os
import sys

from sgp4 import api as sgp4_api
from sgp4.api import WGS84, Satrec

XPDOTP = 1440.0 / (2.0 * math.pi)
DEG_TO_RAD = math.pi / 180.0
NS_PER_DAY = 86400 * 10**9
UNIX_TO_1950_DAYS = (datetime.date(1970, 1, 1) - datetime.date(1949, 12, 31)).days


def epoch_days(epoch_ns):
    # Days since 1949-12-31 00:00 UT; whole days and fraction kept apart until the final sum.
    whole, rest = divmod(epoch_ns + UNIX_TO_1950_DAYS * NS_PER_DAY, NS_PER_DAY)
    return whole + rest / 86400e9


def sample_times(extra):
    times = [(k * 144 - 43200) / 10 for k in range(601)]  # -3 to +3 days, every 14.4 min
    times += [-1440.123456, -0.001, 0.001, 1e-9, 719.999999, 720.000001, 1439.5, 2160.25]
    # Beyond the first fifteen days the resonance integrator runs on from its last stored step.
    times += [21599.9, 21600.0, 22320.5, 30000.3, -30000.3, 43210.7]
    return times + extra


def run(name, norad, epoch_ns, members, extra_times):
    bstar, ndot, nddot, ecc, argp, incl, ma, n, raan = members
    sat = Satrec()
    try:
        sat.sgp4init(WGS84, 'i', norad, epoch_days(epoch_ns), bstar, ndot / (XPDOTP * 1440.0),
                     nddot / (XPDOTP * 1440.0 * 1440.0), ecc, argp * DEG_TO_RAD,
                     incl * DEG_TO_RAD, ma * DEG_TO_RAD, n / XPDOTP, raan * DEG_TO_RAD)
        init = 'ok' if sat.error == 0 else 'error %d' % sat.error
    except (ArithmeticError, ValueError, TypeError) as e:
        init = 'exception ' + type(e).__name__
    method = getattr(sat, 'method', 'n') or 'n'
    print('SET', name, norad, epoch_ns, *map(repr, members),
          'method=%s irez=%d isimp=%d' % (method, getattr(sat, 'irez', 0) or 0,
                                          getattr(sat, 'isimp', 0) or 0))
    print('INIT', init)
    if init == 'ok':
        for t in sample_times(extra_times):
            try:
                code, r, v = sat.sgp4_tsince(t)
            except (ArithmeticError, ValueError, TypeError):
                code = -1
            if code == 0:
                print('P', repr(t), 0, *map(repr, r), *map(repr, v))
            else:
                print('P', repr(t), code)
    print('END')


def verification_sets():
    path = os.path.join(os.path.dirname(sgp4_api.__file__), 'SGP4-VER.TLE')
    with open(path) as f:
        lines = [line.rstrip('\n') for line in f if not line.startswith('#')]
    pairs = [(a, b) for a, b in zip(lines, lines[1:]) if a.startswith('1 ') and b.startswith('2 ')]
    if len(pairs) < 30:
        sys.exit('too few element sets in ' + path)
    for line1, line2 in pairs:
        sat = Satrec.twoline2rv(line1, line2, WGS84)
        year = sat.epochyr + (2000 if sat.epochyr < 57 else 1900)
        jan1 = (datetime.date(year, 1, 1) - datetime.date(1970, 1, 1)).days
        epoch_ns = jan1 * NS_PER_DAY + round((sat.epochdays - 1.0) * 86400e9)
        members = (sat.bstar, sat.ndot * XPDOTP * 1440.0, sat.nddot * XPDOTP * 1440.0 * 1440.0,
                   sat.ecco, math.degrees(sat.argpo), math.degrees(sat.inclo),
                   math.degrees(sat.mo), sat.no_kozai * XPDOTP, math.degrees(sat.nodeo))
        # The span each case was published for: start, stop and step in minutes.
        start, stop, step = (float(x) for x in line2[69:].split()[:3])
        count = min(int((stop - start) / step) + 1, 400)
        extra = [start + k * step for k in range(count)]
        yield 'ver-%05d' % sat.satnum, sat.satnum, epoch_ns, members, extra


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            name, norad, epoch_ns = fields[0], int(fields[1]), int(fields[2])
            run(name, norad, epoch_ns, tuple(float(x) for x in fields[3:12]), [])
    if '--verification' in sys.argv[2:]:
        for case in verification_sets():
            run(*case)


if __name__ == '__main__':
    main()
