#!/usr/bin/env python3
"""Reads the fuzzers' run logs and prints what they did and found.

    summarize.py LOG_DIR FINDINGS_DIR PROJECT_ROOT READER_SOURCE_DIR SECONDS [BUILD_DIR]

Logs are LOG_DIR/<format>-<run>.log, one libFuzzer run each. Findings are
told apart by kind and by the place they happened, and each is attributed
by what the code at that place is: our own (any source file of the
project's tree, PROJECT_ROOT, but the library source fetched into it) or
the library's (the library's source in READER_SOURCE_DIR, and every other
library: loadpng, libpng, zlib, the system's shared objects). The C and C++
libraries, headers of inline code and the sanitizer runtime act for their
caller, so the frame that called them answers for a finding in them.

Our code that the library calls back (the byte source its readers read
through) does what the reader asks, into the buffer the reader hands it: a
fault there is the reader's when the memory it touched belongs to the
library (allocated by it, or on a library function's stack), and is then
attributed to the reader frame that made the call. Without that evidence
the finding stays ours.

The exit status is 1 when any finding, or any undefined behaviour
reported, is in our own code, else 0.

Stacks are cut short where an allocation comes from the system library,
which has no frame pointers, and a crash outside the sanitizer's reach says
nothing of the memory's owner; with BUILD_DIR, such a finding's input is
run once more through BUILD_DIR/fuzz_<format> with the slow unwinder.
"""

import os
import re
import subprocess
import sys
from collections import OrderedDict

FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+(?: in (.+?))?\s+(\S+)(?: \(BuildId: \w+\))?$")
ARTIFACT = re.compile(r"Test unit written to (\S+)")
EXECS = re.compile(r"stat::number_of_executed_units:\s*(\d+)")
UB = re.compile(r"^(\S+:\d+:\d+): runtime error: (.*)$")
GLOBAL = re.compile(r"global variable '.*' defined in '([^':]+)")

RUNTIME_FUNCS = ("__asan", "__interceptor", "__sanitizer", "__lsan", "__ubsan",
                 "fuzzer::", "malloc", "calloc", "realloc", "free", "operator new",
                 "operator delete", "___interceptor", "__libc_start", "_start")
RUNTIME_PATHS = ("compiler-rt", "libclang_rt", "sanitizer_common", "/fuzzer/Fuzzer")
# Code that does what its caller asks: the C and C++ libraries and the
# inline code of installed headers.
HELPER_OBJECTS = ("/libc.so", "/libstdc++.so", "/libm.so", "/libgcc_s.so", "/ld-linux")
HELPER_PATHS = ("/usr/include/", "/usr/lib/gcc/")
# The library's layer under its readers that passes their reads on.
PACKFILE_LAYER = "/src/file.c"


def shared_object(place):
    """The object a frame without source lies in, as "(PATH+0x...)" gives it."""
    m = re.match(r"^\((.+)\+0x[0-9a-f]+\)$", place)
    return m.group(1) if m else ""


def category(func, place, root, readers):
    """"ours", "library", "helper", "runtime" or "unknown"."""
    func = func or ""
    if func.startswith(RUNTIME_FUNCS) or any(p in place for p in RUNTIME_PATHS):
        return "runtime"
    if place.startswith("("):
        obj = shared_object(place)
        if not obj:
            return "unknown"
        if any(h in obj for h in HELPER_OBJECTS):
            return "helper"
        # The fuzz target itself has source for all but the fuzzer and the
        # sanitizers linked into it.
        if ".so" not in os.path.basename(obj):
            return "runtime"
        return "library"
    path = re.sub(r"(:\d+)+$", "", place)
    if not path.startswith("/"):
        return "helper"  # the system's libraries, built elsewhere (glibc's sources)
    path = os.path.normpath(path)
    if readers and (path + "/").startswith(readers + "/"):
        return "library"
    if (path + "/").startswith(root + "/"):
        return "ours"
    if path.startswith(HELPER_PATHS):
        return "helper"
    return "library"


def kind_of(lines):
    for line in lines:
        m = re.match(r"SUMMARY: AddressSanitizer: ([a-zA-Z][\w-]*) ", line)
        if m and m.group(1) not in ("SEGV",):
            return m.group(1)
    for line in lines:
        m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", line)
        if m:
            return m.group(1)
        if "ERROR: LeakSanitizer: detected memory leaks" in line:
            return "leak"
        m = re.search(r"ERROR: libFuzzer: (timeout|out-of-memory)", line)
        if m:
            return m.group(1)
        if "ERROR: libFuzzer: deadly signal" in line:
            return "deadly-signal"
        if "ERROR: UndefinedBehaviorSanitizer" in line:
            return "undefined-behaviour"
    return "crash"


