// Palettes as picture files store them, at their own 8-bit precision.
#pragma once

#include <cstdint>
#include <vector>

// The palette entries a paletted picture file stores, at the file's own
// 8-bit precision (the library keeps only 6 bits), as the library's reader
// for its format takes them: a BMP's colour table (pass the file as
// rewrite_modern_bmp leaves it), a PCX's 16 header entries and the 256 after
// its pixel data, a TGA's colour map (of 24 or 32-bit entries, as
// repair_tga leaves it), an LBM's CMAP (as rewrite_lbm leaves it), a PNG's
// PLTE. Entries the file does not store stay undefined; a file that is not
// paletted defines none.
struct FilePalette {
   bool defined[256] = {};
   uint8_t rgb[256][3] = {};
};
void read_bmp_palette(const std::vector<uint8_t> &file, FilePalette *out);
void read_pcx_palette(const std::vector<uint8_t> &file, FilePalette *out);
void read_tga_palette(const std::vector<uint8_t> &file, FilePalette *out);
void read_lbm_palette(const std::vector<uint8_t> &file, FilePalette *out);
void read_png_palette(const std::vector<uint8_t> &file, FilePalette *out);

// Whether the file defines at least one entry and every one it defines is
// grey (red = green = blue): such a picture is a greyscale picture stored
// with a palette.
bool is_grey_palette(const FilePalette &palette);
