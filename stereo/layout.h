// How the strip is laid out: depth width / columns wide, depth height /
// rows high, `rows` copies of the pattern stacked down it; with no pattern
// picture, random dots. A true-colour stereogram (a 32-bit view) takes a
// 32-bit pattern and texture, an 8-bit one 8-bit ones.
#pragma once

#include "stereo/dots.h"

struct BITMAP;

struct StripLayout {
   int stripWidth = 0;
   int stripHeight = 0;
   int rows = 0;
   BITMAP *pattern = nullptr;  // the repeat picture, or null for random dots
   // The pattern keeps its aspect: scaled to the strip's width alone and
   // tiled down the whole picture, instead of stretched to the strip's
   // height and stacked `rows` times.
   bool keepAspect = false;
   DotValues dots;
   // With the linked method: the colours of the scene, one for each point
   // of the depth picture (map_texture), or null.
   BITMAP *texture = nullptr;
};

StripLayout strip_layout(const BITMAP *depth, int columns, int rows, BITMAP *pattern);

// The height of the pattern in the strip: stripHeight, or keeping its
// aspect, its height scaled as its width is to stripWidth (at least 1).
int pattern_height(const StripLayout &layout);