def headline_of(lines):
    for line in lines:
        if line.startswith("SUMMARY: "):
            return line.strip()
    for line in lines:
        if "ERROR: " in line:
            return line.strip()[:200]
    return ""


def short(place, root, readers):
    if readers and place.startswith(readers + "/"):
        return "allegro:" + place[len(readers) + 1:]
    if place.startswith(root + "/"):
        return place[len(root) + 1:]
    return place


def stacks(lines):
    """The report's stack traces as (title, frames), the title being the
    line before each ("" for the first); a blank line ends one."""
    out, frames, title, previous = [], [], "", ""
    for line in lines:
        m = FRAME.match(line)
        if m:
            if not frames:
                title = previous if out else ""
            frames.append((m.group(2) or "", m.group(3)))
            continue
        if frames and not line.strip():
            out.append((title, frames))
            frames = []
        if line.strip() and not frames:
            previous = line.strip()
    if frames:
        out.append((title, frames))
    return out


def name(func):
    func = func.replace("(anonymous namespace)::", "")
    return func.split("(")[0] or func


class Frames:
    """A stack's frames with their categories, those that answer for
    themselves (ours and the library's) kept apart."""

    def __init__(self, frames, root, readers):
        self.root, self.readers = root, readers
        self.all = [(f, p, category(f, p, root, readers)) for f, p in frames]
        self.meaningful = [x for x in self.all if x[2] in ("ours", "library")]

    def text(self, x):
        return "%s %s" % (name(x[0]), short(x[1], self.root, self.readers))


def is_reader_frame(x):
    """A library frame of a reader, not its packfile layer or a bare object."""
    return x[2] == "library" and not x[1].startswith("(") and PACKFILE_LAYER not in x[1]


def memory_owner(report, root, readers):
    """Whose memory a memory fault touched: (category, text, sure), or None
    when the report does not tell. The first frame of the allocation stack
    that answers for itself owns it; an allocation function of a shared
    object without source (create_bitmap_ex) stands for the frame that
    called it, which a stack cut short there does not show (not sure)."""
    for title, frames in stacks(report)[1:]:
        if "allocated by" in title or "in frame" in title:
            fs = Frames(frames, root, readers)
            if not fs.meaningful:
                return None
            first = fs.meaningful[0]
            if first[1].startswith("("):
                if len(fs.meaningful) > 1:
                    return fs.meaningful[1][2], fs.text(first) + " <- " + fs.text(fs.meaningful[1]), True
                return first[2], fs.text(first), False
            return first[2], fs.text(first), True
    for line in report:
        m = GLOBAL.search(line)
        if m:
            return category("", m.group(1), root, readers), m.group(1), True
    return None


def where(report, root, readers, stall=False):
    """(attribution, place, owner, sure): who answers for the finding, the
    place named, whose memory it touched ("" when not known or not a memory
    fault), and whether more evidence could change the attribution."""
    all_stacks = stacks(report)
    if not all_stacks:
        return "other", "?", "", True
    fs = Frames(all_stacks[0][1], root, readers)
    picked = fs.meaningful
    if not picked:
        return "other", "?", "", True
    if stall:
        # A reader spinning: the reader's loop, not the byte source or the
        # packfile layer it keeps calling.
        loops = [x for x in picked if is_reader_frame(x)]
        if loops:
            picked = loops
    top = picked[0]
    if top[2] == "ours" and not stall:
        # Our code called back by the library, on the library's memory?
        i = 0
        while i < len(picked) and picked[i][2] == "ours":
            i += 1
        callers = [x for x in picked[i:] if is_reader_frame(x)]
        if i < len(picked) and callers:
            owner = memory_owner(report, root, readers)
            text = fs.text(top) + " <- " + fs.text(callers[0])
            if owner and owner[0] == "library":
                return "library", text, owner[1], owner[2]
            return "ours", text, owner[1] if owner else "", owner is not None and owner[2]
    text = fs.text(top)
    sure = True
    if top[1].startswith("(") or PACKFILE_LAYER in top[1]:
        later = [x for x in picked[1:] if is_reader_frame(x)]
        if later:
            text += " <- " + fs.text(later[0])
        elif top[1].startswith("("):
            sure = False
    return top[2], text, "", sure


