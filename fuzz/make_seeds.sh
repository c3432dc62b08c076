#!/usr/bin/env bash
# Writes small valid pictures of each format into OUT/<format>/, as the
# fuzzers' starting corpora, made with netpbm from generated pictures and,
# for LBM, with the make_lbm_seeds tool built beside the fuzzers.
#   fuzz/make_seeds.sh OUT MAKE_LBM_SEEDS
set -euo pipefail

out=${1:?usage: make_seeds.sh OUT MAKE_LBM_SEEDS}
lbm_tool=$(realpath "${2:?usage: make_seeds.sh OUT MAKE_LBM_SEEDS}")
out=$(realpath -m "$out")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
formats=$("$here/formats.sh")
for format in $formats bmp_plain; do
   mkdir -p "$out/$format"
done

cd "$work"
# Sources: a grey ramp, a colour picture, 16, 5 and 2-colour pictures, a
# single pixel, a 16-bit grey ramp and a colour picture with alpha.
pgmramp -diag 16 12 > grey.pgm
pgmramp -lr -maxval 65535 9 5 > grey16.pgm
ppmrainbow -width 17 -height 11 red yellow green blue 2>/dev/null > colour.ppm
pnmquant 16 colour.ppm 2>/dev/null > colour16.ppm
pnmquant 5 colour.ppm 2>/dev/null > colour5.ppm
pgmramp -lr 13 7 | pamthreshold 2>/dev/null | pamtopnm > mono.pbm
ppmmake red 1 1 > one.ppm
pgmramp -rect 17 11 > alpha.pgm

made=0
seed() {  # seed FORMAT NAME COMMAND...: the command's output becomes a seed
   local format=$1 name=$2
   shift 2
   if "$@" > "$out/$format/$name.$format" 2>/dev/null && [ -s "$out/$format/$name.$format" ]; then
      made=$((made + 1))
   else
      rm -f "$out/$format/$name.$format"
      echo "make_seeds: no $format seed '$name' (${*})" >&2
   fi
}

seed bmp mono1 ppmtobmp -bpp 1 mono.pbm
seed bmp colour4 ppmtobmp -bpp 4 colour16.ppm
seed bmp grey8 ppmtobmp -bpp 8 grey.pgm
seed bmp colour24 ppmtobmp -bpp 24 colour.ppm
seed bmp os2-grey8 ppmtobmp -os2 -bpp 8 grey.pgm
seed bmp os2-colour24 ppmtobmp -os2 -bpp 24 colour.ppm
seed bmp one ppmtobmp one.ppm

# The plain BMP reader's: plain files of both depths, widths of every
# remainder mod 4, the 40-byte and the V5 header, bottom-up and top-down.
for w in 1 2 3 4 5; do
   pnmcut -width "$w" colour.ppm > "w$w.ppm"
   seed bmp_plain "grey8-w$w" ppmtobmp -bpp 8 "w$w.ppm"
   seed bmp_plain "colour24-w$w" ppmtobmp -bpp 24 "w$w.ppm"
done
seed bmp_plain v5-colour24 convert colour.ppm BMP:-
seed bmp_plain v5-colour8 convert colour16.ppm -type Palette BMP:-
seed bmp_plain v3-grey8 convert grey.pgm -type Palette BMP3:-
# Top-down: the height negated and the rows turned round.
ppmtobmp -bpp 8 w3.ppm > w3-8.bmp 2>/dev/null
ppmtobmp -bpp 24 w5.ppm > w5-24.bmp 2>/dev/null
seed bmp_plain top-down-grey8 "$here/../tools/bmp_top_down.py" w3-8.bmp
seed bmp_plain top-down-colour24 "$here/../tools/bmp_top_down.py" w5-24.bmp

seed pcx auto ppmtopcx colour16.ppm
seed pcx grey8 ppmtopcx -8bit grey.pgm
seed pcx colour8 ppmtopcx -8bit colour16.ppm
seed pcx colour24 ppmtopcx -24bit colour.ppm
seed pcx mono ppmtopcx mono.pbm
seed pcx planes4 ppmtopcx -planes 4 colour16.ppm
seed pcx one ppmtopcx one.ppm

seed tga cmap ppmtotga -cmap -norle colour16.ppm
seed tga cmap-rle ppmtotga -cmap colour16.ppm
seed tga cmap16 ppmtotga -cmap16 -norle colour16.ppm
seed tga mono ppmtotga -mono -norle grey.pgm
seed tga mono-rle ppmtotga -mono grey.pgm
seed tga rgb ppmtotga -rgb -norle colour.ppm
seed tga rgb-rle ppmtotga -rgb colour.ppm
seed tga one ppmtotga -rgb one.ppm

seed png grey pnmtopng grey.pgm
seed png grey16 pnmtopng grey16.pgm
seed png palette pnmtopng colour16.ppm
seed png rgb pnmtopng -force colour.ppm
seed png mono pnmtopng mono.pbm
seed png interlaced pnmtopng -interlace colour.ppm
seed png alpha pnmtopng -alpha alpha.pgm colour.ppm
seed png one pnmtopng one.ppm

seed jpg grey pnmtojpeg grey.pgm
seed jpg colour pnmtojpeg colour.ppm
seed jpg progressive pnmtojpeg -progressive colour.ppm
seed jpg optimised pnmtojpeg -optimize -quality 40 colour16.ppm
seed jpg restarts pnmtojpeg -restart=1 colour.ppm
seed jpg one pnmtojpeg one.ppm
seed jpg cmyk convert colour.ppm -colorspace CMYK JPEG:-
# netpbm's own formats, plain and raw, of several maxvals, PAM with alpha.
seed pbm raw cat mono.pbm
seed pbm plain pnmtoplainpnm mono.pbm
seed pgm grey cat grey.pgm
seed pgm grey16 cat grey16.pgm
seed pgm odd pamdepth 1000 grey.pgm
seed pgm plain pnmtoplainpnm grey.pgm
seed ppm colour cat colour.ppm
seed ppm deep pamdepth 65535 colour.ppm
seed ppm plain pnmtoplainpnm colour16.ppm
seed ppm one cat one.ppm
seed pam grey sh -c 'pamtopam < grey.pgm'
seed pam mono sh -c 'pamtopam < mono.pbm'
seed pam rgb sh -c 'pamtopam < colour.ppm'
seed pam rgba pamstack -tupletype=RGB_ALPHA colour.ppm alpha.pgm
seed pnm grey cat grey.pgm
seed pnm colour cat colour16.ppm

# netpbm's ILBM writer pads a colour map of an odd number of colours,
# which the program cuts to whole entries before the library reads it.
seed lbm netpbm-mono ppmtoilbm mono.pbm
seed lbm netpbm-colour5 ppmtoilbm colour5.ppm
seed lbm netpbm-plain ppmtoilbm -nocompress colour16.ppm
"$lbm_tool" "$out/lbm"
made=$((made + $(ls "$out/lbm" | wc -l) - 1))

# The program's own sample pictures, those small enough not to slow the
# fuzzer down (the largest seed sets how long its inputs grow).
for sample in "$here"/../samples/*; do
   [ -f "$sample" ] && [ "$(stat -c %s "$sample")" -le 8192 ] || continue
   ext=${sample##*.}
   ext=${ext,,}
   [ -d "$out/$ext" ] && cp "$sample" "$out/$ext/sample-$(basename "$sample")"
done

for format in $formats bmp_plain; do
   if [ -z "$(ls -A "$out/$format")" ]; then
      echo "make_seeds: no $format seed could be made" >&2
      exit 1
   fi
done
echo "make_seeds: $made seeds in $out"
