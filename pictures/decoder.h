// Turning a picture file into pixels and palette entries with the library.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/formats.h"
#include "pictures/reasons.h"

// What a picture file holds, as the program uses it: 8-bit pixel values row
// by row, and the palette entries the file itself defines; or for the
// Colour role, each pixel's red, green and blue and no entries.
struct DecodedPicture {
   int w = 0;
   int h = 0;
   int channels = 1;             // 3 for the Colour role
   std::vector<uint8_t> pixels;  // w * h * channels values, row-major
   RGB palette[256] = {};
   bool defined[256] = {};
   // A greyscale or true-colour depth picture: the values are grey levels
   // and the file defines no palette entries; the run's palette then starts
   // as the library's default palette.
   bool greyLevels = false;
};

// A picture file as the decoder reads it: in memory, as far as its reader
// can read it.
struct PictureFile {
   std::string ext;             // lower case: bmp, lbm, pcx, tga or png
   std::vector<uint8_t> bytes;  // the file, up to its format's extent
};

// Fills `file` for a picture of extension `ext` from the open file `fd`
// (read from its start, up to its format's extent). False when the
// file cannot be read; throws std::bad_alloc when it does not fit in
// memory.
bool read_picture_file(int fd, const std::string &ext, PictureFile *file);

// Decodes the picture in this process with the library's reader for its
// extension, the reader starting from the palette `start` just as a plain
// load_bitmap(path, start) does: a true-colour file brought down to 8 bits
// has its colours matched against all 256 entries, written or not.
// `defined` then marks the entries the reader changed. The library must
// already be installed. Returns false with a one-line reason when the file
// cannot be read, Reason::EndsEarly when the reader would need bytes past
// its end.
//
// The library reads LBM only from a file name: the file's checked bytes
// are put in a memory file (memfd_create) it opens as /proc/self/fd/N.
bool decode_picture_from(const PictureFile &file, PictureRole role, const RGB *start,
                         DecodedPicture *out, Reason *reason);

// As decode_picture_from for the file at `path` (through stream_picture
// where its format reads row by row), starting from entries the reader
// cannot have written, so that `defined` marks all it wrote.
bool decode_picture(const std::string &path, PictureRole role, DecodedPicture *out,
                    Reason *reason);

// Where a picture goes as it is decoded: first all a DecodedPicture holds
// but the pixels, then the pixel values from the top, `count` rows of w at
// a time. Either gives Reason::None to go on, or why the picture cannot be
// taken.
struct PictureSink {
   void *context;
   Reason (*begin)(void *context, const DecodedPicture &head);
   Reason (*rows)(void *context, const uint8_t *values, int count);
};

// Decodes the open file `fd` as decode_picture_from decodes it, for a file
// its format reads row by row itself (PictureFormat::stream): the values go
// to `sink` as they are read, and the file is never held in memory.
// NotTaken, having read nothing that counts, for a file the format's reader
// reads whole; Failed with `*reason`, after `begin` or before it.
StreamOutcome stream_picture(int fd, const std::string &ext, PictureRole role, const RGB *start,
                             const PictureSink &sink, Reason *reason);

