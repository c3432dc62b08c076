#!/usr/bin/env bash
# Runs one build of dweaver over valid picture files written by netpbm,
# ImageMagick and PIL, in every kind each writes for the five formats read
# (BMP, LBM, PCX, TGA, PNG: bit depths, palettes, grey, run-length data,
# orientations, interlace, alpha, masks), each as the depth picture and as
# the repeat picture, and compares what the program makes of it with what
# netpbm decodes from the same file.
#
#   tools/corpus_check.sh DWEAVER [WORKDIR]
#
# Each run on a file is set beside the same run on a reference picture made
# from netpbm's decoding, in a layout the program reads as it is:
# - as the repeat picture, over a flat depth picture of the same size with
#   one column and one row, so that the stereogram is the picture itself,
#   twice: the reference is an 8-bit BMP (ppmtobmp) for a paletted file, a
#   24-bit one for true colour, either for a grey file; the stereograms'
#   colours must be the same.
# - as the depth picture, by the copy method and the linked method with a
#   seed: the reference is a PNG of netpbm's grey levels, or its colours for
#   true colour (the program takes their luma). The depth of a paletted
#   file of colours is its index, which netpbm does not give: the indices
#   are those of its repeat-picture run, whose colours netpbm has checked.
#   The stereograms' pixels must be the same (their palettes differ).
# It prints the count of exact runs, runs refused with a reason (and the
# reasons), misread runs and runs that could not be compared, and names the
# misread files and the valid files refused other than as a kind not
# supported. Exits 1 when a file is misread or wrongly refused.
#
# Needs netpbm and ImageMagick; PIL (Debian's python3-pil) for its files,
# which are left out, with a note, where it is missing.
set -uo pipefail

if [ $# -lt 1 ]; then
   echo "usage: $0 DWEAVER [WORKDIR]" >&2
   exit 2
fi
bin=$(realpath "$1")
work=$(realpath -m "${2:-$(mktemp -d /tmp/dweaver-corpus-XXXXXX)}")
[ -x "$bin" ] || { echo "$0: $1 is not a program" >&2; exit 2; }
for tool in convert bmptopnm ilbmtoppm pcxtoppm tgatoppm pngtopnm ppmtobmp pnmtopng pamdepth rawtopgm pamcut pamflip ppmtoppm; do
   command -v "$tool" >/dev/null || { echo "$0: $tool is needed (netpbm, imagemagick)" >&2; exit 2; }
done
rm -rf "$work/corpus" "$work/runs"
mkdir -p "$work/corpus" "$work/runs"
corpus=$work/corpus
list=$corpus/list
: > "$list"
cd "$corpus"

# ---- the pictures the files are made from, W x H, in awk for the same
# pixels everywhere: picture NAME MAGIC STATEMENTS printing pixel (x, y)
W=37 H=23
picture() {
   awk -v w=$W -v h=$H -v magic="$2" 'BEGIN {
      printf "%s %d %d%s\n", magic, w, h, magic == "P1" ? "" : " 255"
      for (y = 0; y < h; y++) for (x = 0; x < w; x++) { '"$3"' }
   }' > "$1"
}
picture c16.ppm P3 'k = (x * 3 + y * 5) % 16; print (k * 97 + 30) % 256, (k * 53 + 200) % 256, (k * 151 + 7) % 256'
picture c200.ppm P3 'k = (x * 7 + y * 11) % 200; print (k * 37 + 11) % 256, (k * 91 + 3) % 256, (k * 53 + 100) % 256'
picture photo.ppm P3 'print (x * 7) % 256, (y * 11 + x) % 256, (x * y * 3 + 40) % 256'
picture grey.pgm P2 'print (x * 7 + y * 3) % 256'
picture grey16.pgm P2 'print ((x + 2 * y) % 16) * 17'
picture bw.pbm P1 'print (x * x + 3 * y) % 5 < 2'
picture c2.ppm P3 'print (x * x + 3 * y) % 5 < 2 ? "200 20 40" : "10 90 220"'
picture alpha.pgm P2 'print (x * 13 + y * 29) % 256'
# Large flat areas, so that run-length data runs from one row into the next
# where a writer lets it.
picture blocks.ppm P3 'k = int((y * w + x) / 50) % 12; print (k * 97 + 30) % 256, (k * 53 + 200) % 256, (k * 151 + 7) % 256'
ppmtopgm blocks.ppm > blocks.pgm
pgmtopbm -threshold alpha.pgm > mask.pbm 2>/dev/null
pamdepth 65535 grey.pgm > grey-16bit.pgm
pamdepth 65535 photo.ppm > photo-16bit.ppm

