// The pattern stretched by the 16.16 rule the strip layout depends on.
#pragma once

struct BITMAP;

// Copies the whole of `source` into `dest` at (dx, dy), dw x dh, mapping
// destination pixel (dx + i, dy + j) to source pixel ((i * xstep) >> 16,
// (j * ystep) >> 16) with 16.16 steps; what falls outside `dest` is
// dropped. Both are 8-bit memory bitmaps, written through their rows.
// Allegro 4.4's stretch_blit rounds differently at integer ratios, and the
// strip layout depends on this rule.
void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);
