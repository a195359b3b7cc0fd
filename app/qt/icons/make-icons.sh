#!/usr/bin/env bash
# Draws the program icon (a paper receipt with a percent sign) once at 192 px and scales it down
# to the sizes the window system asks for. The PNGs are committed; rerun this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT

# Receipt outline: straight top, zigzag tear-off edge at the bottom.
receipt="36,14 156,14 156,170 141,182 126,170 111,182 96,170 81,182 66,170 51,182 36,170"
"$convert" -size 192x192 xc:none \
  -fill '#fdfdf6' -stroke '#4a4a4a' -strokewidth 7 -draw "polygon $receipt" \
  -stroke '#9a9a9a' -strokewidth 8 -draw "line 58,42 134,42" -draw "line 58,64 114,64" \
  -fill none -stroke '#17804a' -strokewidth 11 \
  -draw "circle 74,104 74,120" -draw "circle 118,146 118,162" \
  -strokewidth 12 -draw "line 128,92 64,158" \
  "$big"
for size in 16 32 48; do
  "$convert" "$big" -filter Lanczos -resize ${size}x${size} -strip "zentab-${size}.png"
done
