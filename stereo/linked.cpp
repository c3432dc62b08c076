#include "stereo/linked.h"

#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "stereo/dots.h"
#include "stereo/stretch.h"

int linked_separation(int farSeparation, double field, int v)
{
   const double z = v / 255.0, eyes = 2.0 * farSeparation;
   return static_cast<int>(std::lround((1 - field * z) * eyes / (2 - field * z)));
}

int linked_planes(int farSeparation, double field)
{
   int planes = 1;
   for (int v = 1; v < 256; v++)
      planes += linked_separation(farSeparation, field, v) != linked_separation(farSeparation, field, v - 1);
   return planes;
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
   link_row(depth, w, y, g, same, nullptr, nullptr, nullptr);
}

void link_row(const unsigned char *depth, int w, int y, const LinkedGeometry &g, int *same,
              const uint32_t *texture, int64_t *tag, long long *cut, bool wrap)
{
   // A point is hidden only by a neighbour at least as near as the line of
   // sight one pixel out, and none lies further out than a far-plane
   // point's reach: most points need no walk along their lines of sight.
   const int reach = static_cast<int>(g.hiding[0].size());
   // A row that wraps round is looked along through a copy of it with
   // `pad` pixels of its other end on either side, so that the lines of
   // sight cross its ends: around[x + pad] is depth[x].
   const int pad = wrap ? reach : 0, span = w + 2 * pad;
   std::vector<unsigned char> padded(wrap ? static_cast<size_t>(span) : 0);
   for (int i = 0; i < static_cast<int>(padded.size()); i++)
      padded[i] = depth[((i - pad) % w + w) % w];
   const unsigned char *around = wrap ? padded.data() : depth;
   std::vector<unsigned char> work(3 * static_cast<size_t>(span));
   unsigned char *nearest = work.data() + 2 * span;
   if (reach > 0)
      nearest_around(around, span, reach, work.data(), work.data() + span, nearest);
   for (int x = 0; x < w; x++) {
      same[x] = x;
      if (tag)
         tag[x] = -1;
   }
   // A link across the ends is made after the others, and only where one
   // of its pixels is still free: where a row's repeats do not meet at the
   // seam (a separation that does not go into the width, or a nearer
   // object on the way round), joining two chains there would join each to
   // its neighbours round and round, and the row would come out in a few
   // smeared values.
   std::vector<int> across;
   std::vector<char> linked(wrap ? static_cast<size_t>(w) : 0);
   for (size_t i = 0; i < w + across.size(); i++) {
      const bool late = i >= static_cast<size_t>(w);
      const int x = late ? across[i - w] : static_cast<int>(i);
      const int s = g.separation[depth[x]];
      int left = x - (s + (s & y & 1)) / 2;
      int right = left + s;
      if (wrap && !late && (left < 0 || right >= w)) {
         across.push_back(x);
         continue;
      }
      if (late) {
         left = (left % w + w) % w;
         right = (right % w + w) % w;
         if (left > right)
            std::swap(left, right);
         if (left == right || (linked[left] && linked[right]))
            continue;
      } else if (left < 0 || right >= w) {
         continue;
      }
      const std::vector<unsigned char> &hiding = g.hiding[depth[x]];
      const unsigned char closest = nearest[x + pad];
      if (!hiding.empty() && closest >= hiding[0] && !visible(around, span, x + pad, g, closest))
         continue;
      // Every chain holds the texture's colour at each of its scene points:
      // a link that would join two colours is cut.
      if (texture) {
         const int64_t colour = texture[x];
         if ((tag[left] >= 0 && tag[left] != colour) || (tag[right] >= 0 && tag[right] != colour)) {
            ++*cut;
            continue;
         }
         tag[left] = tag[right] = colour;
      }
      if (wrap)
         linked[left] = linked[right] = 1;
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

namespace {

// What a row is made from: the depth row, the pattern's row where there is
// one, the texture's where there is one, the dots.
struct RowSources {
   const unsigned char *depth;
   const void *pattern;  // a row of the tile, of the view's pixels
   int stripWidth;
   const uint32_t *texture;  // a row of the scene's colours, as pixel values
   const DotValues *dots;
   const Dots *start;
   int centre2;  // twice the column whose nearest member each chain takes
   bool wrap;    // the links wrap round the row
};

// Row y of the stereogram into `out`: each chain of pixels that must be
// equal takes the value of the place of one of its members, or with a
// texture, a chain of links the texture's colour at its scene points.
// Which member decides how far a change reaches. A chain runs the row's
// length, so a change anywhere in the row reconnects the chains that pass
// it, and the pixels on the far side of the change from the chosen member
// take other values: with the member nearest the row's middle, that far
// side lies between the change and the nearer edge of the picture,
// whichever side of the picture the change is on. With the strip at the
// left or the right, the member nearest that edge: the pattern then stands
// undistorted there, and the pixels copy it outward. `same` and `chosen`
// are w ints, `tag` w values, to work in.
template <typename Pixel>
void linked_row(const RowSources &from, int w, int y, const LinkedGeometry &g, int *same, int *chosen,
                int64_t *tag, long long *cut, Pixel *out)
{
   link_row(from.depth, w, y, g, same, from.texture, tag, cut, from.wrap);
   // A pixel's partner lies to its right, so a walk right to left meets
   // each chain's rightmost member, its root, before the others.
   int *root = same;
   for (int x = w - 1; x >= 0; x--) {
      root[x] = same[x] == x ? x : root[same[x]];
      chosen[x] = -1;
   }
   // Of two members as near the middle, the left one.
   const int centre2 = from.centre2;
   for (int x = 0; x < w; x++) {
      int &c = chosen[root[x]];
      if (c < 0 || std::abs(2 * x - centre2) < std::abs(2 * c - centre2))
         c = x;
   }
   const Pixel *pattern = static_cast<const Pixel *>(from.pattern);
   for (int x = 0; x < w; x++) {
      const int r = root[x];
      if (from.texture && tag[r] >= 0) {
         out[x] = static_cast<Pixel>(tag[r]);
         continue;
      }
      const int p = chosen[r];
      out[x] = pattern ? pattern[p % from.stripWidth] : static_cast<Pixel>(dot_value_at(*from.dots, *from.start, p, y));
   }
}

// Twice the column of a row w wide whose nearest member each chain takes.
int chosen_centre2(StripStart start, int w)
{
   switch (start) {
   case StripStart::Left:
      return -1;
   case StripStart::Right:
      return 2 * w - 1;
   default:
      return w - 1;
   }
}

// Rows `first` up to `end` of the stereogram, each built in `row` and
// copied into the view. Oversampled by n (a 32-bit view alone), each row is
// worked n times wider (the depth row stretched n times, the separations,
// the strip and the texture's row n times wider, the places of the dots
// those of the wide row) and averaged down; `g` and `tile` are the wide
// row's.
template <typename Pixel>
void linked_band(BITMAP *depth, BITMAP *view, const StripLayout &layout, int n, const LinkedGeometry &g,
                 BITMAP *tile, const Dots &start, int first, int end, BITMAP *row, std::atomic<int> *built,
                 const RowsDone &done, long long *cut)
{
   const int stripWidth = n * layout.stripWidth;
   const int w = n * depth->w;
   std::vector<int> work(2 * static_cast<size_t>(w));
   std::vector<int64_t> tag(layout.texture ? static_cast<size_t>(w) : 0);
   std::vector<uint32_t> texture(tag.size());
   std::vector<unsigned char> wideDepth(n > 1 ? static_cast<size_t>(w) : 0);
   std::vector<Pixel> wide(wideDepth.size());
   for (int y = first; y < end; y++) {
      const unsigned char *depthRow = depth->line[y];
      if (n > 1) {
         for (int x = 0; x < w; x++)
            wideDepth[x] = depthRow[x / n];
         depthRow = wideDepth.data();
      }
      RowSources from = {depthRow,     tile ? tile->line[y % tile->h] : nullptr, stripWidth, nullptr,
                         &layout.dots, &start, chosen_centre2(layout.start, w), layout.tileable};
      if (layout.texture) {
         for (int x = 0; x < w; x++)
            texture[x] = bitmap_color_depth(layout.texture) == 32
                             ? reinterpret_cast<const uint32_t *>(layout.texture->line[y])[x]
                             : layout.texture->line[y][x];
         from.texture = texture.data();
      }
      Pixel *out = reinterpret_cast<Pixel *>(row->line[0]);
      linked_row(from, w, y, g, work.data(), work.data() + w, tag.data(), cut, n > 1 ? wide.data() : out);
      if (n > 1)
         average_row(reinterpret_cast<const uint32_t *>(wide.data()), n, depth->w, reinterpret_cast<uint32_t *>(out));
      blit(row, view, 0, 0, 0, y, depth->w, 1);
      const int count = ++*built;
      if (done)
         done(count);
   }
}

// Rows are made from their own depth row and number alone, so bands of them
// can be made at once; on the display, where the library is not to be
// called from several threads, one after the other.
template <typename Pixel>
bool linked_rows(BITMAP *depth, BITMAP *view, const StripLayout &layout, double field, const Dots &start,
                 const RowsDone &done, long long *cut, int jobs)
{
   const int n = sizeof(Pixel) == 4 ? std::max(1, layout.oversample) : 1;
   const LinkedGeometry g = linked_geometry(n * layout.stripWidth, field);
   BITMAP *tile = layout.pattern ? pattern_tile(layout, n) : nullptr;
   if (layout.pattern && !tile)
      return false;
   const int h = depth->h;
   const int bands = is_memory_bitmap(view) ? std::max(1, std::min(jobs, h / 16)) : 1;
   // Every band's row first, so that a failure leaves the view untouched.
   std::vector<BITMAP *> rows;
   for (int k = 0; k < bands; k++) {
      rows.push_back(create_bitmap_ex(8 * static_cast<int>(sizeof(Pixel)), depth->w, 1));
      if (!rows.back()) {
         for (BITMAP *r : rows)
            if (r)
               destroy_bitmap(r);
         if (tile)
            destroy_bitmap(tile);
         return false;
      }
   }
   const auto band_start = [&](int k) { return static_cast<int>(static_cast<long long>(h) * k / bands); };
   std::atomic<int> built{0};
   std::vector<long long> cuts(static_cast<size_t>(bands), 0);
   const auto band = [&](int k, const RowsDone &told) {
      linked_band<Pixel>(depth, view, layout, n, g, tile, start, band_start(k), band_start(k + 1), rows[k], &built,
                         told, &cuts[k]);
   };
   std::vector<std::thread> threads;
   for (int k = 1; k < bands; k++) {
      try {
         threads.emplace_back(band, k, RowsDone());
      } catch (const std::system_error &) {
         band(k, RowsDone());
      }
   }
   band(0, done);
   for (std::thread &t : threads)
      t.join();
   for (BITMAP *r : rows)
      destroy_bitmap(r);
   if (tile)
      destroy_bitmap(tile);
   long long linksCut = 0;
   for (const long long c : cuts)
      linksCut += c;
   if (cut)
      *cut = linksCut;
   return true;
}

}  // namespace

bool synthesise_linked(BITMAP *depth, BITMAP *view, const StripLayout &layout, double field,
                       const Dots &start, const RowsDone &done, long long *cut, int jobs)
{
   if (bitmap_color_depth(view) == 32)
      return linked_rows<uint32_t>(depth, view, layout, field, start, done, cut, jobs);
   return linked_rows<unsigned char>(depth, view, layout, field, start, done, cut, jobs);
}

BITMAP *map_texture(BITMAP *texture, int w, int h, const RGB *palette)
{
   BITMAP *scaled = create_bitmap_ex(32, w, h);
   if (!scaled)
      return nullptr;
   stretch_pattern(texture, scaled, 0, 0, w, h);
   if (!palette)
      return scaled;
   BITMAP *mapped = create_bitmap_ex(8, w, h);
   RGB_MAP *nearest = new (std::nothrow) RGB_MAP;
   if (mapped && nearest) {
      create_rgb_table(nearest, const_cast<RGB *>(palette), nullptr);
      for (int y = 0; y < h; y++) {
         const uint32_t *from = reinterpret_cast<const uint32_t *>(scaled->line[y]);
         for (int x = 0; x < w; x++) {
            const int c = static_cast<int>(from[x]);
            mapped->line[y][x] = nearest->data[getr32(c) >> 3][getg32(c) >> 3][getb32(c) >> 3];
         }
      }
   }
   delete nearest;
   destroy_bitmap(scaled);
   return mapped;
}
