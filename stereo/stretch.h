// The pattern stretched by the 16.16 rule the strip layout depends on.
#pragma once

struct BITMAP;

// Copies the whole of `source` into `dest` at (dx, dy), dw x dh, mapping
// destination pixel (dx + i, dy + j) to source pixel ((i * xstep) >> 16,
// (j * ystep) >> 16) with 16.16 steps. Allegro 4.4's stretch_blit rounds
// differently at integer ratios, and the strip layout depends on this rule.
void stretch_pattern(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);

// stretch_pattern's work, when `source` is an 8-bit memory bitmap and
// `dest` an 8-bit bitmap with clipping on, in solid drawing mode: each
// destination row is built in memory and blitted, or written in place when
// `dest` is a memory bitmap. Returns false, having done nothing, otherwise.
bool stretch_pattern_by_rows(BITMAP *source, BITMAP *dest, int dx, int dy, int dw, int dh);
