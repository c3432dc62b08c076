#!/usr/bin/env bash
# The quality table in README.md: two 1920 x 1080 depth maps with the whole
# range 0..255 (a rendered scene of spheres with soft silhouettes, and
# blurred text from ImageMagick), each made into a random-dot stereogram of
# 16 colours by the copy method, by the linked method and by netpbm's
# pamstereogram, all with a far-plane separation of 160 pixels (1920 / 12)
# and a near one of 128 (mu = 1/3; the copy method with --depth 32), then
# measured by measure_repeats.
#   tools/compare_methods.sh [build directory]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target dweaver make_scene measure_repeats >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/make_scene" 1920 1080 > scene.pgm
convert -size 1920x1080 xc:black -font Helvetica-Bold -pointsize 440 -fill white \
  -gravity center -annotate +0+0 DEPTH -blur 0x6 -depth 8 text.pgm

measure() {  # name method stereogram [measure_repeats options]
  local name=$1 method=$2 picture=$3
  shift 3
  read -r _ within _ echoes _ smears _ < <("$build/measure_repeats" --far 160 "$@" "$picture" "$name.pgm")
  printf '| %s | %s | %s%% | %s%% | %s%% |\n' "$name" "$method" "$within" "$echoes" "$smears"
}

echo '| Depth map | Method | Within one pixel | Echoes | Smears |'
echo '|---|---|---|---|---|'
for name in scene text; do
  pnmtopng "$name.pgm" > "$name.png"
  "$build/dweaver" --batch --depth 32 "$name.png" copy.png 42
  pngtopnm copy.png > copy.ppm
  measure "$name" 'copy, `--depth 32`' copy.ppm --copy 32
  "$build/dweaver" --batch --linked "$name.png" linked.png 42
  pngtopnm linked.png > linked.ppm
  measure "$name" '`--linked`' linked.ppm
  pamstereogram -grayscale -maxval 15 -planes 128,160 -randomseed 1 "$name.pgm" 2>/dev/null |
    pamtopnm > pam.pnm
  measure "$name" '`pamstereogram`' pam.pnm
done
