#!/usr/bin/env python3
"""Reads the fuzzers' run logs and prints what they did and found.

    summarize.py LOG_DIR FINDINGS_DIR PROJECT_ROOT READER_SOURCE_DIR SECONDS [BUILD_DIR]

Logs are LOG_DIR/<format>-<run>.log, one libFuzzer run each. Findings are
told apart by kind and by the place they happened, and each is attributed
to the library (its readers, the packfile code, libpng) or to this
program's own code. The exit status is 1 when any finding is in the
program's own code, else 0.

Stacks are cut short where an allocation comes from the system library,
which has no frame pointers; with BUILD_DIR, such a finding's input is run
once more through BUILD_DIR/fuzz_<format> with the slow unwinder to find
the reader that asked for the memory.
"""

import os
import re
import subprocess
import sys
from collections import OrderedDict

FORMATS = ["bmp", "lbm", "pcx", "tga", "png"]

FRAME = re.compile(r"^\s*#(\d+) 0x[0-9a-f]+ in (.+?) (\S+)(?: \(BuildId: \w+\))?$")
ARTIFACT = re.compile(r"Test unit written to (\S+)")
EXECS = re.compile(r"stat::number_of_executed_units:\s*(\d+)")
UB = re.compile(r"^(\S+:\d+:\d+): runtime error: (.*)$")

RUNTIME_FUNCS = ("__asan", "__interceptor", "__sanitizer", "__lsan", "__ubsan",
                 "fuzzer::", "malloc", "calloc", "realloc", "free", "operator new",
                 "operator delete", "___interceptor", "__libc_start", "_start")
RUNTIME_PATHS = ("compiler-rt", "libclang_rt", "sanitizer_common", "/fuzzer/Fuzzer")
STD_PATHS = ("/include/c++/", "/lib/gcc/")
LIBRARY_OBJECTS = ("liballeg", "libloadpng", "libpng", "libz", "libc.so", "/include/allegro/")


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


def category(func, place, root, readers):
    if func.startswith(RUNTIME_FUNCS) or any(p in place for p in RUNTIME_PATHS):
        return "runtime"
    if any(p in place for p in STD_PATHS):
        return "std"
    if place.startswith(os.path.join(root, "fuzz") + "/"):
        return "harness"
    if place.startswith(os.path.join(root, "app") + "/") or place.startswith(os.path.join(root, "stereo") + "/"):
        return "program"
    if (readers and place.startswith(readers + "/")) or any(o in place for o in LIBRARY_OBJECTS):
        return "library"
    return "other"


def short(place, root, readers):
    if readers and place.startswith(readers + "/"):
        return "allegro:" + place[len(readers) + 1:]
    if place.startswith(root + "/"):
        return place[len(root) + 1:]
    return place


def first_stack(lines):
    """The frames of the first stack trace in the report."""
    frames, started = [], False
    for line in lines:
        m = FRAME.match(line)
        if m:
            started = True
            frames.append((m.group(2), m.group(3)))
        elif started and line.strip() == "" and frames:
            break
    return frames


def name(func):
    func = func.replace("(anonymous namespace)::", "")
    return func.split("(")[0] or func


def where(frames, root, readers, stall=False):
    """(attribution, place): the first frame that is neither the sanitizer
    runtime nor the C++ library, and when that is the packfile layer or a
    shared object, the reader frame that called it."""
    picked = [(f, p, category(f, p, root, readers)) for f, p in frames]
    picked = [x for x in picked if x[2] not in ("runtime", "std")]
    if not picked:
        return "other", "?"
    if stall:
        # A reader spinning: the reader function, not the byte source it
        # calls (the packfile layer, or the program's memory source).
        readers_only = [x for x in picked if x[2] == "library" and not x[1].endswith(")")
                        and "/src/file.c" not in x[1] and "/include/" not in x[1]]
        if readers_only:
            picked = readers_only
    # The program's in-memory byte source only copies what a reader asks
    # for into the reader's own buffer: an overflow there is the reader's.
    def byte_source(x):
        return name(x[0]).startswith("memory_") and "/app/depth_map.cpp" in x[1]
    if byte_source(picked[0]):
        callers = [x for x in picked[1:] if not byte_source(x) and "/src/file.c" not in x[1]]
        if callers and callers[0][2] == "library":
            f0, p0, _ = picked[0]
            f1, p1, c1 = callers[0]
            return c1, "%s %s <- %s %s" % (name(f0), short(p0, root, readers),
                                           name(f1), short(p1, root, readers))
    func, place, cat = picked[0]
    text = "%s %s" % (name(func), short(place, root, readers))
    if place.endswith(")") or "/src/file.c" in place:
        for f2, p2, c2 in picked[1:]:
            if not p2.endswith(")") and "/src/file.c" not in p2:
                text += " <- %s %s" % (name(f2), short(p2, root, readers))
                break
    return cat, text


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


