// Grey levels of a decoded picture read from whole rows.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

// grey_levels' result for a memory bitmap of 8, 15, 16, 24 or 32 bits,
// read through its line pointers: the same values, pixel for pixel, as
// getpixel and the library's getr, getg and getb give. Returns false,
// leaving `values` alone, for any other bitmap.
bool grey_levels_from_rows(BITMAP *picture, std::vector<uint8_t> *values);
