#!/usr/bin/env bash
# Runs two builds of dweaver over one corpus and reports every run whose
# output file, standard output, standard error or exit status differ.
#
#   tools/compare_builds.sh OLD NEW [WORKDIR]
#
# OLD and NEW are dweaver binaries. The corpus is made here with netpbm and
# ImageMagick: the samples, depth and repeat pictures in every format and
# colour type the program reads, seeds, pattern mode, every option and its
# refusals, both methods, animations, every output format (standard
# output among them; standard input is /dev/null), failing runs,
# and the hostile files make_malformed
# writes (MAKE_MALFORMED names that tool; by default tests/make_malformed
# in the build folder NEW is in).
# With Xvfb and xdotool installed, a few display runs are compared too.
# Each run of each build starts from a fresh copy of the corpus; what it
# wrote, changed or removed is found by name and checksum against the
# corpus, not by time, which misses a file written within the clock tick
# the run began in. Exits 1 when anything differs, 0 when nothing does.
set -euo pipefail

if [ $# -lt 2 ]; then
   echo "usage: $0 OLD NEW [WORKDIR]" >&2
   exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${3:-$(mktemp -d /tmp/dweaver-compare-XXXXXX)}")
malformed=$(realpath -m "${MAKE_MALFORMED:-$(dirname "$new")/tests/make_malformed}")
mkdir -p "$work"
corpus=$work/corpus
rm -rf "$corpus"
mkdir -p "$corpus"

# ---- the corpus
cd "$corpus"
cp "$root"/samples/* .

# A shaded dome over a ramp, W x H, many colours; and its grey levels.
make_ppm() {
   awk -v w="$1" -v h="$2" 'BEGIN {
      printf "P3 %d %d 255\n", w, h
      for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
         dx = (x - w / 2) / (w / 3); dy = (y - h / 2) / (h / 3); d = 1 - dx * dx - dy * dy
         z = d > 0 ? int(40 * sqrt(d)) : 0
         printf "%d %d %d\n", (x * 255 / w + z) % 256, (y * 255 / h) % 256, (z * 6 + x) % 256
      }
   }'
}
make_ppm 97 61 > colour.ppm
make_ppm 333 150 > wide.ppm
make_ppm 640 480 > screen.ppm
ppmtopgm colour.ppm > grey.pgm
pnmdepth 31 grey.pgm | pnmdepth 255 > grey32.pgm
pgmtoppm white grey32.pgm > grey32.ppm
pamdepth 65535 grey.pgm | pnmtopng > d-grey16.png

ppmtobmp -bpp 8 grey32.ppm > d-bmp8.bmp 2>/dev/null
ppmtobmp -bpp 24 colour.ppm > d-bmp24.bmp 2>/dev/null
pgmtopbm -threshold grey.pgm | ppmtobmp > d-bmp1.bmp 2>/dev/null
pnmdepth 3 grey.pgm | pnmdepth 255 | pgmtoppm white | ppmtobmp -bpp 4 > d-bmp4.bmp 2>/dev/null
convert grey32.ppm -compress RLE BMP3:d-rle8.bmp
convert colour.ppm BMP:d-v5.bmp
convert colour.ppm -define bmp:subtype=RGB565 BMP:d-565.bmp
convert grey32.ppm +dither -colors 32 -compress none BMP3:d-ramp.bmp
ppmtopcx -8bit grey32.ppm > d-pcx8.pcx 2>/dev/null
ppmtopcx -24bit colour.ppm > d-pcx24.pcx 2>/dev/null
convert colour.ppm PCX:d-im.pcx
ppmtotga -cmap grey32.ppm > d-tga-cmap.tga 2>/dev/null
ppmtotga -rgb colour.ppm > d-tga-rgb.tga 2>/dev/null
ppmtotga -mono grey.pgm > d-tga-grey.tga 2>/dev/null
ppmtotga -rgb -norle colour.ppm > d-tga-raw.tga 2>/dev/null
ppmtoilbm -maxplanes 8 grey32.ppm > d-lbm.lbm 2>/dev/null
pnmtopng grey.pgm > d-grey8.png 2>/dev/null
pnmtopng colour.ppm > d-rgb.png 2>/dev/null
pnmtopng -alpha=<(pgmmake 0.8 97 61) colour.ppm > d-rgba.png 2>/dev/null
pnmtopng grey32.ppm > d-indexed.png 2>/dev/null
pnmtopng -gamma 0.45 grey.pgm > d-gamma.png 2>/dev/null
pnmtopng -interlace colour.ppm > d-interlaced.png 2>/dev/null
ppmtobmp -bpp 24 wide.ppm > d-wide.bmp 2>/dev/null
ppmtobmp -bpp 24 screen.ppm > d-screen.bmp 2>/dev/null
# Plain BMP in each layout the program's own reader takes: widths of every
# remainder mod 4, one row, the V5 header at 8 bits, rows stored top-down.
for w in 94 95 96; do
   pnmcut -width "$w" grey32.ppm | ppmtobmp -bpp 8 > "d-bmp8-w$w.bmp" 2>/dev/null
   pnmcut -width "$w" colour.ppm | ppmtobmp -bpp 24 > "d-bmp24-w$w.bmp" 2>/dev/null
done
pnmcut -height 1 grey32.ppm | ppmtobmp -bpp 8 > d-row.bmp 2>/dev/null
convert grey32.ppm -type Palette BMP:d-v5-8.bmp
"$root/tools/bmp_top_down.py" d-bmp8.bmp > d-top8.bmp
"$root/tools/bmp_top_down.py" d-bmp24.bmp > d-top24.bmp
"$root/tools/bmp_top_down.py" d-v5.bmp > d-v5-top.bmp

# Larger than the display both ways, and deep enough to pass the strip.
make_ppm 1300 1000 | ppmtopgm | pnmdepth 120 | pnmdepth 255 | pgmtoppm white |
   ppmtobmp -bpp 8 > big.bmp 2>/dev/null

# Repeat pictures: small and large, paletted and true colour.
make_ppm 31 47 > tile.ppm
make_ppm 80 120 > big-tile.ppm
ppmtobmp -bpp 8 <(pnmdepth 7 tile.ppm | pnmdepth 255) > r-bmp8.bmp 2>/dev/null
ppmtobmp -bpp 24 tile.ppm > r-bmp24.bmp 2>/dev/null
ppmtopcx -8bit <(pnmdepth 5 tile.ppm | pnmdepth 255) > r-pcx8.pcx 2>/dev/null
ppmtotga -cmap <(pnmdepth 5 tile.ppm | pnmdepth 255) > r-tga.tga 2>/dev/null
ppmtoilbm -maxplanes 8 <(pnmdepth 5 tile.ppm | pnmdepth 255) > r-lbm.lbm 2>/dev/null
pnmtopng tile.ppm > r-rgb.png 2>/dev/null
pnmtopng <(pnmdepth 5 tile.ppm | pnmdepth 255) > r-indexed.png 2>/dev/null
convert tile.ppm BMP:r-v5-24.bmp
ppmtobmp -bpp 24 tile.ppm > tile24.bmp 2>/dev/null
"$root/tools/bmp_top_down.py" tile24.bmp > r-top24.bmp
ppmtobmp -bpp 24 big-tile.ppm > r-big24.bmp 2>/dev/null
pnmtopng big-tile.ppm > r-big.png 2>/dev/null
convert big-tile.ppm r-big.tga
convert big-tile.ppm r-big.pcx

# Numbered depth frames: a dome moving right, one growing and shrinking,
# and two frames of two sizes.
make_frame() {  # width, height, centre, height of the dome (20)
   awk -v w="$1" -v h="$2" -v c="$3" -v top="${4:-20}" 'BEGIN {
      printf "P2 %d %d 255\n", w, h
      for (y = 0; y < h; y++) for (x = 0; x < w; x++) {
         dx = (x - c) / (w / 4); dy = (y - h / 2) / (h / 3); d = 1 - dx * dx - dy * dy
         printf "%d\n", (d > 0 ? int(top * sqrt(d)) : 0)
      }
   }' | pgmtoppm white | ppmtobmp -bpp 8 2>/dev/null
}
for k in 0 1 2 3; do
   make_frame 72 40 $((20 + 10 * k)) > "f-0$k.bmp"
done
make_frame 72 40 30 > m-1.bmp
make_frame 72 40 30 3 > k-0.bmp
make_frame 72 40 30 8 > k-1.bmp
make_frame 72 40 30 5 > k-2.bmp
make_frame 72 40 30 12 > k-3.bmp
make_frame 70 40 30 > m-2.bmp

mkdir -p hostile
if [ -x "$malformed" ]; then
   "$malformed" hostile >/dev/null
else
   echo "compare: $malformed not found: hostile files left out" >&2
fi
head -c 2000 disc.bmp > hostile/cut.bmp
head -c 300 d-pcx8.pcx > hostile/cut.pcx

# ---- the runs: one line each, the arguments as the shell splits them
cases=$work/cases
: > "$cases"
for d in d-*.*; do
   echo "--batch $d out.bmp 7" >> "$cases"
done
for d in d-bmp8.bmp d-rgb.png d-tga-cmap.tga d-lbm.lbm d-grey16.png; do
   echo "--batch $d out.png tile.pcx 8 4" >> "$cases"
   echo "--batch --invert $d out.pcx -5" >> "$cases"
   echo "--batch --depth 12 $d out.tga 99999999999" >> "$cases"
done
for r in r-*.*; do
   echo "--batch disc.bmp out.bmp $r" >> "$cases"
   echo "--batch d-rgb.png out.png $r 5 3" >> "$cases"
done
for f in hostile/*; do
   echo "--batch $f out.bmp 3" >> "$cases"
   echo "--batch disc.bmp out.bmp $f" >> "$cases"
done
cat >> "$cases" <<'EOF'
--batch disc.bmp
--batch disc.bmp OUT.PNG
--batch disc.bmp out.bmp
--batch text.bmp out.bmp tile.pcx
--batch pyramid.pcx out.tga 42 10 3
--batch disc.bmp out.bmp ./tile.pcx
--batch disc.bmp out.bmp 0 1 1
--batch big.bmp out.bmp 42
--batch --guides big.bmp out.bmp r-big.png 3 5
--batch --linked --guides big.bmp out.bmp r-bmp8.bmp
--batch --cross-eyed --guides d-screen.bmp out.bmp 11
--batch disc.bmp out.bmp 1 1000 6
--batch disc.bmp out.bmp tile.pcx 12 1000
--batch --depth=0 --invert d-grey8.png out.bmp 1
--batch --depth 255 d-grey8.png out.bmp 1
--batch disc.bmp out.gif
--batch disc.bmp out.lbm
--batch disc.bmp nodir/out.bmp
--batch missing.bmp out.bmp
--batch disc.bmp out.bmp missing.pcx
--batch disc.bmp out.bmp 1 0
--batch disc.bmp out.bmp 1 12 x
--batch --depth 300 disc.bmp
--batch --colour disc.bmp
--batch
--help
--version
-h
-h disc.bmp
--help --version
--version --help disc.bmp
--version disc.bmp
--frobnicate
--batch --frobnicate disc.bmp
--batch a b c 1 2 3
--batch --linked disc.bmp out.bmp 42
--batch --linked --field 0.5 disc.bmp out.png 42
--batch --linked --field=.25 --cross-eyed d-rgb.png out.png tile.pcx 4 3
--batch --linked --guides disc.bmp out.bmp 42 300
--batch --linked disc.bmp out.bmp 42 1000
--batch --linked disc.bmp out.bmp 42 5 1000
--batch --linked --depth 5 disc.bmp
--batch --depth=0 --linked disc.bmp
--batch --field 0.5 disc.bmp
--batch --linked --field 1e-1 disc.bmp
--batch --linked --field=0.95 disc.bmp
--batch --linked --field
--batch --pattern ./tile.pcx disc.bmp out.bmp
--batch --pattern=tile.pcx --columns 5 --rows=2 disc.bmp out.tga
--batch --pattern= disc.bmp
--batch disc.bmp --pattern
--batch --seed -7 disc.bmp out.bmp
--batch --seed=+12 --rows 3 disc.bmp out.bmp
--batch --seed=x disc.bmp
--batch --seed 2147483648 disc.bmp
--batch disc.bmp --seed
--batch --seed 3 --pattern tile.pcx disc.bmp
--batch --pattern tile.pcx disc.bmp out.bmp 5
--batch --seed 3 disc.bmp out.bmp 5
--batch --columns 4 --rows=3 disc.bmp out.bmp 9
--batch --columns 0 disc.bmp
--batch --rows=x disc.bmp
--batch --columns=-3 disc.bmp
--batch --columns 4 disc.bmp out.bmp 9 8
--batch --rows 4 disc.bmp out.bmp 9 8 2
--batch --depth disc.bmp
--batch --depth=+5 disc.bmp
--batch --depth=0005 disc.bmp
--batch --depth 40 --invert --guides --cross-eyed disc.bmp out.bmp 3
--batch --guides --cross-eyed text.bmp out.pcx tile.pcx 6 2
--batch --invert --cross-eyed --linked spheres.png out.png 42
--batch --delay 50 disc.bmp
--batch --frames f-%02d.bmp out.gif 42
--batch --frames --delay 30 f-%02d.bmp out.gif tile.pcx
--batch --frames --delay=4 f-%02d.bmp out.gif 7
--batch --frames --delay 655354 f-%02d.bmp out.gif 7
--batch --frames --delay 655355 f-%02d.bmp out.gif 7
--batch --frames --delay=-1 f-%02d.bmp out.gif 7
--batch --frames --delay 10 --delay 20 f-%02d.bmp out.gif 3
--batch --frames f-%02d.bmp out-%03d.png 7
--batch --frames --delay 50 f-%02d.bmp out-%d.bmp 7
--batch --frames --linked --guides f-%02d.bmp out.gif 7
--batch --frames --depth 10 f-%02d.bmp out.gif 7 30
--batch --frames f-%d.bmp out.gif
--batch --frames k-%d.bmp out.gif 5
--batch --frames --linked k-%d.bmp out-%02d.tga 5 30
--batch --frames f-%02d.bmp f-%02d.bmp 7
--batch --frames f-%02d.bmp out.bmp
--batch --frames f-%02d.bmp out-%d.lbm
--batch --frames f-%02d.bmp dir-%d/out.bmp
--batch --frames g-%02d.bmp out.gif
--batch --frames f-%q.bmp out.gif
--batch --frames f-%d-%d.bmp out.gif
--batch --frames m-%d.bmp out.gif
--batch --frames disc.bmp out.gif
--batch --frames f-%02d.bmp nodir/out.gif
--batch grey.pgm out.bmp 7
--batch --invert grey32.ppm out.pgm 7
--batch disc.bmp out.ppm tile.ppm
--batch --linked d-grey16.png out.pam 3
--batch disc.bmp out.pnm 5
--batch disc.bmp out.png 5 --format pgm
--batch disc.bmp - 42
--batch --linked d-rgb.png - 42 --format ppm
--batch - out.bmp
--batch --frames f-%02d.bmp - 42
--batch disc.bmp rot%02d.png
EOF
# The geometry options: a build without them refuses each as unknown.
cat >> "$cases" <<'EOF'
--batch --dpi 100 disc.bmp out.bmp 42
--batch --linked --eye-separation 1.5 --verbose disc.bmp out.png 42
--batch --linked --planes 40,50 spheres.png out.png 42
--batch --true-colour --oversample 4 --linked spheres.png out.png 42
--batch --oversample 2 disc.bmp out.png 42
--batch --start centre disc.bmp out.bmp tile.pcx
--batch --linked --start right spheres.png out.png 42
--batch --linked --tileable --columns 8 spheres.png out.png 42
--batch --guides bottom disc.bmp out.bmp 42
--batch --guides=both --guide-size 6 disc.bmp out.bmp 42
--batch --guides disc.bmp out.bmp 42
--batch --verbose --quiet disc.bmp out.bmp 42
EOF

# ---- one run: status, output and file checksum, as one text

# Every file under a run's directory but its captured output, with its
# checksum, sorted; the corpus's own is the manifest each run is held to.
listing() {
   (cd "$1" && find . -type f ! -path ./stdout ! -path ./stderr -print0 | xargs -0 -r sha256sum) |
      LC_ALL=C sort
}
manifest=$work/manifest
listing "$corpus" > "$manifest"

run_one() {  # binary, run directory, display (0/1), arguments...
   local bin=$1 dir=$2 display=$3
   shift 3
   rm -rf "$dir"
   cp -r "$corpus" "$dir"
   local status=0
   if [ "$display" = 1 ]; then
      (cd "$dir" && DISPLAY=$xdisplay timeout 60 "$bin" "$@" </dev/null >stdout 2>stderr) &
      local pid=$! n=0
      while kill -0 "$pid" 2>/dev/null && [ $n -lt 300 ]; do
         # A picture is written before the key, frames after it: those are
         # given three seconds to be built and played.
         if compgen -G "$dir/out.*" >/dev/null || [ -s "$dir/stdout" ] || [ $n -ge 30 ]; then
            sleep 0.3
            local window
            window=$(DISPLAY=$xdisplay xdotool search --name dweaver 2>/dev/null | head -1)
            [ -n "$window" ] && DISPLAY=$xdisplay xdotool key --window "$window" space >/dev/null 2>&1
         fi
         sleep 0.1
         n=$((n + 1))
      done
      wait "$pid" || status=$?
   else
      (cd "$dir" && timeout 120 "$bin" "$@" </dev/null >stdout 2>stderr) || status=$?
   fi
   echo "status $status"
   echo "stdout $(sha256sum < "$dir/stdout" | cut -c1-16)"
   # --verbose tells the run's time, which no two runs share.
   echo "stderr $(sed -E 's/^(dweaver: time taken: )[0-9.]+ s$/\1T s/' "$dir/stderr" | sha256sum | cut -c1-16)"
   # What the run wrote, changed or removed, by name against the corpus.
   LC_ALL=C comm -13 "$manifest" <(listing "$dir")
   local sum name
   while read -r sum name; do
      [ -e "$dir/$name" ] || echo "removed $name"
   done < "$manifest"
}

differ=0
total=0
compare() {  # display (0/1), arguments...
   local display=$1
   shift
   total=$((total + 1))
   local a b
   a=$(run_one "$old" "$work/old" "$display" "$@")
   b=$(run_one "$new" "$work/new" "$display" "$@")
   if [ "$a" != "$b" ]; then
      differ=$((differ + 1))
      echo "DIFFERS: $*"
      diff <(echo "$a") <(echo "$b") | sed 's/^/   /' || true
      for s in stdout stderr; do
         if ! cmp -s "$work/old/$s" "$work/new/$s"; then
            echo "   old $s: $(head -c 300 "$work/old/$s" | tr '\n' '|' | tr -d '\000')"
            echo "   new $s: $(head -c 300 "$work/new/$s" | tr '\n' '|' | tr -d '\000')"
         fi
      done
   fi
}

while read -r -a args; do
   compare 0 "${args[@]}"
done < "$cases"

xdisplay=
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
   exec 3< <(Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp 2>/dev/null)
   xvfb=$!
   read -r -t 10 number <&3 || number=
   if [ -n "$number" ]; then
      xdisplay=:$number
      for args in "disc.bmp out.bmp 42" "text.bmp out.pcx tile.pcx" "d-screen.bmp out.bmp 5" \
                  "d-wide.bmp out.png r-big.png 4 2" "d-rgb.png out.tga 7" "missing.bmp out.bmp" \
                  "disc.bmp out.gif" "big.bmp out.bmp 42" "--guides big.bmp out.bmp r-bmp8.bmp 8 4" \
                  "--linked --guides big.bmp out.png 3" "--depth 9 big.bmp out.tga r-big.png" \
                  "--linked disc.bmp out.bmp 42 1000" "disc.bmp out.bmp missing.pcx" \
                  "--frames f-%02d.bmp out.gif 42" "--frames --delay 4 f-%02d.bmp out-%d.png 7" \
                  "--frames m-%d.bmp out.gif" "--frames f-%02d.bmp out.bmp" "disc.bmp - 42"; do
         read -r -a argv <<< "$args"
         compare 1 "${argv[@]}"
      done
   fi
   kill "$xvfb" 2>/dev/null || true
fi

echo "compare: $total runs, $differ differ${xdisplay:+ (display runs included)}"
[ "$differ" -eq 0 ]
