#!/usr/bin/env python3
"""Writes a nationwide input for `quenmarkd import sst`: a rate file, a boundary file and the ZIP
directory they need, for every ZIP code of data/zip-directory.csv plus made-up ZIP codes up to
the count asked for (default 42000). Each ZIP code gets one Z record; each county and each city
gets rates for three periods (last year, this quarter, open from next quarter), so every ZIP code
imports as three rows. The rates are invented and deterministic; they only have to look like
real ones to the importer and the server.

Usage: gen-import-input.py ZIP_DIRECTORY OUT_DIR [COUNT]
Writes OUT_DIR/rates.csv, OUT_DIR/boundary.csv and OUT_DIR/zip-directory.csv."""

import bisect
import datetime
import os
import sys
import zlib

FIPS = {
    "AL": 1, "AK": 2, "AZ": 4, "AR": 5, "CA": 6, "CO": 8, "CT": 9, "DE": 10, "DC": 11, "FL": 12,
    "GA": 13, "HI": 15, "ID": 16, "IL": 17, "IN": 18, "IA": 19, "KS": 20, "KY": 21, "LA": 22,
    "ME": 23, "MD": 24, "MA": 25, "MI": 26, "MN": 27, "MS": 28, "MO": 29, "MT": 30, "NE": 31,
    "NV": 32, "NH": 33, "NJ": 34, "NM": 35, "NY": 36, "NC": 37, "ND": 38, "OH": 39, "OK": 40,
    "OR": 41, "PA": 42, "RI": 44, "SC": 45, "SD": 46, "TN": 47, "TX": 48, "UT": 49, "VT": 50,
    "VA": 51, "WA": 53, "WV": 54, "WI": 55, "WY": 56,
}  # the states and the district that the rate table holds; territories are left out


def pick(text, low, high, step):
    """A deterministic rate (a fraction) between low and high in steps of step."""
    n = int(round((high - low) / step)) + 1
    return low + (zlib.crc32(text.encode()) % n) * step


def day(d):
    return d.strftime("%Y%m%d")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 42000
    places = {}
    with open(source, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or line.startswith("zip,"):
                continue
            z, state, county, city = line.split(",")
            if state in FIPS:
                places[z] = (state, county, city)
    known = sorted(places)
    # Made-up ZIP codes spread over the unused numbers, each in the state and county of the
    # nearest ZIP code below it.
    unused = ["%05d" % n for n in range(100000) if "%05d" % n not in places]
    need = max(0, count - len(places))
    for i in range(need):
        z = unused[i * len(unused) // need]
        lower = known[max(0, bisect.bisect_left(known, z) - 1)]
        state, county, _ = places[lower]
        places[z] = (state, county, "Bench " + z)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "zip-directory.csv"), "w", encoding="utf-8") as f:
        f.write("zip,state,county,city\n")
        for z in sorted(places):
            f.write("%s,%s,%s,%s\n" % ((z,) + places[z]))

    today = datetime.date.today()
    quarter = datetime.date(today.year, 3 * ((today.month - 1) // 3) + 1, 1)
    next_quarter = (quarter + datetime.timedelta(days=95)).replace(day=1)
    last_year = quarter - datetime.timedelta(days=365)
    periods = [
        (day(last_year), day(quarter - datetime.timedelta(days=1))),
        (day(quarter), day(next_quarter - datetime.timedelta(days=1))),
        (day(next_quarter), "99991231"),
    ]
    counties, cities = {}, {}
    for z, (state, county, city) in places.items():
        counties.setdefault((state, county), len(counties) % 999 + 1)
        cities.setdefault((state, city), len(cities) % 99999 + 1)
    with open(os.path.join(out, "rates.csv"), "w") as f:
        for state, fips in sorted(FIPS.items()):
            rate = pick(state, 0.04, 0.07, 0.0025)
            f.write("%02d,45,%02d,%.6f,%.6f,0,0,%s,99991231\n" % (fips, fips, rate, rate, periods[0][0]))
        for (state, county), code in sorted(counties.items()):
            for i, (first, last) in enumerate(periods):
                rate = pick("%s|%s|%d" % (state, county, i), 0, 0.02, 0.00125)
                f.write("%02d,00,%03d,%.6f,%.6f,0,0,%s,%s\n" % (FIPS[state], code, rate, rate, first, last))
        for (state, city), code in sorted(cities.items()):
            for i, (first, last) in enumerate(periods):
                rate = pick("%s|%s|%d" % (state, city, i), 0.00125, 0.02, 0.00125)
                f.write("%02d,01,%05d,%.6f,%.6f,0,0,%s,%s\n" % (FIPS[state], code, rate, rate, first, last))
    with open(os.path.join(out, "boundary.csv"), "w") as f:
        for z in sorted(places):
            state, county, city = places[z]
            fields = [""] * 89
            fields[0], fields[1], fields[2] = "Z", periods[0][0], "99991231"
            fields[17] = fields[19] = z
            fields[22] = "%02d" % FIPS[state]
            fields[24] = "%03d" % counties[(state, county)]
            fields[25] = "%05d" % cities[(state, city)]
            f.write(",".join(fields) + "\n")
    print("gen-import-input: %d ZIP codes, %d counties, %d cities, 3 periods from %s"
          % (len(places), len(counties), len(cities), periods[0][0]))


if __name__ == "__main__":
    main()