# make NAME CLASS SOURCE COMMAND: writes NAME from SOURCE with COMMAND, in
# which $IN and $OUT name them. CLASS is how the program takes the file:
# G grey (its grey levels, any storage), P a palette of colours (its
# indices and their colours), D direct colour (luma, a generated palette).
unwritten=()
make() {
   local name=$1 class=$2 source=$3 command=$4
   if IN=$source OUT=$name sh -c "$command" >/dev/null 2>&1 && [ -s "$name" ]; then
      echo "$name $class" >> "$list"
   else
      rm -f "$name"
      unwritten+=("$name")
   fi
}

# ---- netpbm
make nb-bw-1.bmp G bw.pbm 'ppmtobmp -bpp 1 $IN > $OUT'
make nb-c2-1.bmp P c2.ppm 'ppmtobmp -bpp 1 $IN > $OUT'
make nb-c16-4.bmp P c16.ppm 'ppmtobmp -bpp 4 $IN > $OUT'
make nb-grey16-4.bmp G grey16.pgm 'ppmtobmp -bpp 4 $IN > $OUT'
make nb-c200-8.bmp P c200.ppm 'ppmtobmp -bpp 8 $IN > $OUT'
make nb-grey-8.bmp G grey.pgm 'ppmtobmp -bpp 8 $IN > $OUT'
make nb-photo-24.bmp D photo.ppm 'ppmtobmp -bpp 24 $IN > $OUT'
make nb-c200-os2.bmp P c200.ppm 'ppmtobmp -os2 -bpp 8 $IN > $OUT'
make nb-photo-os2.bmp D photo.ppm 'ppmtobmp -os2 -bpp 24 $IN > $OUT'
make nb-c16-os2.bmp P c16.ppm 'ppmtobmp -os2 -bpp 4 $IN > $OUT'
make nb-c16.lbm P c16.ppm 'ppmtoilbm $IN > $OUT'
make nb-c200.lbm P c200.ppm 'ppmtoilbm -maxplanes 8 $IN > $OUT'
make nb-c200-plain.lbm P c200.ppm 'ppmtoilbm -maxplanes 8 -nocompress $IN > $OUT'
make nb-c2.lbm P c2.ppm 'ppmtoilbm $IN > $OUT'
make nb-grey.lbm G grey.pgm 'pgmtoppm white $IN | ppmtoilbm -maxplanes 8 > $OUT'
make nb-c200-24.lbm D c200.ppm 'ppmtoilbm $IN > $OUT'
make nb-grey16-plain.lbm G grey16.pgm 'pgmtoppm white $IN | ppmtoilbm -nocompress > $OUT'
make nb-photo-24.lbm D photo.ppm 'ppmtoilbm -24if $IN > $OUT'
make nb-photo-ham6.lbm D photo.ppm 'ppmtoilbm -ham6 $IN > $OUT'
make nb-photo-ham8.lbm D photo.ppm 'ppmtoilbm -ham8 $IN > $OUT'
make nb-c16-mask.lbm P c16.ppm 'ppmtoilbm -maskfile mask.pbm $IN > $OUT'
make nb-c200-mask.lbm P c200.ppm 'ppmtoilbm -maxplanes 8 -nocompress -maskfile mask.pbm $IN > $OUT'
make nb-c200-dc.lbm D c200.ppm 'ppmtoilbm -dcplanes 5 6 5 $IN > $OUT'
make nb-c200-8.pcx P c200.ppm 'ppmtopcx -8bit $IN > $OUT'
make nb-grey-8.pcx G grey.pgm 'ppmtopcx -8bit $IN > $OUT'
make nb-photo-24.pcx D photo.ppm 'ppmtopcx -24bit $IN > $OUT'
make nb-c16.pcx P c16.ppm 'ppmtopcx $IN > $OUT'
make nb-c16-packed.pcx P c16.ppm 'ppmtopcx -packed $IN > $OUT'
make nb-c2.pcx P c2.ppm 'ppmtopcx $IN > $OUT'
make nb-bw.pcx G bw.pbm 'ppmtopcx $IN > $OUT'
make nb-c200-cmap.tga P c200.ppm 'ppmtotga -cmap $IN > $OUT'
make nb-c200-cmap-raw.tga P c200.ppm 'ppmtotga -cmap -norle $IN > $OUT'
make nb-c200-cmap16.tga P c200.ppm 'ppmtotga -cmap16 $IN > $OUT'
make nb-c200-cmap16-raw.tga P c200.ppm 'ppmtotga -cmap16 -norle $IN > $OUT'
make nb-grey-mono.tga G grey.pgm 'ppmtotga -mono $IN > $OUT'
make nb-grey-mono-raw.tga G grey.pgm 'ppmtotga -mono -norle $IN > $OUT'
make nb-photo-rgb.tga D photo.ppm 'ppmtotga -rgb $IN > $OUT'
make nb-photo-rgb-raw.tga D photo.ppm 'ppmtotga -rgb -norle $IN > $OUT'
make nb-blocks-cmap.tga P blocks.ppm 'ppmtotga -cmap $IN > $OUT'
make nb-blocks-rgb.tga D blocks.ppm 'ppmtotga -rgb $IN > $OUT'
make nb-blocks-mono.tga G blocks.pgm 'ppmtotga -mono $IN > $OUT'
make nb-blocks-8.pcx P blocks.ppm 'ppmtopcx -8bit $IN > $OUT'
make nb-blocks-24.pcx D blocks.ppm 'ppmtopcx -24bit $IN > $OUT'
make nb-blocks.lbm P blocks.ppm 'ppmtoilbm $IN > $OUT'
make nb-bw.png G bw.pbm 'pnmtopng $IN > $OUT'
make nb-grey16-4bit.png G grey16.pgm 'pnmtopng $IN > $OUT'
make nb-grey.png G grey.pgm 'pnmtopng $IN > $OUT'
make nb-grey-16bit.png G grey-16bit.pgm 'pnmtopng $IN > $OUT'
make nb-grey-alpha.png G grey.pgm 'pnmtopng -alpha=alpha.pgm $IN > $OUT'
make nb-c16.png P c16.ppm 'pnmtopng $IN > $OUT'
make nb-c200.png P c200.ppm 'pnmtopng $IN > $OUT'
make nb-c200-transparent.png P c200.ppm 'pnmtopng -transparent="rgb:0b/03/64" $IN > $OUT'
make nb-photo.png D photo.ppm 'pnmtopng $IN > $OUT'
make nb-photo-16bit.png D photo-16bit.ppm 'pnmtopng $IN > $OUT'
make nb-photo-alpha.png D photo.ppm 'pnmtopng -alpha=alpha.pgm $IN > $OUT'
make nb-photo-interlace.png D photo.ppm 'pnmtopng -interlace $IN > $OUT'
make nb-c200-interlace.png P c200.ppm 'pnmtopng -interlace $IN > $OUT'
make nb-photo-gamma.png D photo.ppm 'pnmtopng -gamma=1.0 $IN > $OUT'
make nb-c16-force.png D c16.ppm 'pnmtopng -force $IN > $OUT'

