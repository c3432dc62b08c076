// A strip layout given outright, for the synthesis tests.
#pragma once

#include "stereo/layout.h"

inline StripLayout strip(int stripWidth, int stripHeight, int rows, BITMAP *pattern = nullptr)
{
   StripLayout l;
   l.stripWidth = stripWidth;
   l.stripHeight = stripHeight;
   l.rows = rows;
   l.pattern = pattern;
   return l;
}
