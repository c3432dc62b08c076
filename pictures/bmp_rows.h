// 8-bit BMP files written from whole rows, byte for byte as the library's
// save_bmp writes them, without its call per pixel and per byte.
#pragma once

#include <allegro.h>

// Whether write_bmp_rows can stand in for save_bmp: an 8-bit picture and a
// palette (not null) of 6-bit entries, as the library keeps them.
bool bmp_rows_fit(BITMAP *picture, const RGB *palette);

// Writes the file onto `fd` from its current offset: the header and the
// 256-entry palette as the library writes them, then the rows bottom-up,
// each padded with zeros to a multiple of four bytes. Returns 0, or the
// errno of the first write that failed (EIO for a write that took nothing);
// nothing more is written after it.
int write_bmp_rows(int fd, BITMAP *picture, const RGB *palette);
