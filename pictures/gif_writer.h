// Animated GIF output through giflib, one frame at a time: the writer holds
// one row and a small output buffer, never the sequence.
//
// The file loops for ever (a NETSCAPE2.0 block with loop count 0) and has
// one global colour map of 256 entries, each 6-bit component v written as
// (v << 2) | (v >> 4) as the other formats write it. Every frame covers the
// whole picture from (0, 0), has no transparent colour, is left in place
// when the next comes ("do not dispose") and is shown for the delay given
// to gif_open, rounded to the nearest hundredth of a second (5 ms rounds up).
#pragma once

#include <allegro.h>

#include <string>
#include <vector>

struct GifFileType;

struct GifWriter {
   GifFileType *gif = nullptr;
   int fd = -1;
   int width = 0;
   int height = 0;
   int delay = 0;        // hundredths of a second
   int frames = 0;
   std::string reason;   // the first failure; once set, nothing more is written
   std::vector<unsigned char> out;  // bytes not yet written to fd
   std::vector<unsigned char> row;
};

// The largest delay a GIF holds, 65535 hundredths, in milliseconds.
const int kGifMaxDelayMs = 655354;

// Starts an animation of width x height frames on the open descriptor `fd`,
// which stays the caller's: gif_close neither closes nor syncs it. Returns
// null with a one-line reason for a size outside 1..65535, a delay outside
// 0..kGifMaxDelayMs or a lack of memory. Writing to a pipe whose reader has
// gone raises SIGPIPE, and passing RLIMIT_FSIZE raises SIGXFSZ, unless the
// caller ignores them; the write then fails with EPIPE or EFBIG.
GifWriter *gif_open(int fd, int width, int height, const RGB *palette, int delayMs,
                    std::string *reason);

// Appends an 8-bit memory bitmap (or a sub-bitmap of one) of the animation's
// size as a frame. False once anything has failed; gif_close then gives the
// reason.
bool gif_add_frame(GifWriter *writer, BITMAP *frame);

// Ends the file and frees the writer. False with the first failure's reason
// ("the write failed: " and the system's text for its errno when a write
// failed) if anything failed or no frame was added; the file is then not a
// complete GIF.
bool gif_close(GifWriter *writer, std::string *reason);
