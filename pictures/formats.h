// The picture formats: one table says what each is and which routines read,
// check and write it; every list of formats, in messages and help, comes
// from it.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/file_palette.h"
#include "pictures/header_check.h"
#include "pictures/reasons.h"

struct PictureFormat {
   const char *ext;  // lower case, as file_extension gives it
   // What the header claims, checked before the file is decoded.
   HeaderClaim (*claim)(int fd, long long size);
   // The library's reader on the whole file held in memory, under the colour
   // conversion in force; null with `*reason` set when it fails. `stored`,
   // when given, receives the palette the file itself stores.
   BITMAP *(*read)(const std::vector<uint8_t> &file, RGB *palette, Reason *reason,
                   FilePalette *stored);
   // Whether a file of this format holds grey levels rather than palette
   // indices once the reader has made an 8-bit picture of it (null: never);
   // `head` is the start of the file, 26 bytes are enough.
   bool (*holdsGreyLevels)(const uint8_t *head, size_t size);
   // The library's writer onto a PACKFILE; null where the format is written
   // otherwise (PNG, through a file name) or not at all.
   int (*write)(PACKFILE *f, BITMAP *picture, const RGB *palette);
   bool writable;
   // A writer of whole rows that gives the library writer's bytes, for the
   // pictures `rowsFit` takes; null where there is none. It returns 0 or
   // the errno of the write that failed.
   bool (*rowsFit)(BITMAP *picture, const RGB *palette);
   int (*writeRows)(int fd, BITMAP *picture, const RGB *palette);
   // The library reads it only from a file name, so its decoder may open
   // files for reading (and make the memory file it reads, as large as the
   // file and `memoryFileGrowth` more).
   bool readByName;
   long long memoryFileGrowth;
};

// The format of a lower-case extension, or null.
const PictureFormat *find_format(const std::string &ext);

// The extension of `path`'s last component, lower case; "" when it has none.
std::string file_extension(const std::string &path);

enum class FormatUse { Read, Write };

// ".bmp, .lbm, .pcx, .tga or .png": the formats read, or those written.
std::string format_list(FormatUse use);
