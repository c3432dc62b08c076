/*
 * Builds one palette of up to 256 colours for a set of 32-bit pictures and maps pictures to it.
 * median_cut gathers the pixels into 2^18 cells, splits the used cells into boxes, averages each
 * box into an entry and fills a table from every cell to its nearest entry. map_to_gif_colours
 * then needs one table lookup a pixel, and takes colours that were not among the pictures counted
 * too.
 */
#include "pictures/quantise.h"

#include <algorithm>
#include <array>

namespace {

// A colour of 6 bits a component, as a cell index.
int cell_of(int c)
{
   return (getr32(c) >> 2) << 12 | (getg32(c) >> 2) << 6 | (getb32(c) >> 2);
}

// `k` is 0 for red, 1 for green and 2 for blue, the order cell_of packs them in from the top.
int component(int cell, int k)
{
   return cell >> (12 - 6 * k) & 63;
}

// A box of cells: those of `cells` from `begin` to `end`.
struct Box {
   size_t begin, end;
   uint64_t pixels;
};

}  // namespace

GifColours median_cut(const std::vector<BITMAP *> &pictures)
{
   // Each pixel's colour, the count and the sums of its 8-bit components.
   std::vector<uint32_t> count(1 << 18);
   // The sums keep all 8 bits, so an entry's mean is finer than the cells it is made from.
   std::vector<std::array<uint64_t, 3>> sum(1 << 18);
   for (BITMAP *picture : pictures)
      for (int y = 0; y < picture->h; y++) {
         const uint32_t *row = reinterpret_cast<const uint32_t *>(picture->line[y]);
         for (int x = 0; x < picture->w; x++) {
            const int c = static_cast<int>(row[x]), cell = cell_of(c);
            count[cell]++;
            sum[cell][0] += getr32(c);
            sum[cell][1] += getg32(c);
            sum[cell][2] += getb32(c);
         }
      }
   std::vector<int> cells;
   for (int cell = 0; cell < (1 << 18); cell++)
      if (count[cell])
         cells.push_back(cell);
   // Boxes are half-open ranges that together cover `cells` without overlapping, so sorting inside
   // one leaves the others intact.
   std::vector<Box> boxes;
   uint64_t all = 0;
   for (const int cell : cells)
      all += count[cell];
   if (!cells.empty())
      boxes.push_back({0, cells.size(), all});
   while (boxes.size() < 256) {
      // The fullest box that holds two colours or more.
      size_t at = boxes.size();
      // Of boxes equally full the earliest is taken. None is found once every box is a single
      // cell, which ends the loop early.
      for (size_t k = 0; k < boxes.size(); k++)
         if (boxes[k].end - boxes[k].begin > 1 && (at == boxes.size() || boxes[k].pixels > boxes[at].pixels))
            at = k;
      if (at == boxes.size())
         break;
      // This reference is good only until the push_back below, which may move the boxes; it is not
      // used after that.
      Box &box = boxes[at];
      int low[3] = {63, 63, 63}, high[3] = {0, 0, 0};
      for (size_t i = box.begin; i < box.end; i++)
         for (int k = 0; k < 3; k++) {
            low[k] = std::min(low[k], component(cells[i], k));
            high[k] = std::max(high[k], component(cells[i], k));
         }
      int side = 0;
      // Of sides equally long, red goes before green and green before blue.
      for (int k = 1; k < 3; k++)
         if (high[k] - low[k] > high[side] - low[side])
            side = k;
      std::sort(cells.begin() + static_cast<long>(box.begin), cells.begin() + static_cast<long>(box.end),
                [side](int a, int b) { return component(a, side) < component(b, side); });
      // The first cell past half the box's pixels starts the second box,
      // which must not be empty, nor the first.
      uint64_t seen = 0;
      size_t split = box.begin;
      while (split + 1 < box.end && (seen += count[cells[split]]) * 2 < box.pixels)
         split++;
      // Cells of 5, 1, 1 and 1 pixels split after the first, which already holds half. With 1, 1
      // and 6 the bound leaves the last cell to the second box, which would otherwise be empty.
      split = std::min(split + 1, box.end - 1);
      const Box second = {split, box.end, 0};
      box.end = split;
      box.pixels = 0;
      for (size_t i = box.begin; i < box.end; i++)
         box.pixels += count[cells[i]];
      boxes.push_back(second);
      for (size_t i = second.begin; i < second.end; i++)
         boxes.back().pixels += count[cells[i]];
   }
   GifColours colours;
   for (size_t k = 0; k < boxes.size(); k++) {
      std::array<uint64_t, 3> total = {0, 0, 0};
      for (size_t i = boxes[k].begin; i < boxes[k].end; i++)
         for (int c = 0; c < 3; c++)
            total[c] += sum[cells[i]][c];
      // A box holds at least one cell with pixels, so the divisor is not 0. Half of it is added to
      // round: a total of 5 over 2 pixels gives 3.
      for (int c = 0; c < 3; c++)
         colours.rgb[k][c] = static_cast<uint8_t>((total[c] + boxes[k].pixels / 2) / boxes[k].pixels);
   }
   // Nearest by the squared distance; of two as near, the lower entry.
   const int used = std::max<int>(1, static_cast<int>(boxes.size()));
   // With no pixels at all, `used` is still 1 and every cell maps to entry 0, which is black.
   colours.nearest.resize(1 << 18);
   for (int cell = 0; cell < (1 << 18); cell++) {
      int best = 0, bestDistance = 1 << 30;
      // The middle of a cell four levels wide: component 0 stands for 2, and 63 for 254.
      const int r = component(cell, 0) * 4 + 2, g = component(cell, 1) * 4 + 2, b = component(cell, 2) * 4 + 2;
      for (int k = 0; k < used; k++) {
         const int dr = r - colours.rgb[k][0], dg = g - colours.rgb[k][1], db = b - colours.rgb[k][2];
         const int d = dr * dr + dg * dg + db * db;
         if (d < bestDistance) {
            bestDistance = d;
            best = k;
         }
      }
      colours.nearest[cell] = static_cast<uint8_t>(best);
   }
   return colours;
}

void map_to_gif_colours(const GifColours &colours, BITMAP *picture, BITMAP *indexed)
{
   for (int y = 0; y < picture->h; y++) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(picture->line[y]);
      for (int x = 0; x < picture->w; x++)
         indexed->line[y][x] = colours.nearest[cell_of(static_cast<int>(row[x]))];
   }
}
