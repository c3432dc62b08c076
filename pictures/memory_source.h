// The in-memory byte source the library's readers read a file through.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "pictures/reasons.h"

// Loads a picture file held in memory with one of the library's readers
// that take a PACKFILE (load_bmp_pf, load_pcx_pf, load_tga_pf, load_png_pf),
// under the colour conversion in force. Returns null when the reader fails.
// `*endedEarly` tells whether the reader asked for bytes past the end of the
// file more often than `readsAtEnd` times, the number a sound file's reader
// asks (the PCX reader's look for a palette that is not there): the file's
// data then ends early, whatever the reader made of it.
BITMAP *load_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *),
                         RGB *pal, int readsAtEnd, bool *endedEarly);

// load_from_memory's result as a format's reader gives it: the picture, or
// null with the reason there is none (the data ends early, memory ran out,
// or the reader refused the data or made a picture of no pixels).
BITMAP *read_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *), RGB *palette,
                         Reason *reason);

// What a reader's result comes to, as read_from_memory tells it, for a
// reader that reads the file some other way.
BITMAP *reader_outcome(BITMAP *picture, bool endedEarly, Reason *reason);

// Whether the reader of a load_from_memory under way has already asked
// for bytes past the end of the file more often than a sound file makes it.
// Safe in a signal handler: a reader run out of data may well crash.
bool memory_reader_ended_early();