def main():
    log_dir, findings_dir, root, readers, seconds = sys.argv[1:6]
    build = sys.argv[6] if len(sys.argv) > 6 else ""
    replayed = {}
    root = os.path.realpath(root)
    readers = os.path.realpath(readers) if readers else ""
    execs = {f: 0 for f in FORMATS}
    runs = {f: 0 for f in FORMATS}
    findings = OrderedDict()
    ub = OrderedDict()

    for name in sorted(os.listdir(log_dir), key=lambda n: (n.split("-")[0], int(re.sub(r"\D", "", n) or 0))):
        m = re.match(r"(\w+)-(\d+)\.log$", name)
        if not m or m.group(1) not in execs:
            continue
        fmt = m.group(1)
        with open(os.path.join(log_dir, name), errors="replace") as f:
            lines = f.read().splitlines()
        runs[fmt] += 1
        counts = [int(x.group(1)) for x in map(EXECS.search, lines) if x]
        if counts:
            execs[fmt] += counts[-1]
        for line in lines:
            u = UB.match(line)
            if u:
                key = (fmt, short(u.group(1), root, readers))
                ub.setdefault(key, u.group(2))
        artifacts = [a.group(1) for a in map(ARTIFACT.search, lines) if a]
        if not artifacts:
            continue
        start = next((i for i, l in enumerate(lines) if "ERROR: " in l or "==ERROR" in l or "ALARM:" in l), 0)
        report = lines[start:]
        kind = kind_of(report)
        cat, place = where(first_stack(report), root, readers, kind == "timeout")
        if build and re.search(r"\.so[.\d]*\+0x", place) and " <- " not in place:
            if (fmt, kind, place) not in replayed:
                again = replay(build, fmt, artifacts[-1])
                replayed[(fmt, kind, place)] = where(first_stack(again), root, readers) if again else (cat, place)
            cat, place = replayed[(fmt, kind, place)]
        # One finding per kind and line; a stall is one finding per reader
        # function, wherever in the packfile layer the alarm caught it.
        key_place = re.sub(r"(:\d+):\d+", r"\1", place)
        if kind == "timeout":
            key_place = key_place.split(" <- ")[-1].split(" ")[0]
        key = (fmt, kind, key_place)
        entry = findings.setdefault(key, {"count": 0, "artifact": artifacts[-1], "headline": headline_of(report),
                                          "category": cat})
        entry["count"] += 1

    print("== fuzzing: %s s per format" % seconds)
    print("%-6s %5s %14s %9s" % ("format", "runs", "executions", "findings"))
    for fmt in FORMATS:
        if runs[fmt]:
            n = sum(1 for k in findings if k[0] == fmt)
            print("%-6s %5d %14d %9d" % (fmt, runs[fmt], execs[fmt], n))
    print("total executions: %d" % sum(execs.values()))

    print()
    if findings:
        print("== findings, distinct by format, kind and place (%s):" % findings_dir)
        for (fmt, kind, place), e in findings.items():
            print("[%s] %s %s at %s (x%d) %s" % (e["category"], fmt, kind, place, e["count"], e["artifact"]))
            if e["headline"]:
                print("    " + e["headline"])
    else:
        print("== no crashes, leaks, timeouts or memory blow-ups found")
    if ub:
        print()
        print("== undefined behaviour reported and survived (first report per place):")
        for (fmt, place), text in ub.items():
            print("%s %s: %s" % (fmt, place, text))

    own = [k for k, e in findings.items() if e["category"] in ("program", "harness")]
    if own:
        print()
        print("== %d finding(s) in the program's own code" % len(own))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