# ---- ImageMagick
make im-bw.bmp G bw.pbm 'convert $IN -type bilevel BMP3:$OUT'
make im-c16.bmp P c16.ppm 'convert $IN -type palette -compress none BMP3:$OUT'
make im-c200.bmp P c200.ppm 'convert $IN -type palette -compress none BMP3:$OUT'
make im-c200-rle.bmp P c200.ppm 'convert $IN -type palette -compress RLE BMP3:$OUT'
make im-c16-rle.bmp P c16.ppm 'convert $IN -type palette -colors 16 -compress RLE BMP3:$OUT'
make im-grey.bmp G grey.pgm 'convert $IN -type grayscale -compress none BMP3:$OUT'
make im-grey-rle.bmp G grey.pgm 'convert $IN -type grayscale BMP3:$OUT'
make im-photo.bmp D photo.ppm 'convert $IN -type truecolor BMP3:$OUT'
make im-photo-alpha.bmp D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite -define bmp3:alpha=true BMP3:$OUT'
make im-photo-v5.bmp D photo.ppm 'convert $IN -type truecolor BMP:$OUT'
make im-photo-v5-alpha.bmp D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite BMP:$OUT'
make im-c200-v5.bmp P c200.ppm 'convert $IN -type palette BMP:$OUT'
make im-photo-565.bmp D photo.ppm 'convert $IN -define bmp:subtype=RGB565 BMP:$OUT'
make im-photo-555.bmp D photo.ppm 'convert $IN -define bmp:subtype=RGB555 BMP:$OUT'
make im-photo-4444.bmp D photo.ppm 'convert $IN -define bmp:subtype=ARGB4444 BMP:$OUT'
make im-photo-1555.bmp D photo.ppm 'convert $IN -define bmp:subtype=ARGB1555 BMP:$OUT'
make im-photo-os2.bmp D photo.ppm 'convert $IN -type truecolor BMP2:$OUT'
make im-c200-os2.bmp P c200.ppm 'convert $IN -type palette BMP2:$OUT'
make im-c200.pcx P c200.ppm 'convert $IN -type palette PCX:$OUT'
make im-c16.pcx P c16.ppm 'convert $IN -type palette PCX:$OUT'
make im-grey.pcx G grey.pgm 'convert $IN -type grayscale PCX:$OUT'
make im-bw.pcx G bw.pbm 'convert $IN -type bilevel PCX:$OUT'
make im-photo.pcx D photo.ppm 'convert $IN -type truecolor PCX:$OUT'
make im-c200.tga P c200.ppm 'convert $IN -type palette -compress none TGA:$OUT'
make im-c200-rle.tga P c200.ppm 'convert $IN -type palette -compress RLE TGA:$OUT'
make im-grey.tga G grey.pgm 'convert $IN -type grayscale -compress none TGA:$OUT'
make im-grey-rle.tga G grey.pgm 'convert $IN -type grayscale -compress RLE TGA:$OUT'
make im-photo.tga D photo.ppm 'convert $IN -type truecolor -compress none TGA:$OUT'
make im-photo-rle.tga D photo.ppm 'convert $IN -type truecolor -compress RLE TGA:$OUT'
make im-photo-alpha.tga D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite TGA:$OUT'
make im-photo-alpha-rle.tga D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite -compress RLE TGA:$OUT'
make im-photo-topleft.tga D photo.ppm 'convert $IN -type truecolor -orient TopLeft TGA:$OUT'
make im-blocks-rle.tga D blocks.ppm 'convert $IN -type truecolor -compress RLE TGA:$OUT'
make im-blocks-cmap-rle.tga P blocks.ppm 'convert $IN -type palette -compress RLE TGA:$OUT'
make im-blocks-grey-rle.tga G blocks.pgm 'convert $IN -type grayscale -compress RLE TGA:$OUT'
make im-blocks.pcx P blocks.ppm 'convert $IN -type palette PCX:$OUT'
make im-blocks-24.pcx D blocks.ppm 'convert $IN -type truecolor PCX:$OUT'
make im-blocks-rle.bmp P blocks.ppm 'convert $IN -type palette -compress RLE BMP3:$OUT'
make im-c200-8.png P c200.ppm 'convert $IN PNG8:$OUT'
make im-c16-8.png P c16.ppm 'convert $IN PNG8:$OUT'
make im-photo-24.png D photo.ppm 'convert $IN PNG24:$OUT'
make im-photo-32.png D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite PNG32:$OUT'
make im-photo-48.png D photo.ppm 'convert $IN PNG48:$OUT'
make im-photo-64.png D photo.ppm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite PNG64:$OUT'
make im-grey.png G grey.pgm 'convert $IN -type grayscale -depth 8 PNG:$OUT'
make im-grey-16bit.png G grey-16bit.pgm 'convert $IN -type grayscale -depth 16 PNG:$OUT'
make im-grey16-4bit.png G grey16.pgm 'convert $IN -type grayscale -depth 4 PNG:$OUT'
make im-bw-1bit.png G bw.pbm 'convert $IN -type bilevel PNG:$OUT'
make im-grey-alpha.png G grey.pgm 'convert $IN alpha.pgm -alpha off -compose copy_opacity -composite -type grayscalealpha PNG:$OUT'
make im-photo-interlace.png D photo.ppm 'convert $IN -interlace PNG PNG24:$OUT'
make im-c200-8-alpha.png P c200.ppm 'convert $IN -transparent "rgb(11,3,100)" PNG8:$OUT'

