#!/usr/bin/env bash
# Rebuilds zentab.ico, icon resource 128: a green tag with a white percent sign, as six images
# (16 x 16 in 2 and 16 colours, 32 x 32 in 2, 16 and 256 colours, 48 x 48 in 256 colours).
# Each image is drawn at its size and reduced to its palette on its own, then the six are joined;
# the ICO writer picks 1, 4 or 8 bits per pixel from each image's palette size.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

draw() { # size -> $work/full-<size>.png, full colour
    local s=$1 r=$(( $1 / 8 )) m=$(( $1 / 16 ))
    "$convert" -size "${s}x${s}" xc:none \
        -fill '#1f7a3f' -stroke '#0d3d1e' -strokewidth $(( s >= 32 ? 2 : 1 )) \
        -draw "roundrectangle $m,$m $(( s - 1 - m )),$(( s - 1 - m )) $r,$r" \
        -fill white -stroke none -font DejaVu-Sans-Bold -pointsize $(( s * 7 / 10 )) \
        -gravity center -annotate +0+0 '%' \
        "$work/full-$s.png"
}

reduce() { # size colours -> $work/<size>-<colours>.png with a palette of at most <colours>
    local s=$1 c=$2
    if [ "$c" -eq 2 ]; then
        # Two colours: white sign on black, everything else transparent through the icon's mask.
        "$convert" "$work/full-$s.png" -channel RGB -threshold 60% +channel \
            -colors 2 -type Palette "PNG8:$work/$s-$c.png"
    else
        "$convert" "$work/full-$s.png" -dither None -colors $(( c - 1 )) -type Palette \
            "PNG8:$work/$s-$c.png"
    fi
}

for s in 16 32 48; do draw "$s"; done
reduce 16 2
reduce 16 16
reduce 32 2
reduce 32 16
reduce 32 256
reduce 48 256
"$convert" "$work/16-2.png" "$work/16-16.png" "$work/32-2.png" "$work/32-16.png" \
    "$work/32-256.png" "$work/48-256.png" zentab.ico
