#include "stereo/synthesis.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stereo/dots.h"
#include "stereo/stretch.h"

namespace {

// `rows` copies of the pattern, stretched to the strip, stacked from the top;
// keeping its aspect, copies scaled to the strip's width down the whole view.
// An 8-bit view in memory takes the stretch straight from the pattern. Any
// other takes the copies of one tile: on the display one copy, as much of it
// as the view shows, is made in memory and blitted at each place.
int64_t pattern_end(const BITMAP *view, const StripLayout &layout)
{
   return layout.keepAspect ? view->h : static_cast<int64_t>(layout.rows) * layout.stripHeight;
}

// The strip's left edge, `at`, is an output column.
bool stack_pattern(BITMAP *view, const StripLayout &layout, int at)
{
   const int stripWidth = layout.stripWidth, height = pattern_height(layout);
   const int64_t end = pattern_end(view, layout);
   if (is_memory_bitmap(view) && bitmap_color_depth(view) == 8 && !layout.keepAspect) {
      for (int64_t t = 0; t < end; t += height)
         stretch_pattern(layout.pattern, view, at, static_cast<int>(t), stripWidth, height);
      return true;
   }
   if (stripWidth <= 0 || height <= 0)
      return true;
   BITMAP *tile = pattern_tile(layout);
   if (!tile)
      return false;
   for (int64_t t = 0; t < end && t < view->h; t += height)
      blit(tile, view, 0, 0, at, static_cast<int>(t), tile->w, tile->h);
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

// One row of the copy rule in `row` (the view's row, `w` pixels), the
// strip at output columns start .. start + stripWidth - 1: right of it,
// output stripWidth + i takes output i + shift(i), left to right; left of
// it, output i takes output i + stripWidth - shift(i), right to left; a read
// past the row's ends gives `beyond`. shift(i) is depth column i's.
template <typename Pixel, typename Shift>
void copy_row(Pixel *row, int w, const Shift &shift, int depthWidth, int stripWidth, int start, Pixel beyond)
{
   const int end = std::min(depthWidth, w - stripWidth);
   for (int i = start; i < end; i++) {
      const int x = i + shift(i);
      row[stripWidth + i] = x < w ? row[x] : beyond;
   }
   for (int i = std::min(start, w) - 1; i >= 0; i--) {
      const int x = i + stripWidth - shift(i);
      row[i] = x >= 0 && x < w ? row[x] : beyond;
   }
}

// The output column of the strip's left edge: depth column 0, W / 2 or W.
int strip_start(const StripLayout &layout, int depthWidth)
{
   switch (layout.start) {
   case StripStart::Centre:
      return depthWidth / 2;
   case StripStart::Right:
      return depthWidth;
   default:
      return 0;
   }
}

// A read past the view is -1, which an 8-bit pixel stores as 255 and a
// true-colour one as white.
template <typename Pixel>
Pixel beyond_view()
{
   return sizeof(Pixel) == 1 ? static_cast<Pixel>(255) : static_cast<Pixel>(makecol32(255, 255, 255));
}

// The copy method computed `n` times wider in `wide` (n x w pixels), each
// row then averaged into `line`: the row's pixels as the view holds them,
// each n times over; the strip's pattern row, or n x stripWidth dots; the
// copy rule with shifts in 1/n pixel. So it is the stereogram of the depth
// picture stretched n times, with the strip n times wider, averaged down.
void oversampled_row(uint32_t *line, int w, const unsigned char *depth, int depthWidth, int y,
                     const StripLayout &layout, const BITMAP *tile, int64_t patternEnd, Dots *dots,
                     std::vector<uint32_t> &wide)
{
   const int n = layout.oversample, stripWidth = n * layout.stripWidth;
   const int start = n * strip_start(layout, depthWidth), wideW = n * w;
   if (line)
      for (int k = 0; k < wideW; k++)
         wide[k] = line[k / n];
   uint32_t *strip = line && start < wideW ? wide.data() + start : nullptr;
   if (!layout.pattern) {
      draw_dots(strip, wideW - start, stripWidth, layout.dots, dots);
   } else if (strip && tile && y < patternEnd) {
      const uint32_t *from = reinterpret_cast<const uint32_t *>(tile->line[y % tile->h]);
      std::copy(from, from + std::min(stripWidth, wideW - start), strip);
   }
   if (!line)
      return;
   copy_row(wide.data(), wideW, [&](int i) { return copy_shift(layout, depth[i / n]); }, n * depthWidth,
            stripWidth, start, beyond_view<uint32_t>());
   average_row(wide.data(), n, w, line);
}

template <typename Pixel>
bool copy_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots, const RowsDone &done);

// On a display too narrow for the whole stereogram, a strip that starts
// right of the left edge may lie past the display's edge, and the part that
// shows is copied from it: so it is built whole in memory, as a batch run
// builds it, and the part that fits is shown.
template <typename Pixel>
bool copy_rows_beyond(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots, const RowsDone &done)
{
   BITMAP *whole = create_bitmap_ex(bitmap_color_depth(view), depth->w + layout.stripWidth, view->h);
   if (!whole)
      return false;
   clear_to_color(whole, 0);
   blit(depth, whole, 0, 0, 0, 0, depth->w, depth->h);
   const bool made = copy_rows<Pixel>(depth, whole, layout, dots, nullptr);
   for (int y = 0; made && y < depth->h; y++) {
      if (y < view->h)
         blit(whole, view, 0, y, 0, y, view->w, 1);
      if (done)
         done(y + 1);
   }
   destroy_bitmap(whole);
   return made;
}

template <typename Pixel>
bool copy_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, Dots *dots, const RowsDone &done)
{
   const int stripWidth = layout.stripWidth;
   const bool inMemory = is_memory_bitmap(view);
   if (!inMemory && layout.start != StripStart::Usual && layout.start != StripStart::Left &&
       depth->w + stripWidth > view->w)
      return copy_rows_beyond<Pixel>(depth, view, layout, dots, done);
   const Pixel beyond = beyond_view<Pixel>();
   const int start = strip_start(layout, depth->w);
   // Oversampled, the pattern goes into each wide row from a tile as wide.
   const bool oversampled = sizeof(Pixel) == 4 && layout.oversample > 1;
   const bool wideTile = oversampled && layout.pattern && stripWidth > 0 && pattern_height(layout) > 0;
   BITMAP *tile = wideTile ? pattern_tile(layout, layout.oversample) : nullptr;
   BITMAP *row = inMemory ? nullptr : create_bitmap_ex(8 * static_cast<int>(sizeof(Pixel)), view->w, 1);
   if ((!inMemory && !row) || (wideTile && !tile) || (layout.pattern && !oversampled && !stack_pattern(view, layout, start))) {
      if (row)
         destroy_bitmap(row);
      if (tile)
         destroy_bitmap(tile);
      return false;
   }
   std::vector<uint32_t> wide(oversampled ? static_cast<size_t>(layout.oversample) * view->w : 0);
   const int64_t patternEnd = pattern_end(view, layout);
   for (int y = 0; y < depth->h; y++) {
      Pixel *line = nullptr;
      if (y < view->h) {
         if (row)
            blit(view, row, 0, y, 0, 0, view->w, 1);
         line = reinterpret_cast<Pixel *>(row ? row->line[0] : view->line[y]);
      }
      if (oversampled) {
         oversampled_row(reinterpret_cast<uint32_t *>(line), view->w, depth->line[y], depth->w, y, layout, tile,
                         patternEnd, dots, wide);
      } else {
         if (!layout.pattern)
            draw_dots(line && start < view->w ? line + start : nullptr, view->w - start, stripWidth, layout.dots, dots);
         if (line) {
            const unsigned char *d = depth->line[y];
            copy_row(line, view->w, [d](int i) { return d[i]; }, depth->w, stripWidth, start, beyond);
         }
      }
      if (line && row)
         blit(row, view, 0, 0, 0, y, view->w, 1);
      if (done)
         done(y + 1);
   }
   if (row)
      destroy_bitmap(row);
   if (tile)
      destroy_bitmap(tile);
   return true;
}

}  // namespace

int copy_shift(const StripLayout &layout, int v)
{
   const int n = layout.oversample;
   return layout.depthScale < 0 ? n * v : (v * n * layout.depthScale + 127) / 255;
}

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
   copy_row(out, w, [depth](int i) { return depth[i]; }, rows.depthWidth, layout.stripWidth, 0,
            static_cast<unsigned char>(255));
}
