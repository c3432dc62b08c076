// Animations: a numbered sequence of depth frames in, one stereogram per
// frame out, as an animated GIF or as numbered pictures.
#pragma once

#include <allegro.h>

#include <functional>
#include <string>

#include "app/failure.h"
#include "app/frame_names.h"
#include "pictures/gif_writer.h"

// The depth frames, read one at a time.
struct FrameSequence {
   NumberedName name;
   FrameRun run;
   int w = 0;
   int h = 0;
   PALETTE start;    // the palette the first frame was loaded over
   PALETTE colours;  // the run's palette: what loading the first frame made of it
   // With a pattern: its file, read over each frame's colours as over the
   // first frame's, so that what is compared is the run's palette.
   std::string pattern;
};

// Finds the frames `pattern` names and loads the first into `palette` as a
// single run loads its depth picture. Null when the pattern is not a
// numbered name, when no frame exists, or when the first cannot be read.
BITMAP *open_sequence(const std::string &pattern, RGB *palette, FrameSequence *sequence,
                      Failure *failure);

// Loads frame `index` (0 for the first) as open_sequence loaded the first,
// from the same palette. Null when it cannot be read, or when its size or
// the colours its loading gives differ from the first frame's: every frame
// is made with the first frame's palette, so a frame that would change it
// could not be made as a single run makes it.
BITMAP *load_frame(const FrameSequence &sequence, int index, Failure *failure);

// What an output name asks for: a name ending ".gif" (any case) one
// animated GIF, a numbered name (see frame_names.h) one picture per frame.
struct AnimationOutput {
   bool gif = false;
   std::string path;   // the GIF
   NumberedName name;  // the numbered pictures
   std::string format; // their format's extension
};

// `format` is the extension of the format asked for (gif for a GIF, by the
// name or by --format). False with a one-line reason for any other name,
// for a numbered name whose format cannot be written or whose number is not
// in its last component.
bool parse_animation_output(const std::string &path, const std::string &format, AnimationOutput *output,
                            std::string *reason);

// The first numbered output that is one of the depth frames themselves
// (the same file, by whatever name or number), or "" when none is: writing
// it would replace the sequence being read.
std::string output_among_frames(const AnimationOutput &output, const FrameSequence &sequence);

// A frame as it is handed over to be written: an 8-bit memory bitmap, or a
// sub-bitmap of one, the same size for every frame and left alone by the
// caller until the next frame is asked for; for a GIF, where it was encoded
// already (gif_encode_frame, after the frame before it), its bytes, or
// else why it could not be encoded.
struct MadeFrame {
   BITMAP *picture = nullptr;
   const GifFrame *gif = nullptr;
   std::string gifReason;
};

// Makes frame `index` (0 for the first); false with a failure to stop the
// animation.
using FrameMaker = std::function<bool(int index, MadeFrame *frame, Failure *failure)>;

// Writes `count` frames, asking `make` for each just before it is written,
// so that no more than one frame need exist at a time (two for a GIF whose
// frames come unencoded). The GIF shows each frame for `delayMs` and loops
// for ever; it is written as save_file writes any file. Numbered pictures take the numbers firstNumber onwards, are
// written as save_picture writes them into a hidden directory beside them,
// and replace their names (an existing file keeps its permissions; what a
// link, a FIFO or a device leads to is written as save_picture writes it)
// only once all are written. A failure, or a signal that ends the process
// meanwhile, leaves every name that is a file or nothing yet as it was.
// A GIF of true-colour frames, handed over in 256 colours, has the colour
// map `gifColours` in place of `palette`'s.
bool write_animation(const AnimationOutput &output, int count, int firstNumber,
                     const RGB *palette, int delayMs, const FrameMaker &make,
                     Failure *failure, const uint8_t (*gifColours)[3] = nullptr);
