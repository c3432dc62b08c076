// A bitmap's pixels as one block of memory.
#pragma once

#include <allegro.h>

// The start of an 8-bit memory bitmap's pixels when its rows lie one right
// after the other in memory, w * h bytes from there, as create_bitmap lays
// them out; null otherwise.
unsigned char *bitmap_block(BITMAP *picture);
