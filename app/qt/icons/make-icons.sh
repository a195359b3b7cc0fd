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
for size in 32 48; do
  "$convert" "$big" -filter Lanczos -resize ${size}x${size} -strip "zentab-${size}.png"
done

# At 16 px the fine strokes blur; a simpler drawing on a 4x grid keeps the percent sign legible.
small="8,2 56,2 56,58 48,62 40,58 32,62 24,58 16,62 8,58"
"$convert" -size 64x64 xc:none \
  -fill '#fdfdf6' -stroke '#4a4a4a' -strokewidth 4 -draw "polygon $small" \
  -stroke '#9a9a9a' -strokewidth 4 -draw "line 18,12 46,12" \
  -fill '#17804a' -stroke none \
  -draw "rectangle 16,24 27,35" -draw "rectangle 36,44 47,55" \
  -stroke '#17804a' -strokewidth 7 -draw "line 46,24 18,54" \
  -fill '#fdfdf6' -stroke none -draw "rectangle 20,28 23,31" -draw "rectangle 40,48 43,51" \
  -filter Box -resize 16x16 -strip zentab-16.png
