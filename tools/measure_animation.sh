#!/usr/bin/env bash
# The animation table in README.md: 24 depth frames of 1024 x 768 from
# make_scene (three spheres that stand still, a block beside them that
# turns a quarter round), and the same frames mirrored, each sequence made
# into random-dot stereograms of 16 colours by the copy method, by the linked
# method and by netpbm's pamstereogram run frame by frame in a shell loop
# with a fixed seed, all with a far-plane separation of 85 pixels
# (1024 / 12) and a near one of 68 (mu = 1/3; the copy method with --depth
# 17); then measured by
# measure_stillness, and dweaver's GIF of each set of frames held beside
# what gifsicle -O3 makes of the same frames.
#   tools/measure_animation.sh [build directory] [another dweaver, for a row of its own]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:+$(realpath "$2")}
cmake --build "$build" --target dweaver make_scene measure_stillness >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for k in $(seq 0 23); do
  n=$(printf %02d "$k")
  "$build/make_scene" 1024 768 "$k" 24 > "scene-$n.pgm"
  pamflip -lr "scene-$n.pgm" > "mirrored-$n.pgm"
  for s in scene mirrored; do pnmtopng "$s-$n.pgm" > "$s-$n.png"; done
done

row() {  # sequence, method, offset, stereogram pattern, GIF or ""
  local shares
  shares=$("$build/measure_stillness" --far 85 --offset "$3" 24 "$1-%02d.pgm" "$4")
  local still rows gif=— optimised=—
  still=$(sed 's/^still pixels unchanged \([0-9.]*%\).*/\1/' <<< "$shares")
  rows=$(sed 's/.*still rows unchanged \([0-9.]*%\).*/\1/' <<< "$shares")
  if [ -n "$5" ]; then
    gifsicle -O3 "$5" -o optimised.gif
    gif=$(stat -c %s "$5")
    optimised=$(stat -c %s optimised.gif)
  fi
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$still" "$rows" "$gif" "$optimised"
}

dweaver_rows() {  # sequence, binary, label, options...
  local seq=$1 bin=$2 label=$3
  shift 3
  rm -f out-*.png out-*.ppm
  "$bin" --batch --frames "$@" "$seq-%02d.png" out-%02d.png 42 2>/dev/null
  "$bin" --batch --frames "$@" "$seq-%02d.png" out.gif 42 2>/dev/null
  for f in out-*.png; do pngtopnm "$f" > "${f%.png}.ppm"; done
  local offset=85
  [ "${1:-}" = --linked ] && offset=0
  row "$seq" "$label" "$offset" 'out-%02d.ppm' out.gif
}

echo '| Sequence | Method | Still pixels unchanged | Still rows unchanged | GIF bytes | `gifsicle -O3` of its frames |'
echo '|---|---|---|---|---|---|'
for seq in scene mirrored; do
  dweaver_rows "$seq" "$build/dweaver" 'copy, `--depth 17`' --depth 17
  dweaver_rows "$seq" "$build/dweaver" '`--linked`' --linked
  if [ -n "$other" ]; then
    dweaver_rows "$seq" "$other" '`--linked`, the other build' --linked
  fi
  for k in $(seq 0 23); do
    n=$(printf %02d "$k")
    pamstereogram -grayscale -maxval 15 -planes 68,85 -randomseed 1 "$seq-$n.pgm" 2>/dev/null |
      pamtopnm > "pam-$n.pgm"
  done
  row "$seq" '`pamstereogram`, seed 1, in a loop' 0 'pam-%02d.pgm' ""
done