# ---- PIL
pil_python=$(command -v /usr/bin/python3 || command -v python3 || true)
pil_missing=
if [ -n "$pil_python" ] && "$pil_python" -c 'import PIL' 2>/dev/null; then
   "$pil_python" - "$corpus" >> "$list" <<'EOF'
import sys
from PIL import Image
d = sys.argv[1] + "/"
def src(name):
    return Image.open(d + name)
grey, bw, photo = src("grey.pgm").convert("L"), src("bw.pbm").convert("1"), src("photo.ppm").convert("RGB")
alpha = src("alpha.pgm").convert("L")
c16 = src("c16.ppm").convert("RGB").quantize(16)
c200 = src("c200.ppm").convert("RGB").quantize(256)
rgba = photo.copy(); rgba.putalpha(alpha)
la = grey.copy(); la.putalpha(alpha)
grey16 = src("grey.pgm").convert("I").point(lambda v: v * 257)
def save(name, cls, im, **kw):
    try:
        im.save(d + name, **kw)
        print(name, cls)
    except Exception as e:
        sys.stderr.write("%s: %s\n" % (name, e))
for ext in ("bmp", "pcx"):
    save("pil-bw." + ext, "G", bw)
    save("pil-grey." + ext, "G", grey)
    save("pil-c16." + ext, "P", c16)
    save("pil-c200." + ext, "P", c200)
    save("pil-photo." + ext, "D", photo)
