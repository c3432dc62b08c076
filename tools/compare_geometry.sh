#!/usr/bin/env bash
# The geometry table in README.md: each stereogram recovered by
# measure_repeats --recover, beside netpbm's pamstereogram with the same
# settings. A flat map 640 x 480 gives the far separation; a vertical ramp
# (each row one depth, 0 far at the top to 255 near at the bottom) the
# depth planes, as many as the distinct repeat distances of its rows.
#   tools/compare_geometry.sh [build directory]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target dweaver measure_repeats >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

pgmramp -tb 640 480 > ramp.pgm
pgmmake 0 640 480 > flat.pgm

# The distinct repeat distances of the rows, looked for from LO to HI in
# steps of STEP: "count (least .. most)".
recovered() {  # stereogram lo,hi step
  "$build/measure_repeats" --recover "$2" --step "$3" "$1" |
    awk 'NR == 1 { n = $4 } NR == 2 { printf "%d (%s .. %s)", n, $1, $NF }'
}

# What dweaver --verbose says of the planes, and what pamstereogram -verbose.
said_planes() { sed -n 's/^dweaver: depth planes: \([0-9]*\).*/\1/p' "$1"; }
pam_planes() { sed -n 's/.*Unique 3-D depth levels possible: \([0-9]*\).*/\1/p' "$1"; }

row() {  # settings map lo,hi step dweaver-options -- pamstereogram-options
  local settings=$1 map=$2 range=$3 step=$4
  shift 4
  local ours=() theirs=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  "$build/dweaver" --batch --verbose "${ours[@]}" "$map.pgm" ours.ppm 42 2> ours.txt
  local said
  said=$(said_planes ours.txt)
  printf '| %s | %s | dweaver | %s | %s |\n' "$settings" "$map" "$said" "$(recovered ours.ppm "$range" "$step")"
  [ ${#theirs[@]} -gt 0 ] || return 0
  pamstereogram -verbose -randomseed 1 -grayscale -maxval 255 "${theirs[@]}" "$map.pgm" 2> theirs.txt |
    pamtopnm > theirs.pnm
  printf '| %s | %s | `pamstereogram` | %s | %s |\n' "$settings" "$map" "$(pam_planes theirs.txt)" \
    "$(recovered theirs.pnm "$range" "$step")"
}

echo '| Settings | Map | Program | Planes said | Recovered: distinct separations (least .. most) |'
echo '|---|---|---|---|---|'
row '`--dpi 100 --eye-separation 2.56`, `-dpi 100 -eyesep 2.56`' flat 60,200 1 \
  --linked --dpi 100 --eye-separation 2.56 -- -dpi 100 -eyesep 2.56
row '`--dpi 150 --eye-separation 2.5`, `-dpi 150 -eyesep 2.5`' flat 60,250 1 \
  --linked --dpi 150 --eye-separation 2.5 -- -dpi 150 -eyesep 2.5
row '`--dpi 100` (copy method)' flat 60,200 1 --dpi 100 --
row '`--dpi 100 --eye-separation 2.56`, `-dpi 100 -eyesep 2.56`' ramp 60,200 1 \
  --linked --dpi 100 --eye-separation 2.56 -- -dpi 100 -eyesep 2.56
row '`--planes 40,53`, `-planes 40,53`' ramp 30,70 1 --linked --planes 40,53 -- -planes 40,53
row '(defaults, 640 / 12 columns), `-planes 42,53`' ramp 30,70 1 --linked --true-colour -- -planes 42,53
row '`--true-colour --oversample 4`' ramp 30,70 0.25 --linked --true-colour --oversample 4 --
row '`--true-colour` (recovered to a quarter pixel)' ramp 30,70 0.25 --linked --true-colour --
