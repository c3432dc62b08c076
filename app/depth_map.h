// Depth pictures: grey levels from a picture of any colour depth, the BMP
// layouts the library's reader does not take, and the value scaling the
// command line asks for.
//
// A depth picture is loaded at its own colour depth (COLORCONV_NONE), so
// the library hands back an 8-bit bitmap for paletted files and a 15, 16,
// 24 or 32-bit one for true-colour files, greyscale PNG included (loadpng
// expands grey to RGB). The one greyscale file that comes back as 8 bits is
// a grey TGA (image type 3 or 11): the library stores each grey level as the
// pixel value itself and fills the palette with a 6-bit ramp, so the pixel
// values are already the depth values and holds_grey_levels() tells that
// such a file defines no palette entries.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// round(0.299 r + 0.587 g + 0.114 b), worked out exactly in integers.
// Components outside 0..255 are taken as the nearest end.
uint8_t luma_601(int r, int g, int b);

// One value per pixel, row-major, w * h of them. An 8-bit picture gives its
// pixel values as they are. A 15, 16, 24 or 32-bit picture gives the luma of
// each pixel's red, green and blue as the library reports them (alpha is
// ignored). The library widens 5 and 6-bit components by repeating their
// top bits (5-bit c becomes c << 3 | c >> 2, 6-bit c becomes c << 2 | c >> 4),
// so 31 and 63 both give 255.
std::vector<uint8_t> grey_levels(BITMAP *picture);

// Whether a file, read by the reader for its extension `ext` (lower case,
// as file_extension gives it), holds grey levels rather than palette
// indices: a PNG of colour type 0 or 4, or a TGA of image type 3 or 11.
// `head` is the start of the file; 26 bytes are enough.
bool holds_grey_levels(const uint8_t *head, size_t size, const std::string &ext);

// The palette entries a paletted picture file stores, at the file's own
// 8-bit precision (the library keeps only 6 bits), as the library's reader
// for its format takes them: a BMP's colour table (pass the file as
// rewrite_modern_bmp leaves it), a PCX's 16 header entries and the 256 after
// its pixel data, a TGA's colour map, an LBM's CMAP, a PNG's PLTE. A 5-bit
// TGA component c becomes c << 3 | c >> 2. Entries the file does not store
// stay undefined; a file that is not paletted defines none.
struct FilePalette {
   bool defined[256] = {};
   uint8_t rgb[256][3] = {};
};
void read_file_palette(const std::vector<uint8_t> &file, const std::string &ext, FilePalette *out);

// Whether the file defines at least one entry and every one it defines is
// grey (red = green = blue): such a picture is a greyscale picture stored
// with a palette.
bool is_grey_palette(const FilePalette &palette);

// Brings a BMP file held in memory into a layout the library's reader takes
// as it should:
// - an uncompressed or bitfields file with the 40-byte header stored
//   bottom-up, or an OS/2 file (12-byte header), is left as it is;
// - a file whose info header is one of the longer Windows headers (52, 56,
//   108 or 124 bytes) is rewritten with the 40-byte header they all extend,
//   its colour table (1, 4 and 8 bits a pixel, as many entries as biClrUsed
//   says, or all, and as fit before the pixel data) moved right behind it
//   and the pixel data right behind that, dropping whatever else the file
//   held; uncompressed (BI_RGB) files and BI_BITFIELDS files with the usual
//   masks (5-6-5 or 5-5-5 at 16 bits, 0xFF0000 / 0xFF00 / 0xFF at 32) are
//   taken, bitfields being written as the three masks the 40-byte layout
//   keeps behind its header;
// - an uncompressed or bitfields file stored top-down (negative height) has
//   its rows put bottom-up and its height made positive;
// - run-length data (BI_RLE8 at 8 bits, BI_RLE4 at 4, bottom-up, with any
//   of these headers) is expanded here into uncompressed 8-bit rows, because
//   the library's own expansion carries a run that passes the end of a row
//   on into the next row (ImageMagick writes such runs) and writes outside
//   the picture on hostile data. Pixels the data places outside the picture
//   are dropped and pixels it leaves out are index 0. Expanded data is
//   limited to 256 MiB.
// Anything else leaves `file` as it was and returns false with a one-line
// reason: kReasonTruncated for a file whose header or uncompressed data does
// not fit in it, or whose run-length data stops, with no end mark, before
// it has reached the picture's last pixel. Only memory exhaustion throws
// (std::bad_alloc).
bool rewrite_modern_bmp(std::vector<uint8_t> &file, std::string *reason);

// An indexed PNG (colour type 3) with a transparency chunk comes back from
// loadpng as a 32-bit picture, its indices lost. Removes the tRNS chunks of
// such a file held in memory so that it reads as the indexed picture it is.
// Other files, and files whose chunks do not add up, are left as they are.
void drop_png_transparency(std::vector<uint8_t> &file);

// A 16-bit greyscale PNG (colour type 0 or 4) held in memory, read with
// libpng: each sample v becomes round(v * 255 / 65535), alpha ignored.
// loadpng keeps only a sample's high byte, which can be one level low.
// Returns false, leaving `levels` empty, for any other file or when libpng
// finds the file damaged; the caller then reads it the usual way.
bool read_grey16_png(const std::vector<uint8_t> &file, int *w, int *h,
                     std::vector<uint8_t> *levels);

// Loads a picture file held in memory with one of the library's readers
// that take a PACKFILE (load_bmp_pf, load_pcx_pf, load_tga_pf, load_png_pf),
// under the colour conversion in force. Returns null when the reader fails.
// `*endedEarly` tells whether the reader asked for bytes past the end of the
// file more often than `readsAtEnd` times, the number a sound file's reader
// asks (the PCX reader's look for a palette that is not there): the file's
// data then ends early, whatever the reader made of it.
BITMAP *load_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *),
                         RGB *pal, int readsAtEnd, bool *endedEarly);

// load_from_memory with the BMP reader, a file that ends early or not.
BITMAP *load_bmp_from_memory(const std::vector<uint8_t> &file, RGB *pal);

// Whether the reader of a load_from_memory under way has already asked
// for bytes past the end of the file more often than a sound file makes it.
// Safe in a signal handler: a reader run out of data may well crash.
bool memory_reader_ended_early();

// Inverts each value first when `invert` is set (v becomes 255 - v), then,
// when `depth` is not negative, scales 0..255 to 0..depth rounding to the
// nearest (v becomes (v * depth + 127) / 255); a depth above 255 counts as
// 255.
void scale_depth_values(std::vector<uint8_t> &values, bool invert, int depth);
