// Where a stereogram is built: the surface (the display, or a memory bitmap
// large enough for the whole result), the view cut from it that is saved,
// and within the view, below any band of guide rows, the stereogram itself.
#pragma once

#include <allegro.h>

struct Stage {
   BITMAP *surface = nullptr;
   BITMAP *view = nullptr;        // width x (band + depth height), cut to the surface
   BITMAP *stereogram = nullptr;  // the view below the band; the view when there is none
   bool ownsSurface = false;
   // For a GIF of true-colour frames: the view in the animation's 256
   // colours, or null.
   BITMAP *indexed = nullptr;
};

// Sets up the stage for a stereogram `width` pixels wide of `depth`, with
// `band` rows above it: on `display` when one is given, otherwise on a new
// memory bitmap of `bits` (8, or 32 for true colour) cleared to 0. The depth
// picture is copied in at (0, band), in a 32-bit stage in the colours of
// the palette selected. False when there is no memory for the surface.
bool set_up_stage(BITMAP *depth, int width, int band, BITMAP *display, Stage *stage, int bits = 8);

// A stage in memory whose view is cut as the view of `like` is (on the
// display, to what the display shows), of its colour depth, set up as
// set_up_stage does.
bool set_up_stage_like(const Stage &like, BITMAP *depth, int width, int band, Stage *stage);

void release_stage(Stage *stage);

// The stage as set_up_stage leaves it, for another depth picture of the
// same size, below the band: the stereogram cleared to 0 and the picture
// copied in. The band keeps what was drawn there.
void reset_stage(Stage *stage, BITMAP *depth);
