#include "stereo/synthesis.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>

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

namespace {

// `rows` copies of the pattern, stretched to the strip, stacked from the top.
// The display is not written through its rows: there one copy, as much of it
// as the view shows, is stretched in memory and blitted at each place.
bool stack_pattern(BITMAP *view, const StripLayout &layout)
{
   const int stripWidth = layout.stripWidth, stripHeight = layout.stripHeight;
   const int64_t end = static_cast<int64_t>(layout.rows) * stripHeight;
   if (is_memory_bitmap(view)) {
      for (int64_t t = 0; t < end; t += stripHeight)
         stretch_pattern(layout.pattern, view, 0, static_cast<int>(t), stripWidth, stripHeight);
      return true;
   }
   if (stripWidth <= 0 || stripHeight <= 0)
      return true;
   BITMAP *copy = create_bitmap_ex(8, std::min(stripWidth, view->w), std::min(stripHeight, view->h));
   if (!copy)
      return false;
   stretch_pattern(layout.pattern, copy, 0, 0, stripWidth, stripHeight);
   for (int64_t t = 0; t < end && t < view->h; t += stripHeight)
      blit(copy, view, 0, 0, 0, static_cast<int>(t), copy->w, copy->h);
   destroy_bitmap(copy);
   return true;
}

// The strip of one row of random dots: stripWidth draws, the first `w` of
// them kept in `row` when there is one.
void draw_dots(unsigned char *row, int w, int stripWidth, Dots *dots)
{
   for (int k = 0; k < stripWidth; k++) {
      const unsigned char dot = next_dot(dots);
      if (row && k < w)
         row[k] = dot;
   }
}

// One row of the copy rule in `row` (the view's row, `w` pixels): output
// stripWidth + i takes output i + depth[i].
void copy_row(unsigned char *row, int w, const unsigned char *depth, int depthWidth, int stripWidth)
{
   const int end = std::min(depthWidth, w - stripWidth);
   for (int i = 0; i < end; i++) {
      const int x = i + depth[i];
      row[stripWidth + i] = x < w ? row[x] : 255;
   }
}

}  // namespace

bool synthesise_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots,
                     const RowsDone &done)
{
   const int stripWidth = layout.stripWidth;
   const bool inMemory = is_memory_bitmap(view);
   BITMAP *row = inMemory ? nullptr : create_bitmap_ex(8, view->w, 1);
   if ((!inMemory && !row) || (layout.pattern && !stack_pattern(view, layout))) {
      if (row)
         destroy_bitmap(row);
      return false;
   }
   for (int y = 0; y < depth->h; y++) {
      unsigned char *line = nullptr;
      if (y < view->h) {
         if (row)
            blit(view, row, 0, y, 0, 0, view->w, 1);
         line = row ? row->line[0] : view->line[y];
      }
      if (!layout.pattern)
         draw_dots(line, view->w, stripWidth, dots);
      if (line) {
         copy_row(line, view->w, depth->line[y], depth->w, stripWidth);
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
