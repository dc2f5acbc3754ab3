#!/usr/bin/python3
"""Independent Sun and Moon look angles from ERFA, for the sun_moon tests.

Reads lines "lat_deg lon_deg alt_m year month day hour minute second" from
the file named first and writes one line per case to the file named second:
"sun_az sun_el sun_km moon_az moon_el moon_km" (degrees, km).

The comparison is of geometric positions, so the reference leaves out what
the station does not apply: no light time or aberration (epv00 and moon98
give geometric positions), no nutation (bias-precession matrix only, and the
mean sidereal angle), no refraction, no polar motion. UT1 is taken as UTC
and TT as TAI + 32.184 s from ERFA's leap-second table; past its table ERFA
keeps the last offset, which differs from the station's extrapolated Delta T
by some seconds of time (a few arcseconds of the Moon's motion). The Sun is
seen from the geocentre, as the station sees it (its parallax is below 9");
the Moon from the station. ERFA's Moon (moon98) is the abridged lunar series
the station itself evaluates; the station's tests check that series against
the full ELP-2000/82 theory separately.
"""

import sys
import warnings

import erfa
import numpy as np

AU_KM = 149597870.7


def horizontal(vector, lst, lat):
    """Azimuth from north and elevation (degrees) of a vector in the mean
    equator and equinox of date, seen with the geodetic vertical."""
    up = np.array([np.cos(lat) * np.cos(lst), np.cos(lat) * np.sin(lst), np.sin(lat)])
    east = np.array([-np.sin(lst), np.cos(lst), 0.0])
    north = np.cross(up, east)
    v = vector / np.linalg.norm(vector)
    el = np.degrees(np.arcsin(np.dot(v, up)))
    az = np.degrees(np.arctan2(np.dot(v, east), np.dot(v, north))) % 360.0
    return az, el


def case(lat_deg, lon_deg, alt_m, year, month, day, hour, minute, second):
    utc1, utc2 = erfa.dtf2d("UTC", year, month, day, hour, minute, second)
    tai1, tai2 = erfa.utctai(utc1, utc2)
    tt1, tt2 = erfa.taitt(tai1, tai2)

    to_date = erfa.pmat06(tt1, tt2)
    gmst = erfa.gmst06(utc1, utc2, tt1, tt2)
    lon = np.radians(lon_deg)
    lat = np.radians(lat_deg)

    station_itrs = np.asarray(erfa.gd2gc(1, lon, lat, alt_m)) / 1000.0
    c, s = np.cos(gmst), np.sin(gmst)
    station = np.array([c * station_itrs[0] - s * station_itrs[1],
                        s * station_itrs[0] + c * station_itrs[1],
                        station_itrs[2]])

    helio_earth, _ = erfa.epv00(tt1, tt2)
    sun = to_date @ (-np.asarray(helio_earth["p"]) * AU_KM)
    moon = to_date @ (np.asarray(erfa.moon98(tt1, tt2)["p"]) * AU_KM)

    lst = gmst + lon
    sun_az, sun_el = horizontal(sun, lst, lat)
    moon_az, moon_el = horizontal(moon - station, lst, lat)
    return (sun_az, sun_el, np.linalg.norm(sun), moon_az, moon_el, np.linalg.norm(moon))


def main():
    warnings.simplefilter("ignore", erfa.ErfaWarning)
    lines = []
    with open(sys.argv[1], encoding="ascii") as cases:
        for line in cases:
            if not line.strip():
                continue
            f = line.split()
            values = case(float(f[0]), float(f[1]), float(f[2]), int(f[3]), int(f[4]),
                          int(f[5]), int(f[6]), int(f[7]), float(f[8]))
            lines.append(" ".join(f"{v:.9f}" for v in values))
    with open(sys.argv[2], "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
