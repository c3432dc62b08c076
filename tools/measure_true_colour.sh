#!/usr/bin/env bash
# Measures how a photo tile and a smooth tile come through a stereogram on a
# flat depth map, 1920 x 1080 and 4096 x 4096 (12 columns, 6 rows), made by
# dweaver in 256 colours, in true colour stretched and kept in its aspect,
# and by netpbm's pamstereogram (-patfile, the tile given already resized to
# the strip by ImageMagick, its far plane at the strip's width):
#   - colours: how many the stereogram holds (the tile's own count beside);
#   - PSNR: of the stereogram's first strip (the rows the pattern fills)
#     against the tile ideally resampled to the strip: each axis on its own,
#     ImageMagick's -scale (the mean of the area covered) where it shrinks,
#     -filter Triangle -resize (bilinear) where it grows;
#   - runs: the share of the stereogram's pixels in runs of 4 or more equal
#     colours along a row, beside the share in the ideally resampled strip
#     (for pamstereogram, the tile it was given) and in the tile itself.
#
#   tools/measure_true_colour.sh DWEAVER [WORKDIR]
#
# Needs ImageMagick, netpbm and python3 with PIL (Debian's python3-pil).
set -euo pipefail

dweaver=$(realpath "${1:?usage: $0 DWEAVER [WORKDIR]}")
work=$(realpath -m "${2:-$(mktemp -d /tmp/dweaver-true-colour-XXXXXX)}")
mkdir -p "$work"
cd "$work"
# Debian's own python, where python3-pil puts PIL.
python=$(command -v /usr/bin/python3 || command -v python3)

# The photo tile: ImageMagick's built-in rose, enlarged to 192 x 311 and
# stored as a JPEG, as photo tiles come; the smooth one a plasma.
convert rose: -resize 192x311! -quality 92 photo.jpg
convert -seed 7 -size 192x311 plasma: plasma.png

# The tile resampled to W x H as the ideal says, each axis on its own.
ideal() {  # ideal TILE W H OUT
   local tile=$1 w=$2 h=$3 out=$4 tw th
   read -r tw th < <(identify -format "%w %h\n" "$tile")
   local across down
   if [ "$w" -le "$tw" ]; then across=(-scale "${w}x${th}!"); else across=(-filter Triangle -resize "${w}x${th}!"); fi
   if [ "$h" -le "$th" ]; then down=(-scale "${w}x${h}!"); else down=(-filter Triangle -resize "${w}x${h}!"); fi
   convert "$tile" -depth 16 "${across[@]}" "${down[@]}" -depth 8 PNG24:"$out"
}

measure() {  # measure STEREOGRAM IDEAL_TILE STRIP_W STRIP_ROWS TILE
   "$python" - "$@" <<'EOF'
import math, sys
from PIL import Image
out, ideal, sw, rows, tile = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
s = Image.open(out).convert("RGB")
t = Image.open(ideal).convert("RGB")
w, h = s.size
px, tp = s.load(), t.load()
sq = 0
for y in range(rows):
    for x in range(sw):
        a, b = px[x, y], tp[x % t.size[0], y % t.size[1]]
        sq += sum((a[k] - b[k]) ** 2 for k in range(3))
psnr = float("inf") if sq == 0 else 10 * math.log10(255 * 255 * 3 * sw * rows / sq)
def runs(img):
    from itertools import groupby
    W, H = img.size
    n = 0
    for y in range(H):
        for _, g in groupby(img.crop((0, y, W, y + 1)).getdata()):
            c = len(list(g))
            if c >= 4:
                n += c
    return 100.0 * n / (W * H)
own = Image.open(tile).convert("RGB")
colours = len(set(s.getdata()))
print("%d\t%s\t%.2f%%\t%.2f%%\t%.2f%%\t%d" % (colours, "inf" if psnr == float("inf") else "%.1f" % psnr, runs(s),
                                             runs(t), runs(own), len(set(own.getdata()))))
EOF
}

printf "tile\tsize\tmade by\tcolours\tPSNR dB\truns\tideal strip's runs\ttile's runs\ttile's colours\n"
for size in 1920x1080 4096x4096; do
   w=${size%x*}
   h=${size#*x}
   pgmmake 0 "$w" "$h" > flat.pgm
   pnmtopng flat.pgm > flat.png
   sw=$((w / 12))
   sh=$((h / 6))
   for tile in photo.jpg plasma.png; do
      name=${tile%.*}
      ideal "$tile" "$sw" "$sh" ideal-stretch.png
      kh=$(( ($(identify -format %h "$tile") * sw * 2 + $(identify -format %w "$tile")) / (2 * $(identify -format %w "$tile")) ))
      ideal "$tile" "$sw" "$kh" ideal-keep.png
      "$dweaver" --batch --quiet flat.png out.bmp "$tile"
      printf "%s\t%s\t256 colours\t%s\n" "$name" "$size" "$(measure out.bmp ideal-stretch.png "$sw" $((sh * 6)) "$tile")"
      "$dweaver" --batch --quiet --true-colour flat.png out.bmp "$tile"
      printf "%s\t%s\t--true-colour\t%s\n" "$name" "$size" "$(measure out.bmp ideal-stretch.png "$sw" $((sh * 6)) "$tile")"
      "$dweaver" --batch --quiet --true-colour --pattern-scale keep flat.png out.bmp "$tile"
      printf "%s\t%s\t--true-colour --pattern-scale keep\t%s\n" "$name" "$size" \
         "$(measure out.bmp ideal-keep.png "$sw" "$h" "$tile")"
      convert "$tile" -resize "${sw}x${sh}!" -depth 8 ppm:given.ppm
      pamstereogram -planes "$((sw * 4 / 5)),$sw" -patfile given.ppm flat.pgm 2>/dev/null | pamtopnm > pam.ppm
      pnmtopng pam.ppm > pam.png
      printf "%s\t%s\tpamstereogram -patfile\t%s\n" "$name" "$size" "$(measure pam.png given.ppm "$sw" "$h" "$tile")"
   done
done