save("pil-photo-alpha.bmp", "D", rgba)
blocks = src("blocks.ppm").convert("RGB")
save("pil-blocks.pcx", "P", blocks.quantize(16))
save("pil-blocks-rgb.pcx", "D", blocks)
for tag, im, cls in (("rgb", blocks, "D"), ("cmap", blocks.quantize(16), "P"), ("grey", blocks.convert("L"), "G")):
    save("pil-blocks-%s-rle.tga" % tag, cls, im, compression="tga_rle")
for rle, tag in ((None, ""), ("tga_rle", "-rle")):
    kw = {"compression": rle} if rle else {}
    save("pil-grey%s.tga" % tag, "G", grey, **kw)
    save("pil-c200%s.tga" % tag, "P", c200, **kw)
    save("pil-photo%s.tga" % tag, "D", photo, **kw)
    save("pil-photo-alpha%s.tga" % tag, "D", rgba, **kw)
    save("pil-grey-alpha%s.tga" % tag, "G", la, **kw)
    save("pil-photo-topleft%s.tga" % tag, "D", photo, orientation=1, **kw)
    save("pil-c200-topleft%s.tga" % tag, "P", c200, orientation=1, **kw)
save("pil-bw.png", "G", bw)
save("pil-grey.png", "G", grey)
save("pil-grey-alpha.png", "G", la)
save("pil-grey-16bit.png", "G", grey16)
save("pil-c16-4bit.png", "P", c16, bits=4)
save("pil-c200.png", "P", c200)
save("pil-c200-transparent.png", "P", c200, transparency=0)
save("pil-photo.png", "D", photo)
save("pil-photo-alpha.png", "D", rgba)
save("pil-photo-transparent.png", "D", photo, transparency=(0, 11, 40))
EOF
else
   pil_missing=1
