#!/usr/bin/env python3
"""Writes a generated nationwide rate table for benchmarks: ZIP codes spread over the states,
each with three periods (to 2025-12-31, the first half of 2026, from 2026-07-01 on). The names
and rates are made up; only their shape (number of rows, distinct names, rates of a few digits)
is that of a real table. Usage: gen-rate-table.py OUT.csv [ZIP_CODES] [SEED]"""
import random
import sys

STATES = ("AL AK AZ AR CA CO CT DE DC FL GA HI ID IL IN IA KS KY LA ME MD MA MI MN MS MO MT NE NV "
          "NH NJ NM NY NC ND OH OK OR PA RI SC SD TN TX UT VT VA WA WV WI WY").split()
SYLLABLES = ["ash", "bel", "bro", "cal", "dun", "elm", "fair", "glen", "har", "kings", "lake",
             "mar", "new", "oak", "pine", "red", "ros", "spring", "wood", "ver", "wil", "mont"]
ENDINGS = ["ton", "ville", "field", "burg", "dale", "port", " City", " Falls", "wood", " Springs"]


def name(rng, parts):
    return "".join(rng.choice(SYLLABLES) for _ in range(parts)).capitalize() + rng.choice(ENDINGS)


def rate(rng, choices):
    return rng.choice(choices)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 42000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    zips = sorted(rng.sample(range(501, 99951), count))
    counties = [name(rng, 1) for _ in range(3100)]
    cities = [name(rng, 2) for _ in range(26000)]
    state_rates = ["4", "4.225", "5", "5.3", "5.5", "6", "6.25", "6.35", "6.5", "7", "7.25"]
    local_rates = ["0", "0", "0.25", "0.5", "1", "1.25", "1.5", "1.75", "2", "2.5", "3", "0.125"]
    periods = [("", "2025-12-31"), ("2026-01-01", "2026-06-30"), ("2026-07-01", "")]
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("zip,state,county,city,state_rate,county_rate,city_rate,special_rate,"
                "combined_rate,first_day,last_day\n")
        for z in zips:
            state = STATES[z * len(STATES) // 100000]
            county = counties[rng.randrange(len(counties))]
            city = cities[rng.randrange(len(cities))]
            for first, last in periods:
                texts = [rate(rng, state_rates), rate(rng, local_rates), rate(rng, local_rates),
                         rate(rng, local_rates)]
                # Exact sums in millionths of a percent.
                units = [round(float(t) * 1000000) for t in texts]
                total = sum(units)
                combined = f"{total // 1000000}.{total % 1000000:06d}".rstrip("0").rstrip(".")
                f.write(f"{z:05d},{state},{county},{city},{','.join(texts)},{combined},"
                        f"{first},{last}\n")


if __name__ == "__main__":
    main()
