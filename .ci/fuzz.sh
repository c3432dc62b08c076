#!/usr/bin/env bash
# Fuzzes the picture load path, one format at a time, for a bounded time.
#
# Installs what it needs (as root, with apt-get), fetches the Debian source
# of the Allegro 4.4 that is installed, builds the library's picture readers
# and loadpng from it with libFuzzer, ASan and UBSan instrumentation into
# fuzz targets of their own (the program always links the system library),
# makes seed pictures, fuzzes each format (and, with BMP, the plain BMP
# reader against the library's, a difference failing as our own finding),
# and prints the executions and the distinct findings.
#
# Crashes in the library's readers are expected: the program reads pictures
# in a confined process for that reason. They are listed, not failed on.
# The script fails when the build or the fuzzing itself fails, or when a
# finding lies in our own code, any source file of this tree
# (FUZZ_FAIL_ON_OWN=0 turns that off); fuzz/summarize.py says how a finding
# is attributed.
#
# Settings (environment):
#   FUZZ_SECONDS     fuzzing time per format (60)
#   FUZZ_FORMATS     formats to fuzz (all that fuzz/formats.sh lists)
#   FUZZ_JOBS        formats fuzzed at once (the number of cores, at most 5)
#   FUZZ_BUILD_DIR   build and work directory (build-fuzz)
#   FUZZ_FINDINGS    where crash inputs are put (FUZZ_BUILD_DIR/findings)
#   FUZZ_INSTALL     0 to skip installing packages
#   FUZZ_KEEP_CORPUS 1 to go on from the corpus an earlier run left
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
formats=${FUZZ_FORMATS:-$("$root/fuzz/formats.sh" | tr '\n' ' ')}
# With BMP, the plain BMP reader held to the library's on the same bytes.
case " $formats " in *" bmp "*) formats="${formats% } bmp_plain" ;; esac
build=$(realpath -m "${FUZZ_BUILD_DIR:-$root/build-fuzz}")
findings=$(realpath -m "${FUZZ_FINDINGS:-$build/findings}")
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt 5 ] && jobs=5
[ "$jobs" -lt 1 ] && jobs=1
started=$SECONDS

say() { echo "fuzz: $*"; }

# ---- packages
read -r -a packages <<< "$(cat "$root/.ci/packages" "$root/.ci/packages-ci" | tr '\n' ' ')"
if [ "${FUZZ_INSTALL:-1}" != 0 ]; then
   missing=()
   for p in "${packages[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
   done
   if [ ${#missing[@]} -gt 0 ]; then
      say "installing ${missing[*]}"
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
   fi
fi

# ---- the library's source, at the installed version
version=$(dpkg-query -W -f='${source:Version}' liballegro4.4 2>/dev/null || true)
srcroot=$build/allegro-source
readers=""
find_source() {
   local d
   for d in "$srcroot"/allegro*/; do
      if [ -f "$d/src/bmp.c" ] && [ -f "$d/addons/loadpng/loadpng.c" ]; then
         readers=${d%/}
         return 0
      fi
   done
   return 1
}
add_source_entries() {
   # Source entries beside each binary entry, unless some are there already.
   if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      return 0
   fi
   local f
   for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      sed 's/^Types: deb$/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/dweaver-src-$(basename "$f")"
   done
   if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/dweaver-src.list
   fi
   apt-get update -qq
}
mkdir -p "$srcroot"
if ! find_source && [ -n "$version" ]; then
   say "fetching the source of allegro4.4 $version"
   add_source_entries || true
   # The Debian changes may not be to be had where the original source is;
   # the readers are then built from the original source alone.
   (cd "$srcroot" && apt-get source -qq "allegro4.4=$version" >/dev/null 2>&1) ||
      (cd "$srcroot" && apt-get source -qq --download-only "allegro4.4=$version" >/dev/null 2>&1) || true
   if ! find_source; then
      orig=$(ls "$srcroot"/allegro4.4_*.orig.tar.* 2>/dev/null | head -n 1 || true)
      if [ -n "$orig" ]; then
         say "unpacking $(basename "$orig") without the Debian changes"
         tar -xf "$orig" -C "$srcroot"
      fi
      find_source || true
   fi
fi
if [ -n "$readers" ]; then
   say "instrumented readers from $readers"
else
   say "WARNING: no Allegro source: fuzzing the system library's uninstrumented readers"
fi

# ---- build
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "^CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}$" "$build/CMakeCache.txt"; then
   rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root/fuzz" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DALLEGRO_SOURCE_DIR="$readers" >"$build/configure.log" ||
   { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -n 50 "$build/build.log"; exit 1; }
say "built in $((SECONDS - started)) s"

# ---- seeds and work directories
seeds=$build/seeds
rm -rf "$seeds" "$build/logs" "$findings"
[ "${FUZZ_KEEP_CORPUS:-0}" = 1 ] || rm -rf "$build/corpus"
"$root/fuzz/make_seeds.sh" "$seeds" "$build/make_lbm_seeds"
mkdir -p "$build/logs" "$findings" "$build/corpus"

export ASAN_OPTIONS=${ASAN_OPTIONS:-symbolize=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=0:halt_on_error=0}
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

# A run stops at its first finding; the next one goes on from the corpus
# grown so far, until the format's time is used up. Once a format has shown
# a leak, leaks are no longer looked for: a reader that leaks on most
# damaged files would otherwise end every run at once.
fuzz_format() {
   local format=$1 run=0 left leaks=1
   local deadline=$((SECONDS + seconds))
   mkdir -p "$build/corpus/$format" "$findings/$format"
   while left=$((deadline - SECONDS)); [ "$left" -gt 0 ] && [ "$run" -lt 500 ]; do
      run=$((run + 1))
      local log=$build/logs/$format-$run.log
      ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=$leaks" "$build/fuzz_$format" -detect_leaks="$leaks" \
         -max_total_time="$left" -seed="$run" -print_final_stats=1 -print_funcs=0 \
         -timeout=3 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=65536 \
         -artifact_prefix="$findings/$format/" "$build/corpus/$format" "$seeds/$format" \
         >"$log" 2>&1 </dev/null || true
      if grep -q "ERROR: LeakSanitizer" "$log"; then leaks=0; fi
   done
}

say "fuzzing ${formats} for ${seconds} s each, ${jobs} at a time"
running=0
for format in $formats; do
   [ -x "$build/fuzz_$format" ] || { say "no fuzz target for $format"; exit 1; }
   fuzz_format "$format" &
   running=$((running + 1))
   if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
   fi
done
wait

status=0
python3 "$root/fuzz/summarize.py" "$build/logs" "$findings" "$root" "$readers" "$seconds" "$build" || status=$?
echo
echo "== crash inputs in $findings:"
(cd "$findings" && find . -type f | sort | sed 's|^\./|  |')
say "took $((SECONDS - started)) s"
case $status in
0) ;;
1) [ "${FUZZ_FAIL_ON_OWN:-1}" != 0 ] && exit 1 ;;
*) say "the logs could not be read"; exit "$status" ;;
esac
exit 0