fi

# ---- the runs
cd "$work/runs"
# netpbm's reading of $1, as 8-bit PNM on standard output. A maxval below
# 255 (tgatoppm gives 31 for 5-bit colours) is widened as bmptopnm widens 5
# and 6-bit components, and as the program reads them: v * 255 / maxval,
# rounded down, where pamdepth would round to the nearest. The palette's
# 6-bit entries are then what the library makes of those 8-bit levels.
decode() {
   case "${1##*.}" in
   bmp) bmptopnm "$1" ;;
   lbm) ilbmtoppm "$1" ;;
   pcx) pcxtoppm "$1" ;;
   tga) tgatoppm "$1" ;;
   png) pngtopnm "$1" ;;
   esac 2>/dev/null > decoded.pnm
   local maxval
   maxval=$(pamfile decoded.pnm 2>/dev/null | sed -n 's/.*maxval \([0-9]*\).*/\1/p')
   if [ -n "$maxval" ] && [ "$maxval" -gt 1 ] && [ "$maxval" -lt 255 ]; then
      pnmtoplainpnm decoded.pnm 2>/dev/null | awk '
         { for (i = 1; i <= NF; i++) v[n++] = $i }
         END {
            print v[0]; print v[1], v[2]; print 255
            for (i = 4; i < n; i++) print int(v[i] * 255 / v[3])
         }'
   else
      pamdepth 255 decoded.pnm 2>/dev/null
   fi
}
# The picture netpbm decoded from $1 (in $2) as true colour in $1's format,
# in its plainest layout, as the file it names: the library brings true colour
# down to 8 bits by a way of its own for each format (loadpng's generated
# palette starts from a 3-3-2 one). PNG keeps the file's gamma, which
# loadpng corrects. The LBM reader has no true colour: a BMP stands in.
direct() {
   local ext=${1##*.} gamma=
   [ "$ext" = lbm ] && ext=bmp
   case $ext in
   bmp) ppmtobmp -bpp 24 "$2" ;;
   pcx) ppmtopcx -24bit "$2" ;;
   tga) ppmtotga -rgb -norle "$2" ;;
   png)
      if ! LC_ALL=C grep -qa sRGB "$1"; then
         gamma=$(pngtopnm -verbose "$1" 2>&1 >/dev/null | sed -n 's/.*gAMA chunk (image gamma): gamma = //p')
      fi
      pnmtopng -force ${gamma:+-gamma=$gamma} "$2" ;;
   esac > "ref-direct.$ext" 2>/dev/null && echo "ref-direct.$ext"
}
reason_of() { sed -n "s|^dweaver: [^:]*: ||p" "$1" | grep -v '^warning:' | head -n 1; }
# The stereogram's pixels, without its palette (an 8-bit BMP of ours).
pixels() { head -c 54 "$1"; tail -c +1079 "$1"; }

exact=0 refused=0 misread=0 unchecked=0
declare -A reasons=()
misreads=() wrong=() notes=()
count() {  # count RESULT LABEL DETAIL
   case $1 in
   exact) exact=$((exact + 1)) ;;
   refused)
      refused=$((refused + 1))
      reasons[$3]=$(( ${reasons[$3]:-0} + 1 ))
      case $3 in *"not supported"*) ;; *) wrong+=("$2: $3") ;; esac ;;
   misread) misread=$((misread + 1)); misreads+=("$2${3:+: $3}") ;;
   unchecked) unchecked=$((unchecked + 1)); notes+=("$2: $3") ;;
   esac
}

