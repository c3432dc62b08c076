// The picture formats: one table says what each is and which routines read,
// check and write it; every list of formats, in messages and help, comes
// from it. Each format is one file of pictures/formats/ and one row of
// pictures/formats/list.h.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/reasons.h"

// Colour: a pattern or texture in a true-colour run, read at its own depth
// (as a depth picture is) for its own colours.
enum class PictureRole { Depth, Repeat, Colour };

// The size a picture file's header claims, read without the library, so
// that a file claiming an absurd size, or far more data than it holds, never
// reaches the library's reader.
struct HeaderClaim {
   bool known = false;  // the header was recognised and holds a size
   long long w = 0;
   long long h = 0;
   // The smallest file the header allows: the header itself, and where the
   // format fixes them, the colour map and the least pixel data that fills
   // the claimed size (run-length packets of the longest kind). 0 when the
   // header is not recognised.
   long long leastBytes = 0;
   long long fileBytes = 0;
};

// The palette entries a paletted picture file stores, at the file's own
// 8-bit precision (the library keeps only 6 bits), as the library's reader
// for its format takes them, from the file as the format's checks leave it.
// Entries the file does not store stay undefined; a file that is not
// paletted defines none.
struct FilePalette {
   bool defined[256] = {};
   uint8_t rgb[256][3] = {};
};

// Where a reader that reads a file row by row (PictureFormat::stream) puts
// the picture: its size and colour depth once the palette is written, then
// its rows from the top, a few at a time, each as the library's bitmap of
// that depth holds it (w pixels of 1, 2, 3 or 4 bytes), row k of a call at
// `first` + k * `stride`. Either gives Reason::None to go on, or the reason
// the picture cannot be taken.
struct RowSink {
   void *context;
   Reason (*begin)(void *context, int w, int h, int depth);
   Reason (*rows)(void *context, const uint8_t *first, ptrdiff_t stride, int count);
};

enum class StreamOutcome { NotTaken, Done, Failed };

struct PictureFormat {
   const char *ext;  // lower case, as file_extension gives it
   // What the header claims, read from the start of the open file `fd` of
   // `size` bytes before the file is decoded. A header it does not
   // recognise gives an unknown claim: the library's reader then decides.
   HeaderClaim (*claim)(int fd, long long size);
   // How much of the open file `fd` of `size` bytes its reader (and the
   // checks before it) can read at most, as the file's own header and
   // chunks tell: what lies past that is never read, so data trailing a
   // picture costs the decoder nothing. `size` itself where the file does
   // not tell; null for a format whose data ends only where reading it
   // finds.
   long long (*extent)(int fd, long long size);
   // The library's reader on the whole file held in memory, made safe for
   // it first, the colour conversion set for `role`: a depth picture comes
   // back at its own colour depth, a repeat picture brought down to 8 bits.
   // Null with `*reason` set when it fails. `stored`, when given, receives
   // the palette the file itself stores.
   BITMAP *(*read)(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                   FilePalette *stored);
   // Whether a file of this format holds grey levels rather than palette
   // indices once the reader has made an 8-bit picture of it (null: never);
   // `head` is the start of the file, 26 bytes are enough.
   bool (*holdsGreyLevels)(const uint8_t *head, size_t size);
   // Writes `picture` with `palette` as a file of this format onto `fd` from
   // its current offset: "" or the reason it failed. Null for a format that
   // is not written.
   std::string (*write)(int fd, BITMAP *picture, const RGB *palette);
   // The library reads it only from a file name, so its decoder may open
   // files for reading and make the memory file it reads, as large as the
   // file and `memoryFileGrowth` more.
   bool readByName;
   long long memoryFileGrowth;
   // Whether `head`, the first `size` bytes of a file (32 are enough; an
   // empty file begins none), begin a file of this format, for a picture
   // that comes without a name (standard input). Null for a format that is
   // never recognised so (another row stands for it).
   bool (*recognises)(const uint8_t *head, size_t size) = nullptr;
   const char *alias = nullptr;  // another extension of the format ("jpeg"), or null
   // For the files a format reads itself rather than through the library:
   // reads the open file `fd` of `size` bytes from its start, a few rows at
   // a time, into `sink`, the colour conversion set for `role` as for
   // `read`, which it gives the same picture, palette and `stored` palette
   // as, holding no copy of the file. NotTaken, having touched nothing, for
   // a file it leaves to `read`; Failed with `*reason` set. Null: none.
   StreamOutcome (*stream)(int fd, long long size, PictureRole role, RGB *palette, FilePalette *stored,
                           const RowSink &sink, Reason *reason) = nullptr;
};

// The format of a lower-case extension, or null.
const PictureFormat *find_format(const std::string &ext);

// The format whose files begin as `head` does, the first `size` bytes of a
// file; null when none does.
const PictureFormat *recognise_format(const uint8_t *head, size_t size);

// The extension of `path`'s last component, lower case; "" when it has none.
std::string file_extension(const std::string &path);

enum class FormatUse { Read, Write };

// ".bmp, .lbm, .pcx, .tga, .png, .jpg, ...": the formats read, or those written.
std::string format_list(FormatUse use);
