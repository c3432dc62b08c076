// How the strip is laid out: depth width / columns wide, depth height /
// rows high, `rows` copies of the pattern stacked down it; with no pattern
// picture, random dots.
#pragma once

struct BITMAP;

struct StripLayout {
   int stripWidth = 0;
   int stripHeight = 0;
   int rows = 0;
   BITMAP *pattern = nullptr;  // the repeat picture, or null for random dots
};

StripLayout strip_layout(const BITMAP *depth, int columns, int rows, BITMAP *pattern);