files=0
while read -r name class; do
   files=$((files + 1))
   f=$corpus/$name
   rm -f ./*.bmp ./*.pnm ./*.ppm ref-*
   if ! decode "$f" > ref.pnm || [ ! -s ref.pnm ]; then
      count unchecked "$name as repeat" "netpbm does not read it"
      count unchecked "$name as depth" "netpbm does not read it"
      continue
   fi
   read -r w h < <(pamfile -size ref.pnm 2>/dev/null || echo "0 0")
   [ -f "flat-$w-$h.png" ] || pgmmake 0 "$w" "$h" | pnmtopng > "flat-$w-$h.png"

   # as the repeat picture
   patternExact=
   "$bin" --batch --pattern "$f" --columns 1 --rows 1 "flat-$w-$h.png" pattern.bmp >/dev/null 2>err
   if [ $? -ne 0 ]; then
      count refused "$name as repeat" "$(reason_of err)"
   else
      bmptopnm pattern.bmp 2>/dev/null | ppmtoppm > got.ppm
      result=misread
      refs=()
      if [ "$class" != D ]; then
         ppmtobmp -bpp 8 ref.pnm > ref-paletted.bmp 2>/dev/null && refs+=(ref-paletted.bmp)
      fi
      if [ "$class" != P ]; then
         ref=$(direct "$f" ref.pnm) && refs+=("$ref")
      fi
      for ref in "${refs[@]}"; do
         rm -f want.bmp
         "$bin" --batch --pattern "$ref" --columns 1 --rows 1 "flat-$w-$h.png" want.bmp >/dev/null 2>&1 &&
            bmptopnm want.bmp 2>/dev/null | ppmtoppm | cmp -s - got.ppm && { result=exact; break; }
      done
      [ $result = exact ] && patternExact=1
      count $result "$name as repeat"
   fi

   # as the depth picture
   if [ "$class" = P ]; then
      if [ -z "$patternExact" ]; then
         if "$bin" --batch --seed 7 "$f" depth.bmp >/dev/null 2>err; then
            count unchecked "$name as depth" "its indices come from its repeat-picture run, which was not exact"
         else
            count refused "$name as depth" "$(reason_of err)"
         fi
         continue
      fi
      pad=$(( (4 - (2 * w) % 4) % 4 ))
      rawtopgm -headerskip 1078 -rowskip "$pad" $((2 * w)) "$h" pattern.bmp 2>/dev/null | pamflip -tb |
         pamcut -left 0 -width "$w" 2>/dev/null | pnmtopng -force > ref-depth.png 2>/dev/null
   else
      pnmtopng -force ref.pnm > ref-depth.png 2>/dev/null
   fi
   result=exact
   for method in "" --linked; do
      if ! "$bin" --batch $method --seed 7 "$f" depth.bmp >/dev/null 2>err; then
         result=refused
         break
      fi
      "$bin" --batch $method --seed 7 ref-depth.png want.bmp >/dev/null 2>&1 &&
         cmp -s <(pixels depth.bmp) <(pixels want.bmp) || { result=misread; detail=${method:-copy method}; }
   done
   case $result in
   refused) count refused "$name as depth" "$(reason_of err)" ;;
   misread) count misread "$name as depth" "${detail#--}" ;;
   *) count exact "$name as depth" ;;
   esac
done < "$list"

echo "== $files valid files (netpbm, ImageMagick${pil_missing:+; PIL is not installed (python3-pil), its files are left out}${pil_missing:-, PIL}), each as depth and as repeat picture: $((2 * files)) runs"
[ ${#unwritten[@]} -eq 0 ] || echo "   not written by their tool: ${unwritten[*]}"
echo "exact: $exact"
echo "refused with a reason: $refused"
for r in "${!reasons[@]}"; do printf '   %4d  %s\n' "${reasons[$r]}" "$r"; done | sort -k1,1nr
echo "misread: $misread"
for m in "${misreads[@]}"; do echo "   $m"; done
echo "not compared: $unchecked"
for n in "${notes[@]}"; do echo "   $n"; done
echo "wrongly refused (valid, refused other than as a kind not supported): ${#wrong[@]}"
for x in "${wrong[@]}"; do echo "   $x"; done
[ "$misread" -eq 0 ] && [ ${#wrong[@]} -eq 0 ]