def replay(build, fmt, artifact):
    """The report of running `artifact` again with full allocation stacks."""
    binary = os.path.join(build, "fuzz_" + fmt)
    env = dict(os.environ, ASAN_OPTIONS="fast_unwind_on_malloc=0:detect_leaks=1:symbolize=1")
    try:
        out = subprocess.run([binary, "-timeout=10", "-rss_limit_mb=2048", "-malloc_limit_mb=512", artifact],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return []
    lines = out.stderr.decode(errors="replace").splitlines()
    start = next((i for i, l in enumerate(lines) if "ERROR: " in l), len(lines))
    return lines[start:]


def table_formats(root):
    """The fuzz targets: one for each row of the format table, as fuzz/formats.sh lists them, and
    with BMP the plain BMP reader held to the library's."""
    listed = subprocess.run([os.path.join(root, "fuzz", "formats.sh")], stdout=subprocess.PIPE, check=True)
    formats = listed.stdout.decode().split()
    return formats + ["bmp_plain"] if "bmp" in formats else formats


def main():
    log_dir, findings_dir, root, readers, seconds = sys.argv[1:6]
    build = sys.argv[6] if len(sys.argv) > 6 else ""
    replayed = {}
    root = os.path.realpath(root)
    readers = os.path.realpath(readers) if readers else ""
    formats = table_formats(root)
    execs = {f: 0 for f in formats}
    runs = {f: 0 for f in formats}
    findings = OrderedDict()
    ub = OrderedDict()

    for log in sorted(os.listdir(log_dir), key=lambda n: (n.split("-")[0], int(re.sub(r"\D", "", n) or 0))):
        m = re.match(r"(\w+)-(\d+)\.log$", log)
        if not m or m.group(1) not in execs:
            continue
        fmt = m.group(1)
        with open(os.path.join(log_dir, log), errors="replace") as f:
            lines = f.read().splitlines()
        runs[fmt] += 1
        counts = [int(x.group(1)) for x in map(EXECS.search, lines) if x]
        if counts:
            execs[fmt] += counts[-1]
        for line in lines:
            u = UB.match(line)
            if u:
                key = (fmt, short(u.group(1), root, readers))
                ub.setdefault(key, (u.group(2), category("", u.group(1), root, readers)))
        artifacts = [a.group(1) for a in map(ARTIFACT.search, lines) if a]
        if not artifacts:
            continue
        start = next((i for i, l in enumerate(lines) if "ERROR: " in l or "==ERROR" in l or "ALARM:" in l), 0)
        report = lines[start:]
        kind = kind_of(report)
        cat, place, owner, sure = where(report, root, readers, kind == "timeout")
        if build and not sure:
            if (fmt, kind, place) not in replayed:
                again = replay(build, fmt, artifacts[-1])
                replayed[(fmt, kind, place)] = where(again, root, readers, kind == "timeout")[:3] if again \
                    else (cat, place, owner)
            cat, place, owner = replayed[(fmt, kind, place)]
        # One finding per kind, line and attribution; a stall is one finding
        # per reader function, wherever in the packfile layer the alarm
        # caught it.
        key_place = re.sub(r"(:\d+):\d+", r"\1", place)
        if kind == "timeout":
            key_place = re.sub(r":\d+$", "", key_place.split(" <- ")[-1])
        key = (fmt, kind, key_place, cat)
        entry = findings.setdefault(key, {"count": 0, "artifact": artifacts[-1], "headline": headline_of(report),
                                          "category": cat, "owner": owner})
        entry["count"] += 1

    print("== fuzzing: %s s per format" % seconds)
    print("%-9s %5s %14s %9s" % ("format", "runs", "executions", "findings"))
    for fmt in formats:
        if runs[fmt]:
            n = sum(1 for k in findings if k[0] == fmt)
            print("%-9s %5d %14d %9d" % (fmt, runs[fmt], execs[fmt], n))
    print("total executions: %d" % sum(execs.values()))

    print()
    if findings:
        print("== findings, distinct by format, kind and place (%s):" % findings_dir)
        for (fmt, kind, place, _), e in findings.items():
            print("[%s] %s %s at %s (x%d) %s" % (e["category"], fmt, kind, place, e["count"], e["artifact"]))
            if e["headline"]:
                print("    " + e["headline"])
            if e["owner"]:
                print("    the memory is %s: %s" % ("the library's" if e["category"] == "library" else "ours",
                                                   e["owner"]))
    else:
        print("== no crashes, leaks, timeouts or memory blow-ups found")
    if ub:
        print()
        print("== undefined behaviour reported and survived (first report per place):")
        for (fmt, place), (text, cat) in ub.items():
            print("[%s] %s %s: %s" % (cat, fmt, place, text))

    own = [k for k, e in findings.items() if e["category"] == "ours"]
    own_ub = [k for k, (_, cat) in ub.items() if cat == "ours"]
    if own or own_ub:
        print()
        print("== %d finding(s) and %d undefined behaviour report(s) in our own code" % (len(own), len(own_ub)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
