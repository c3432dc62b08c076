// The plain BMP reader held to the library's reader on one file: both start
// from the same palette under the same colour conversion, and whatever
// differs in what they give is told (the picture or its absence and the
// reason, its colour depth, size and pixels, all 256 palette entries, the
// palette the file stores), and so is whatever the row-by-row reading of
// the open file gives otherwise. Shared by the table test and the
// differential fuzz target.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/formats.h"
#include "pictures/formats/bmp.h"

namespace plain_bmp_check {

// A start palette whose every entry, filler included, differs from its
// neighbours, so an entry written or left alone shows.
inline void start_palette(RGB *palette)
{
   for (int i = 0; i < 256; i++)
      palette[i] = RGB{static_cast<unsigned char>(i & 63), static_cast<unsigned char>((i * 7 + 3) & 63),
                       static_cast<unsigned char>((i * 13 + 5) & 63), static_cast<unsigned char>(i)};
}

inline std::string palette_difference(const RGB *a, const RGB *b)
{
   for (int i = 0; i < 256; i++)
      if (memcmp(&a[i], &b[i], sizeof a[i]) != 0)
         return "palette entry " + std::to_string(i) + " is " + std::to_string(a[i].r) + "," +
                std::to_string(a[i].g) + "," + std::to_string(a[i].b) + "," + std::to_string(a[i].filler) +
                ", not " + std::to_string(b[i].r) + "," + std::to_string(b[i].g) + "," +
                std::to_string(b[i].b) + "," + std::to_string(b[i].filler);
   return "";
}

inline std::string stored_difference(const FilePalette &a, const FilePalette &b)
{
   for (int i = 0; i < 256; i++)
      if (a.defined[i] != b.defined[i] || (a.defined[i] && memcmp(a.rgb[i], b.rgb[i], 3) != 0))
         return "stored palette entry " + std::to_string(i) + " differs";
   return "";
}

inline size_t row_bytes_of(BITMAP *b)
{
   return static_cast<size_t>(b->w) * static_cast<size_t>((bitmap_color_depth(b) + 7) / 8);
}

inline std::string bitmap_difference(BITMAP *a, BITMAP *b)
{
   if (!a || !b)
      return a == b ? "" : a ? "only the plain reader made a picture" : "only the library made a picture";
   if (bitmap_color_depth(a) != bitmap_color_depth(b))
      return "colour depth " + std::to_string(bitmap_color_depth(a)) + ", not " +
             std::to_string(bitmap_color_depth(b));
   if (a->w != b->w || a->h != b->h)
      return "size " + std::to_string(a->w) + " x " + std::to_string(a->h) + ", not " + std::to_string(b->w) +
             " x " + std::to_string(b->h);
   for (int y = 0; y < a->h; y++)
      if (memcmp(a->line[y], b->line[y], row_bytes_of(a)) != 0)
         return "row " + std::to_string(y) + " differs";
   return "";
}

// The rows a format's row reader hands over, gathered.
struct Gathered {
   int w = 0, h = 0, depth = 0, next = 0;
   size_t rowBytes = 0;
   std::vector<uint8_t> rows;
};

inline Reason gather_begin(void *context, int w, int h, int depth)
{
   Gathered &g = *static_cast<Gathered *>(context);
   g.w = w;
   g.h = h;
   g.depth = depth;
   g.rowBytes = static_cast<size_t>(w) * static_cast<size_t>((depth + 7) / 8);
   g.rows.assign(g.rowBytes * static_cast<size_t>(h), 0);
   return Reason::None;
}

inline Reason gather_rows(void *context, const uint8_t *first, ptrdiff_t stride, int count)
{
   Gathered &g = *static_cast<Gathered *>(context);
   if (count < 1 || g.next + count > g.h)
      return Reason::Damaged;
   for (int k = 0; k < count; k++, g.next++)
      memcpy(&g.rows[g.rowBytes * static_cast<size_t>(g.next)], first + k * stride, g.rowBytes);
   return Reason::None;
}

inline std::string gathered_difference(const Gathered &g, BITMAP *b)
{
   if (g.w != b->w || g.h != b->h || g.depth != bitmap_color_depth(b) || g.next != g.h)
      return "the rows read from the file have another shape, or are not all there";
   for (int y = 0; y < b->h; y++)
      if (memcmp(&g.rows[g.rowBytes * static_cast<size_t>(y)], b->line[y], g.rowBytes) != 0)
         return "row " + std::to_string(y) + " read from the file differs";
   return "";
}

struct Outcome {
   bool taken = false;      // the plain reader takes the file
   std::string difference;  // "" when all agrees
};

// `file` read under `conversion` (COLORCONV_NONE, as a depth picture is
// read, or the library's default, as a repeat picture is), by the plain
// reader and the library's; with `fd` >= 0 (the same bytes, open), by the
// format's row reader too.
inline Outcome compare(const std::vector<uint8_t> &file, int fd, int conversion)
{
   Outcome out;
   const int kept = get_color_conversion();
   set_color_conversion(conversion);
   const bool ownDepth = conversion == COLORCONV_NONE;
   PALETTE start, ours, library, streamed;
   start_palette(start);
   memcpy(ours, start, sizeof(PALETTE));
   memcpy(library, start, sizeof(PALETTE));
   memcpy(streamed, start, sizeof(PALETTE));
   FilePalette oursStored, libraryStored, streamedStored;
   BITMAP *a = nullptr;
   Reason whyA = Reason::None, whyB = Reason::None, whyC = Reason::None;
   out.taken = read_plain_bmp(file, ours, &oursStored, &a, &whyA);
   if (!out.taken) {
      if (memcmp(ours, start, sizeof(PALETTE)) != 0)
         out.difference = "a file not taken changed the palette";
      set_color_conversion(kept);
      return out;
   }
   BITMAP *b = read_bmp_with_library(file, ownDepth, library, &whyB, &libraryStored);
   out.difference = bitmap_difference(a, b);
   if (out.difference.empty() && !a && whyA != whyB)
      out.difference = "refused for reason " + std::to_string(static_cast<int>(whyA)) + ", not " +
                       std::to_string(static_cast<int>(whyB));
   if (out.difference.empty() && a)
      out.difference = palette_difference(ours, library);
   if (out.difference.empty() && a)
      out.difference = stored_difference(oursStored, libraryStored);
   if (out.difference.empty() && fd >= 0) {
      Gathered g;
      const RowSink sink = {&g, gather_begin, gather_rows};
      const StreamOutcome s = find_format("bmp")->stream(fd, static_cast<long long>(file.size()),
                                                         ownDepth ? PictureRole::Depth : PictureRole::Repeat,
                                                         streamed, &streamedStored, sink, &whyC);
      if (s == StreamOutcome::NotTaken)
         out.difference = "the row reader does not take the file";
      else if ((s == StreamOutcome::Done) != (a != nullptr) || (!a && whyC != whyA))
         out.difference = "the row reader's outcome differs";
      else if (a)
         out.difference = gathered_difference(g, a);
      if (out.difference.empty() && a)
         out.difference = palette_difference(streamed, ours);
      if (out.difference.empty() && a)
         out.difference = stored_difference(streamedStored, oursStored);
   }
   if (a)
      destroy_bitmap(a);
   if (b)
      destroy_bitmap(b);
   set_color_conversion(kept);
   return out;
}

}  // namespace plain_bmp_check
