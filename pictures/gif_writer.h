// Animated GIF output through giflib, one frame at a time.
//
// The file loops for ever (a NETSCAPE2.0 block with loop count 0) and has
// one global colour map of 256 entries, each 6-bit component v written as
// (v << 2) | (v >> 4) as the other formats write it; no frame has a map of
// its own. Every frame is left in place when the next comes ("do not
// dispose") and is shown for the delay given, rounded to the nearest
// hundredth of a second (5 ms rounds up). The first frame covers the whole
// picture; each one after it only the smallest rectangle holding every
// pixel that differs from the frame before (one pixel at (0, 0) when none
// does). Within it the unchanged pixels are stored as they are, or as a
// transparent index (all of them, or those in runs of 4 or more along a
// row), whichever makes the frame smallest. The transparent index is the
// lowest one that no changed pixel of the rectangle takes; when the changed
// pixels take all 256, the rectangle is stored as it is. Each frame's codes
// are as short as the largest index it is written with allows.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

struct GifWriter {
   GifFileType *gif = nullptr;
   int fd = -1;
   int width = 0;
   int height = 0;
   int delayMs = 0;
   int frames = 0;
   std::string reason;   // the first failure; once set, nothing more is written
   std::vector<unsigned char> out;  // bytes not yet written to fd
};

// One frame as the file holds it: its graphics control block and its image.
struct GifFrame {
   int width = 0;   // of the whole picture
   int height = 0;
   std::vector<unsigned char> bytes;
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

// The same with a colour map of 8 bits a component (true-colour frames
// brought to 256 colours), written as it is.
GifWriter *gif_open_colours(int fd, int width, int height, const uint8_t (*colours)[3], int delayMs,
                            std::string *reason);

// Encodes `frame`, an 8-bit memory bitmap or a sub-bitmap of one, as the
// frame after `previous` (null for the first), which must be of its size,
// shown for `delayMs`. It touches nothing but its arguments, so frames can
// be encoded on several threads at once. False with a one-line reason.
bool gif_encode_frame(BITMAP *previous, BITMAP *frame, int delayMs, GifFrame *encoded,
                      std::string *reason);

// Appends a frame encoded to follow the frame appended before it (or, for
// the first, with no previous frame). False once anything has failed;
// gif_close then gives the reason.
bool gif_put_frame(GifWriter *writer, const GifFrame &frame);

// Encodes `frame` after `previous`, the frame appended before it (null for
// the first), with the animation's delay, and appends it.
bool gif_add_frame(GifWriter *writer, BITMAP *previous, BITMAP *frame);

// Ends the file and frees the writer. False with the first failure's reason
// ("the write failed: " and the system's text for its errno when a write
// failed) if anything failed or no frame was added; the file is then not a
// complete GIF.
bool gif_close(GifWriter *writer, std::string *reason);
