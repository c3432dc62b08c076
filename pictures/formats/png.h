// PNG files: what the format's entry (pictures/formats/png.cpp) is made of
// that the tests reach on its own: files loadpng would get wrong, put right
// or read here.
#pragma once

#include <cstdint>
#include <vector>

// An indexed PNG (colour type 3) with a transparency chunk comes back from
// loadpng as a 32-bit picture, its indices and its palette lost. Writes such
// a file held in memory into `opaque` without its tRNS chunks, so that it
// reads as the indexed picture it is, and returns true. Other files, and
// files whose chunks do not add up, are left as they are: false.
bool without_png_transparency(const std::vector<uint8_t> &file, std::vector<uint8_t> *opaque);

// A 16-bit greyscale PNG (colour type 0 or 4) held in memory, read with
// libpng: each sample v becomes round(v * 255 / 65535), alpha ignored.
// loadpng keeps only a sample's high byte, which can be one level low.
// Returns false, leaving `levels` empty, for any other file or when libpng
// finds the file damaged; the caller then reads it the usual way.
bool read_grey16_png(const std::vector<uint8_t> &file, int *w, int *h,
                     std::vector<uint8_t> *levels);
