#include "stereo/linked.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stereo/dots.h"
#include "stereo/stretch.h"

int linked_separation(int farSeparation, double field, int v)
{
   const double z = v / 255.0, eyes = 2.0 * farSeparation;
   return static_cast<int>(std::lround((1 - field * z) * eyes / (2 - field * z)));
}

LinkedGeometry linked_geometry(int farSeparation, double field)
{
   LinkedGeometry g;
   g.separation.resize(256);
   g.hiding.resize(256);
   const double mu = field, eyes = 2.0 * farSeparation;
   for (int v = 0; v < 256; v++) {
      const double z = v / 255.0;
      g.separation[v] = linked_separation(farSeparation, field, v);
      // The lines of sight from both eyes rise as they leave the point; a
      // depth value at or above the line t pixels out hides it, and beyond
      // the near plane nothing can.
      for (int t = 1;; t++) {
         const double zt = z + 2 * (2 - mu * z) * t / (mu * eyes);
         if (!(zt < 1))
            break;
         int u = std::max(0, static_cast<int>(std::ceil(zt * 255)) - 1);
         while (u / 255.0 < zt)
            u++;
         g.hiding[v].push_back(static_cast<unsigned char>(u));
      }
   }
   return g;
}

// `nearest` is the largest depth value within reach of x. The line of sight
// only rises as it leaves the point, so once it passes above that value no
// neighbour further out can hide the point.
static bool visible(const unsigned char *depth, int w, int x, const LinkedGeometry &g, unsigned char nearest)
{
   const std::vector<unsigned char> &hiding = g.hiding[depth[x]];
   const int reach = static_cast<int>(hiding.size());
   for (int t = 1; t <= reach; t++) {
      const unsigned char h = hiding[t - 1];
      if (h > nearest)
         return true;
      if ((x - t >= 0 && depth[x - t] >= h) || (x + t < w && depth[x + t] >= h))
         return false;
   }
   return true;
}

// nearest[x] = the largest depth value within `reach` pixels of x, from the
// running maxima of blocks 2 reach + 1 long, forwards and backwards.
static void nearest_around(const unsigned char *depth, int w, int reach, unsigned char *ahead,
                           unsigned char *behind, unsigned char *nearest)
{
   const int block = 2 * reach + 1;
   for (int start = 0; start < w; start += block) {
      const int end = std::min(start + block, w);
      ahead[start] = depth[start];
      for (int x = start + 1; x < end; x++)
         ahead[x] = std::max(ahead[x - 1], depth[x]);
      behind[end - 1] = depth[end - 1];
      for (int x = end - 2; x >= start; x--)
         behind[x] = std::max(behind[x + 1], depth[x]);
   }
   for (int x = 0; x < w; x++)
      nearest[x] = std::max(behind[std::max(x - reach, 0)], ahead[std::min(x + reach, w - 1)]);
}

void link_row(const unsigned char *depth, int w, int y, const LinkedGeometry &g, int *same)
{
   // A point is hidden only by a neighbour at least as near as the line of
   // sight one pixel out, and none lies further out than a far-plane
   // point's reach: most points need no walk along their lines of sight.
   const int reach = static_cast<int>(g.hiding[0].size());
   std::vector<unsigned char> work(3 * static_cast<size_t>(w));
   unsigned char *nearest = work.data() + 2 * w;
   if (reach > 0)
      nearest_around(depth, w, reach, work.data(), work.data() + w, nearest);
   for (int x = 0; x < w; x++)
      same[x] = x;
   for (int x = 0; x < w; x++) {
      const int s = g.separation[depth[x]];
      int left = x - (s + (s & y & 1)) / 2;
      int right = left + s;
      if (left < 0 || right >= w)
         continue;
      const std::vector<unsigned char> &hiding = g.hiding[depth[x]];
      if (!hiding.empty() && nearest[x] >= hiding[0] && !visible(depth, w, x, g, nearest[x]))
         continue;
      // Every pixel keeps at most one partner to its right: a link that
      // meets an earlier one is passed along the chain, so both hold.
      for (int k = same[left]; k != left && k != right; k = same[left]) {
         if (k < right) {
            left = k;
         } else {
            left = right;
            right = k;
         }
      }
      same[left] = right;
   }
}

// Row y of the stereogram into `out`: each chain of pixels that must be
// equal takes the value of the place of one of its members. Which member
// decides how far a change reaches. A chain runs the row's length, so a
// change anywhere in the row reconnects the chains that pass it, and the
// pixels on the far side of the change from the chosen member take other
// values: with the member nearest the row's middle, that far side lies
// between the change and the nearer edge of the picture, whichever side of
// the picture the change is on. `same` and `chosen` are w ints to work in.
static void linked_row(const unsigned char *depth, int w, int y, const LinkedGeometry &g,
                       const unsigned char *pattern, int stripWidth, const Dots &start, int *same,
                       int *chosen, unsigned char *out)
{
   link_row(depth, w, y, g, same);
   // A pixel's partner lies to its right, so a walk right to left meets
   // each chain's rightmost member, its root, before the others.
   int *root = same;
   for (int x = w - 1; x >= 0; x--) {
      root[x] = same[x] == x ? x : root[same[x]];
      chosen[x] = -1;
   }
   // Of two members as near the middle, the left one.
   for (int x = 0; x < w; x++) {
      int &c = chosen[root[x]];
      if (c < 0 || std::abs(2 * x - (w - 1)) < std::abs(2 * c - (w - 1)))
         c = x;
   }
   for (int x = 0; x < w; x++) {
      const int p = chosen[root[x]];
      out[x] = pattern ? pattern[p % stripWidth] : dot_at(start, p, y);
   }
}

bool synthesise_linked(BITMAP *depth, BITMAP *view, const StripLayout &layout, double field,
                       const Dots &start, const RowsDone &done)
{
   BITMAP *repeat = layout.pattern;
   const int stripWidth = layout.stripWidth, stripHeight = layout.stripHeight;
   const int w = depth->w;
   const LinkedGeometry g = linked_geometry(stripWidth, field);
   BITMAP *tile = repeat ? create_bitmap_ex(8, stripWidth, stripHeight) : nullptr;
   BITMAP *row = create_bitmap_ex(8, w, 1);
   if (!row || (repeat && !tile)) {
      if (row)
         destroy_bitmap(row);
      if (tile)
         destroy_bitmap(tile);
      return false;
   }
   if (tile)
      stretch_pattern(repeat, tile, 0, 0, stripWidth, stripHeight);
   std::vector<int> work(2 * static_cast<size_t>(w));
   for (int y = 0; y < depth->h; y++) {
      const unsigned char *pattern = tile ? tile->line[y % stripHeight] : nullptr;
      linked_row(depth->line[y], w, y, g, pattern, stripWidth, start, work.data(), work.data() + w,
                 row->line[0]);
      blit(row, view, 0, 0, 0, y, w, 1);
      if (done)
         done(y + 1);
   }
   destroy_bitmap(row);
   if (tile)
      destroy_bitmap(tile);
   return true;
}
