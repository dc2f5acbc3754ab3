#!/usr/bin/python3
"""Independent pass search with python-sgp4 (WGS-84, improved mode), for the pass tests.

Reads from standard input:
  STATION lat_deg lon_deg alt_m
  WINDOW start_ns end_ns            (nanoseconds since 1970-01-01 UTC)
  SET norad epoch_ns bstar ecc argp_deg incl_deg ma_deg n_rev_day raan_deg
  LOOK norad t_ns
  ...
Writes one line per pass and per look:
  PASS norad aos_ns los_ns|- dense_max_deg grid_max_deg grid_max_ns
  LOOK norad t_ns az_deg el_deg range_km | LOOK norad t_ns error

The search is its own: elevations every 5 s through the window, each horizon crossing
bisected to a millisecond. grid_max is the highest elevation at the instants start + k * 15 s
(and the window's end) that lie inside the pass; dense_max the highest of the 5 s samples.
"""

import math
import sys

from sgp4.api import WGS84, Satrec

XPDOTP = 1440.0 / (2.0 * math.pi)
DEG = math.pi / 180.0
NS_PER_DAY = 86400 * 10**9
UNIX_TO_1950_DAYS = 7306  # 1949-12-31 to 1970-01-01
A_KM = 6378.137
E2 = 0.0066943799901413165


def civil_from_days(z):
    # Howard Hinnant's algorithm: days since 1970-01-01 to year, month, day.
    z += 719468
    era = (z if z >= 0 else z - 146096) // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return (y + 1 if m <= 2 else y), m, d


def julian_date(t_ns):
    days, rest = divmod(t_ns, NS_PER_DAY)
    y, m, d = civil_from_days(days)
    if m <= 2:
        y -= 1
        m += 12
    a = math.floor(y / 100)
    b = 2 - a + math.floor(a / 4)
    return (math.floor(365.25 * (y + 4716)) + math.floor(30.6001 * (m + 1)) + d + b - 1524.5
            + (rest / 1e9) / 86400.0)


def gmst_rad(jd):
    d = jd - 2451545.0
    t = d / 36525.0
    theta = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t ** 3 / 38710000.0
    return (theta % 360.0) * DEG


class Station:
    def __init__(self, lat, lon, alt_m):
        self.phi, self.lam = lat * DEG, lon * DEG
        h = alt_m / 1000.0
        sp, cp = math.sin(self.phi), math.cos(self.phi)
        n = A_KM / math.sqrt(1 - E2 * sp * sp)
        self.pos = ((n + h) * cp * math.cos(self.lam), (n + h) * cp * math.sin(self.lam),
                    (n * (1 - E2) + h) * sp)

    def look(self, r, t_ns):
        th = gmst_rad(julian_date(t_ns))
        x, y, z = r
        xe = x * math.cos(th) + y * math.sin(th)
        ye = -x * math.sin(th) + y * math.cos(th)
        rx, ry, rz = xe - self.pos[0], ye - self.pos[1], z - self.pos[2]
        sp, cp, sl, cl = math.sin(self.phi), math.cos(self.phi), math.sin(self.lam), math.cos(self.lam)
        up = cp * cl * rx + cp * sl * ry + sp * rz
        north = -sp * cl * rx - sp * sl * ry + cp * rz
        east = -sl * rx + cl * ry
        rng = math.sqrt(up * up + north * north + east * east)
        return math.degrees(math.atan2(east, north)) % 360.0, math.degrees(math.asin(up / rng)), rng


class Satellite:
    def __init__(self, fields):
        self.norad = int(fields[0])
        self.epoch_ns = int(fields[1])
        bstar, ecc, argp, incl, ma, n, raan = map(float, fields[2:9])
        whole, rest = divmod(self.epoch_ns + UNIX_TO_1950_DAYS * NS_PER_DAY, NS_PER_DAY)
        self.sat = Satrec()
        self.sat.sgp4init(WGS84, 'i', self.norad, whole + rest / 86400e9, bstar, 0.0, 0.0, ecc,
                          argp * DEG, incl * DEG, ma * DEG, n / XPDOTP, raan * DEG)

    def position(self, t_ns):
        d = t_ns - self.epoch_ns
        ms = d // 10**6 if d >= 0 else -((-d) // 10**6)
        code, r, _ = self.sat.sgp4_tsince(ms / 60000.0)
        return r if code == 0 else None


def elevation(sat, station, t_ns):
    r = sat.position(t_ns)
    return None if r is None else station.look(r, t_ns)[1]


def crossing(sat, station, lo, hi, rising):
    # The first millisecond at or above the horizon (rising) or below it (setting).
    while hi - lo > 10**6:
        mid = (lo + hi) // 2
        el = elevation(sat, station, mid)
        above = el is not None and el >= 0
        if above == rising:
            hi = mid
        else:
            lo = mid
    return hi


def passes(sat, station, start, end):
    step = 5 * 10**9
    times = list(range(start, end, step)) + [end]
    els = [elevation(sat, station, t) for t in times]
    out = []
    aos = None
    for i, (t, el) in enumerate(zip(times, els)):
        up = el is not None and el >= 0
        if up and aos is None:
            aos = start if i == 0 else crossing(sat, station, times[i - 1], t, True)
        elif not up and aos is not None and el is not None:
            out.append((aos, crossing(sat, station, times[i - 1], t, False)))
            aos = None
    if aos is not None:
        out.append((aos, None))
    result = []
    for aos, los in out:
        stop = end if los is None else los
        dense = max(e for t, e in zip(times, els) if aos <= t <= stop and e is not None)
        grid = [t for t in range(start, end, 15 * 10**9)] + [end]
        inside = [(elevation(sat, station, t), t) for t in grid if aos <= t < stop or t == stop == end]
        inside = [(e, t) for e, t in inside if e is not None and e >= 0]
        best = max(inside, key=lambda et: et[0]) if inside else (float('nan'), 0)
        # The first instant of the highest value, as a strict "greater than" keeps it.
        best_t = min(t for e, t in inside if e == best[0]) if inside else 0
        result.append((aos, los, dense, best[0], best_t))
    return result


def main():
    station = None
    start = end = 0
    sats = {}
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == 'STATION':
            station = Station(*map(float, f[1:4]))
        elif f[0] == 'WINDOW':
            start, end = int(f[1]), int(f[2])
        elif f[0] == 'SET':
            sat = Satellite(f[1:])
            sats[sat.norad] = sat
            for aos, los, dense, grid_max, grid_t in passes(sat, station, start, end):
                print('PASS', sat.norad, aos, '-' if los is None else los, repr(dense),
                      repr(grid_max), grid_t)
        elif f[0] == 'LOOK':
            sat, t = sats[int(f[1])], int(f[2])
            r = sat.position(t)
            if r is None:
                print('LOOK', sat.norad, t, 'error')
            else:
                print('LOOK', sat.norad, t, *map(repr, station.look(r, t)))
    sys.stdout.flush()


if __name__ == '__main__':
    main()
