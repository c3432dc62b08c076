#!/usr/bin/env python3
"""The fuzz gate's summary on stored reports of real runs: a finding in our
own code, in whatever folder, fails it; one in the library's reader, even
when reached through our byte source, is listed with the reader named and
passes.

    fuzz_summary_test.py PROJECT_ROOT

The reports keep @ROOT@ for the tree they were made in and @READERS@ for
the library source fetched into it (build-fuzz/allegro-source/...).
"""

import os
import subprocess
import sys
import tempfile

root = os.path.realpath(sys.argv[1])
readers = os.path.join(root, "build-fuzz", "allegro-source", "allegro-4.4.3.1")
reports = os.path.join(root, "tests", "fuzz_reports")
failures = []


def summarize(logs, moved=None):
    """Runs the summary over `logs` (stored report, log name) pairs; `moved`
    renames our pictures/ folder in the reports. Returns (status, output)."""
    with tempfile.TemporaryDirectory() as work:
        for report, log in logs:
            with open(os.path.join(reports, report)) as f:
                text = f.read().replace("@READERS@", readers).replace("@ROOT@", root)
            if moved:
                text = text.replace(root + "/pictures/", root + "/" + moved + "/")
            with open(os.path.join(work, log), "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, os.path.join(root, "fuzz", "summarize.py"), work,
                              os.path.join(work, "findings"), root, readers, "60"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        return run.returncode, run.stdout


def expect(what, status, output, want_status, lines):
    wrong = [] if status == want_status else ["%s: status %d, not %d" % (what, status, want_status)]
    wrong += ["%s: no line holding %r" % (what, line) for line in lines if line not in output]
    if wrong:
        print(output)
    failures.extend(wrong)


reader = "at memory_fread pictures/memory_source.cpp:67 <- raw_tga_read8 allegro:src/tga.c:35"

# The byte source writing past the bitmap the reader made, by the length
# the reader asked for: the reader's fault.
status, out = summarize([("library-tga-1.log", "tga-1.log")])
expect("the reader's overflow", status, out, 0,
       ["[library] tga heap-buffer-overflow " + reader + " (x1)",
        "the memory is the library's: create_bitmap_ex (/lib/x86_64-linux-gnu/liballeg.so.4.4"])

# The byte source reading past the file it holds: ours.
status, out = summarize([("ours-tga-1.log", "tga-1.log")])
expect("our overflow", status, out, 1,
       ["[ours] tga heap-buffer-overflow " + reader + " (x1)",
        "the memory is ours: read_picture_file pictures/decoder.cpp:126",
        "== 1 finding(s) and 0 undefined behaviour report(s) in our own code"])

# The same in a folder of any other name, beside the library's finding.
status, out = summarize([("ours-tga-1.log", "tga-1.log"), ("library-tga-1.log", "tga-2.log")], moved="readers")
expect("our overflow elsewhere in the tree", status, out, 1,
       ["[ours] tga heap-buffer-overflow at memory_fread readers/memory_source.cpp:67",
        "[library] tga heap-buffer-overflow at memory_fread readers/memory_source.cpp:67"])

# A crash in our byte source that says nothing of whose memory it wrote:
# without a build to run the input again, it stays ours.
status, out = summarize([("segv-tga-1.log", "tga-1.log")])
expect("a crash without the memory's owner", status, out, 1,
       ["[ours] tga SEGV " + reader])

# A reader spinning in its palette loop, caught by the alarm in the
# packfile layer under a libc frame that has no name.
status, out = summarize([("stall-bmp-1.log", "bmp-1.log")])
expect("a reader's stall", status, out, 0, ["[library] bmp timeout at read_bmicolors allegro:src/bmp.c (x1)"])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("fuzz summary: all cases as expected")
