// The synthesis methods as the run sees them: each one record of what the
// run's phases ask of it, chosen once from the settings.
#pragma once

#include <allegro.h>

#include <string>

#include "app/settings.h"
#include "pictures/formats.h"
#include "stereo/dots.h"
#include "stereo/layout.h"
#include "stereo/rows_done.h"

// The geometry a layout gives, as --verbose tells it.
struct Separations {
   double far = 0, near = 0;  // in pixels, to 1/oversample of one
   int planes = 0;            // the distinct depth planes a run can show
   int steps = 1;             // the separations go in steps of 1/steps pixel
   // For fewer than 16 planes, the option that would give more and how
   // many ("--true-colour --oversample 2 gives 24"), or "".
   std::string more;
};

struct SynthesisMethod {
   // The stereogram's width for a depth picture `depthWidth` wide.
   int (*width)(int depthWidth, const StripLayout &layout);
   // The message refusing a layout the method cannot build, or "" when it
   // can build it.
   std::string (*refusal)(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth);
   // Depth values stand for the whole range 0..255 (so --cross-eyed turns
   // them round within it), rather than pixels of shift.
   bool fullRange;
   // Warns about a depth picture (`name`, when one of several) whose depth
   // the layout cannot show, each time one goes further than `*deepestWarned`;
   // null where depth cannot go too far.
   void (*warn_about_depth)(const StripLayout &layout, BITMAP *depth, const std::string &name,
                            int *deepestWarned);
   // Warns about a layout the rules allow but whose picture cannot be seen.
   void (*warn_about_layout)(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth);
   // Builds the stereogram of `depth` into `stereogram`, its random dots
   // from a generator that starts at `dots`, telling `done` after each row
   // and adding the links a texture cut to `*linksCut`; false when there
   // was no memory to work in.
   bool (*synthesise)(BITMAP *depth, BITMAP *stereogram, const StripLayout &layout,
                      const RunSettings &settings, const Dots &dots, const RowsDone &done,
                      long long *linksCut);
   // The separations and the depth planes of the layout, for a depth
   // picture `depthWidth` wide.
   Separations (*separations)(const RunSettings &settings, const StripLayout &layout, int depthWidth);
   // Where the undistorted strip sits unless --start says.
   const char *usualStart;
};

const SynthesisMethod &synthesis_method(const RunSettings &settings);

// The colours a run is built in, chosen once from the settings: 256, the
// library's palette rules, or true colour.
struct ColourMode {
   int bits;              // of the stereogram: 8, or 32 for true colour
   PictureRole pattern;   // how the repeat picture is read
   bool paletted;         // dots, textures and guides are palette indices
};

const ColourMode &colour_mode(const RunSettings &settings);
