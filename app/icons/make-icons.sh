#!/usr/bin/env bash
# Makes the program icon of both desktop programs from one design: a green tag with a white
# percent sign. The design is written as zentab.svg on a 16-unit grid, so that its edges fall on
# whole pixels at 16, 32 and 48 px; every picture is rendered from that file:
#   zentab-N.png for N in 16 24 32 48 64 128 256  (the Qt program's icon sizes)
#   ../win32/zentab.ico                            (Zentab.exe's icon resource 128)
# The ICO holds six images: 16 x 16 in 2 and 16 colours, 32 x 32 in 2, 16 and 256 colours and
# 48 x 48 in 256 colours, at 1, 4 and 8 bits per pixel, each with its transparency mask.
# The outputs are committed; rerun this only to change the design. Needs rsvg-convert
# (Debian package librsvg2-bin), ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > zentab.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 16 16">
  <title>Zentab</title>
  <rect x="0.5" y="0.5" width="15" height="15" rx="3" ry="3"
        fill="#1f7a3f" stroke="#0d3d1e" stroke-width="1"/>
  <g fill="#ffffff">
    <circle cx="5" cy="5" r="2"/>
    <circle cx="11" cy="11" r="2"/>
  </g>
  <line x1="11.8" y1="3.2" x2="4.2" y2="12.8" stroke="#ffffff" stroke-width="2"
        stroke-linecap="butt"/>
</svg>
SVG

for s in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$s" -h "$s" zentab.svg -o "$work/full-$s.png"
    "$convert" "$work/full-$s.png" -strip "PNG32:zentab-$s.png"
done

# The ICO is written here rather than by ImageMagick, whose writer neither keeps a two-colour image
# at one bit per pixel with its transparency nor lets us choose each image's depth. Per image:
# the picture is flattened onto the rim colour and reduced to its palette without dithering; the
# transparency mask comes from the rendered alpha (half or more is opaque).
for s in 16 32 48; do
    "$convert" "$work/full-$s.png" -alpha extract -depth 8 "gray:$work/$s.alpha"
    "$convert" "$work/full-$s.png" -alpha off -colorspace gray -threshold 60% -depth 8 \
        "gray:$work/$s-2.rgb"
    for c in 16 256; do
        "$convert" "$work/full-$s.png" -background '#0d3d1e' -alpha remove -dither None \
            -colors "$c" -depth 8 "rgb:$work/$s-$c.rgb"
    done
done
python3 - "$work" ../win32/zentab.ico <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
images = [(16, 2), (16, 16), (32, 2), (32, 16), (32, 256), (48, 256)]

def pad(row):
    return row + bytes(-len(row) % 4)

def icon_image(size, colours):
    alpha = open(f"{work}/{size}.alpha", "rb").read()
    raw = open(f"{work}/{size}-{colours}.rgb", "rb").read()
    if colours == 2:
        # White sign on black: the threshold gave 0 or 255 per pixel.
        palette = [(0, 0, 0), (255, 255, 255)]
        pixels = [1 if v >= 128 and a >= 128 else 0 for v, a in zip(raw, alpha)]
    else:
        rgb = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
        palette = sorted(set(rgb))
        assert len(palette) <= colours, (size, colours, len(palette))
        index = {c: i for i, c in enumerate(palette)}
        pixels = [index[c] if a >= 128 else 0 for c, a in zip(rgb, alpha)]
    bpp = {2: 1, 16: 4, 256: 8}[colours]
    palette += [(0, 0, 0)] * (colours - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0, 0, 0, 0, 0, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    xor = b""
    mask = b""
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        row = pixels[y * size:(y + 1) * size]
        bits = "".join(format(p, f"0{bpp}b") for p in row)
        xor += pad(int(bits, 2).to_bytes(len(bits) // 8, "big"))
        holes = "".join("1" if alpha[y * size + x] < 128 else "0" for x in range(size))
        holes += "0" * (-len(holes) % 8)
        mask += pad(int(holes, 2).to_bytes(len(holes) // 8, "big"))
    return header + table + xor + mask

blobs = [icon_image(s, c) for s, c in images]
directory = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for (s, c), blob in zip(images, blobs):
    bpp = {2: 1, 16: 4, 256: 8}[c]
    directory += struct.pack("<BBBBHHII", s, s, c % 256, 0, 1, bpp, len(blob), offset)
    offset += len(blob)
open(out, "wb").write(directory + b"".join(blobs))
PY
