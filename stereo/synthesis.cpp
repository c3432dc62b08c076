#include "stereo/synthesis.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "stereo/dots.h"
#include "stereo/stretch.h"

StripLayout strip_layout(const BITMAP *depth, int columns, int rows, BITMAP *pattern)
{
   StripLayout layout;
   layout.stripWidth = depth->w / columns;
   layout.stripHeight = depth->h / rows;
   layout.rows = rows;
   layout.pattern = pattern;
   return layout;
}

int pattern_height(const StripLayout &layout)
{
   if (!layout.keepAspect || !layout.pattern || layout.pattern->w <= 0)
      return layout.stripHeight;
   const int64_t h = (static_cast<int64_t>(layout.pattern->h) * layout.stripWidth * 2 + layout.pattern->w) /
                     (2 * static_cast<int64_t>(layout.pattern->w));
   return static_cast<int>(std::clamp<int64_t>(h, 1, INT32_MAX));
}

namespace {

// `rows` copies of the pattern, stretched to the strip, stacked from the top;
// keeping its aspect, copies scaled to the strip's width down the whole view.
// An 8-bit view in memory takes the stretch straight from the pattern. Any
// other takes the copies of one tile: on the display one copy, as much of it
// as the view shows, is made in memory and blitted at each place.
bool stack_pattern(BITMAP *view, const StripLayout &layout)
{
   const int stripWidth = layout.stripWidth, height = pattern_height(layout);
   const int64_t end = layout.keepAspect ? view->h : static_cast<int64_t>(layout.rows) * layout.stripHeight;
   if (is_memory_bitmap(view) && bitmap_color_depth(view) == 8 && !layout.keepAspect) {
      for (int64_t t = 0; t < end; t += height)
         stretch_pattern(layout.pattern, view, 0, static_cast<int>(t), stripWidth, height);
      return true;
   }
   if (stripWidth <= 0 || height <= 0)
      return true;
   BITMAP *tile = pattern_tile(layout);
   if (!tile)
      return false;
   for (int64_t t = 0; t < end && t < view->h; t += height)
      blit(tile, view, 0, 0, 0, static_cast<int>(t), tile->w, tile->h);
   destroy_bitmap(tile);
   return true;
}

// The strip of one row of random dots: stripWidth draws, the first `w` of
// them kept in `row` when there is one.
template <typename Pixel>
void draw_dots(Pixel *row, int w, int stripWidth, const DotValues &values, Dots *dots)
{
   for (int k = 0; k < stripWidth; k++) {
      const Pixel dot = static_cast<Pixel>(dot_value(values, draw_random(dots)));
      if (row && k < w)
         row[k] = dot;
   }
}

// One row of the copy rule in `row` (the view's row, `w` pixels): output
// stripWidth + i takes output i + depth[i], or `beyond` past the row's end.
template <typename Pixel>
void copy_row(Pixel *row, int w, const unsigned char *depth, int depthWidth, int stripWidth, Pixel beyond)
{
   const int end = std::min(depthWidth, w - stripWidth);
   for (int i = 0; i < end; i++) {
      const int x = i + depth[i];
      row[stripWidth + i] = x < w ? row[x] : beyond;
   }
}

template <typename Pixel>
bool copy_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots, const RowsDone &done)
{
   const int stripWidth = layout.stripWidth;
   const bool inMemory = is_memory_bitmap(view);
   // A read past the view is -1, which an 8-bit pixel stores as 255 and a
   // true-colour one as white.
   const Pixel beyond = sizeof(Pixel) == 1 ? static_cast<Pixel>(255) : static_cast<Pixel>(makecol32(255, 255, 255));
   BITMAP *row = inMemory ? nullptr : create_bitmap_ex(8 * static_cast<int>(sizeof(Pixel)), view->w, 1);
   if ((!inMemory && !row) || (layout.pattern && !stack_pattern(view, layout))) {
      if (row)
         destroy_bitmap(row);
      return false;
   }
   for (int y = 0; y < depth->h; y++) {
      Pixel *line = nullptr;
      if (y < view->h) {
         if (row)
            blit(view, row, 0, y, 0, 0, view->w, 1);
         line = reinterpret_cast<Pixel *>(row ? row->line[0] : view->line[y]);
      }
      if (!layout.pattern)
         draw_dots(line, view->w, stripWidth, layout.dots, dots);
      if (line) {
         copy_row(line, view->w, depth->line[y], depth->w, stripWidth, beyond);
         if (row)
            blit(row, view, 0, 0, 0, y, view->w, 1);
      }
      if (done)
         done(y + 1);
   }
   if (row)
      destroy_bitmap(row);
   return true;
}

}  // namespace

bool synthesise_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots,
                     const RowsDone &done)
{
   if (bitmap_color_depth(view) == 32)
      return copy_rows<uint32_t>(depth, view, layout, dots, done);
   return copy_rows<unsigned char>(depth, view, layout, dots, done);
}

bool start_copy_rows(const StripLayout &layout, int depthWidth, CopyRows *rows)
{
   *rows = CopyRows();
   rows->layout = layout;
   rows->depthWidth = depthWidth;
   rows->width = depthWidth + layout.stripWidth;
   if (!layout.pattern || layout.stripWidth <= 0 || layout.stripHeight <= 0)
      return true;
   rows->tile = create_bitmap_ex(8, layout.stripWidth, layout.stripHeight);
   if (!rows->tile)
      return false;
   stretch_pattern(layout.pattern, rows->tile, 0, 0, layout.stripWidth, layout.stripHeight);
   rows->tileRows = layout.rows * layout.stripHeight;
   return true;
}

void end_copy_rows(CopyRows *rows)
{
   if (rows->tile)
      destroy_bitmap(rows->tile);
   rows->tile = nullptr;
}

void copy_row_straight(const CopyRows &rows, const unsigned char *depth, int y, Dots *dots, unsigned char *out)
{
   const StripLayout &layout = rows.layout;
   const int w = rows.width;
   memcpy(out, depth, static_cast<size_t>(rows.depthWidth));
   memset(out + rows.depthWidth, 0, static_cast<size_t>(w - rows.depthWidth));
   if (!layout.pattern)
      draw_dots(out, w, layout.stripWidth, layout.dots, dots);
   else if (rows.tile && y < rows.tileRows)
      memcpy(out, rows.tile->line[y % layout.stripHeight], static_cast<size_t>(layout.stripWidth));
   copy_row(out, w, depth, rows.depthWidth, layout.stripWidth, static_cast<unsigned char>(255));
}
