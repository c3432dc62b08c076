// Recovers how each pixel of a stereogram repeats along its row and holds it
// against the depth picture it was made from.
//
//   measure_repeats --far F [--field MU | --copy D] STEREOGRAM DEPTH
//
// STEREOGRAM is a PPM or PGM; DEPTH a PGM of 0 (far) .. 255 (near). F is the
// far-plane separation in pixels. The geometry is the symmetric one (the two
// pixels that show depth point c lie s(z) apart, centred on c within half a
// pixel, z = v / 255,
// s(z) = round((1 - MU z) 2F / (2 - MU z)), MU 1/3 unless given), with the
// points hidden from either eye left out; --copy D is the copy method's
// instead: depth scaled to 0..D, pixel F + i copied from pixel i + d, the
// stereogram F pixels wider than the depth picture.
//
// It prints three shares, in percent:
// - within: of the visible pixels of the depth picture (points seen by both
//   eyes whose two pixels lie in the stereogram, with at least two such
//   among the two on either side), those whose two pixels are equal at the
//   intended separation or one pixel either side of it, as are those of
//   each such neighbour; a random picture passes 0.02% (even separations)
//   to 0.3% (odd) of them;
// - echoes: of all pixels, those whose 5-pixel window (the pixel and two on
//   either side) repeats at two separations 3 or more pixels apart, looking
//   from 3 below the nearest separation to 3 above the far one;
// - smears: of all pixels, those lying in a run of 4 or more equal values
//   along the row (chance with 16 equally likely values: 0.09%).
//
//   measure_repeats --recover LO,HI [--step S] [--map MAP.pgm] STEREOGRAM
//
// recovers the repeat distances from the stereogram alone, looking from LO
// to HI pixels in steps of S (1 unless given; 0.5 or 0.25 for a stereogram
// averaged down from one computed wider): for each row, the distance t at
// which the row differs least from itself moved by t (summed over every
// component of every pixel, the pixel t to the right read between its two
// neighbours where t is not whole), and it prints "rows H distinct K" and
// then the K distances found, in order. With --map (whole steps), MAP.pgm
// gets, for each pixel, the least t from LO to HI at which its 5-pixel
// window (the pixel and two on either side) repeats exactly, or 0.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pnm.h"

namespace {

struct Geometry {
   int far = 0;
   double mu = 1.0 / 3;
   int copyDepth = -1;  // the copy method's scale, or -1 for the symmetric geometry

   int separation(int v) const
   {
      if (copyDepth >= 0)
         return far - (v * copyDepth + 127) / 255;
      const double z = v / 255.0, e = 2.0 * far;
      return static_cast<int>(std::lround((1 - mu * z) * e / (2 - mu * z)));
   }

   bool visible(const Picture &depth, int c, int y) const
   {
      if (copyDepth >= 0)
         return true;
      const double z = depth.at(c, y) / 255.0, e = 2.0 * far;
      for (int t = 1;; t++) {
         const double zt = z + 2 * (2 - mu * z) * t / (mu * e);
         if (!(zt < 1))
            return true;
         if ((c - t >= 0 && depth.at(c - t, y) / 255.0 >= zt) ||
             (c + t < depth.w && depth.at(c + t, y) / 255.0 >= zt))
            return false;
      }
   }
};

// The component k (0 red, 1 green, 2 blue; grey pictures have one) of
// pixel x of row y.
int component(const Picture &p, int x, int y, int k)
{
   return static_cast<int>(p.at(x, y) >> (8 * (2 - k)) & 255);
}

int recover(int argc, char **argv)
{
   double lo = 0, hi = 0, step = 1;
   const char *map = nullptr, *file = nullptr;
   for (int i = 1; i < argc; i++) {
      const bool more = i + 1 < argc;
      if (strcmp(argv[i], "--recover") == 0 && more)
         sscanf(argv[++i], "%lf,%lf", &lo, &hi);
      else if (strcmp(argv[i], "--step") == 0 && more)
         step = atof(argv[++i]);
      else if (strcmp(argv[i], "--map") == 0 && more)
         map = argv[++i];
      else
         file = argv[i];
   }
   Picture st;
   if (!file || lo < 1 || hi < lo || step <= 0 || (map && step != 1)) {
      fprintf(stderr, "usage: measure_repeats --recover LO,HI [--step S] [--map MAP.pgm] STEREOGRAM\n");
      return 2;
   }
   if (!read_pnm(file, &st)) {
      fprintf(stderr, "measure_repeats: cannot read %s as PNM\n", file);
      return 1;
   }
   bool grey = true;
   for (uint32_t v : st.px)
      grey = grey && v < 256;
   const int components = grey ? 1 : 3;
   const int steps = static_cast<int>(std::lround((hi - lo) / step)) + 1;
   std::vector<double> found;
   for (int y = 0; y < st.h; y++) {
      double best = -1, bestCost = 0;
      for (int k = 0; k < steps; k++) {
         const double t = lo + k * step;
         const int whole = static_cast<int>(std::floor(t));
         const double part = t - whole;
         double cost = 0;
         long long n = 0;
         for (int x = 0; x + whole + 1 < st.w; x++, n++)
            for (int c = 0; c < components; c++) {
               const int a = grey ? static_cast<int>(st.at(x, y)) : component(st, x, y, c);
               const auto at = [&](int u) { return grey ? static_cast<int>(st.at(u, y)) : component(st, u, y, c); };
               cost += std::fabs(a - ((1 - part) * at(x + whole) + part * at(x + whole + 1)));
            }
         if (n > 0 && (best < 0 || cost / n < bestCost)) {
            best = t;
            bestCost = cost / n;
         }
      }
      if (best >= 0)
         found.push_back(best);
   }
   std::vector<double> distinct = found;
   std::sort(distinct.begin(), distinct.end());
   distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
   printf("rows %d distinct %zu\n", st.h, distinct.size());
   for (size_t k = 0; k < distinct.size(); k++)
      printf("%s%g", k ? " " : "", distinct[k]);
   printf("\n");
   if (!map)
      return 0;
   FILE *out = fopen(map, "wb");
   if (!out) {
      fprintf(stderr, "measure_repeats: cannot write %s\n", map);
      return 1;
   }
   fprintf(out, "P5\n%d %d\n255\n", st.w, st.h);
   for (int y = 0; y < st.h; y++)
      for (int x = 0; x < st.w; x++) {
         int t = static_cast<int>(lo);
         for (; t <= static_cast<int>(hi) && t <= 255; t++) {
            bool same = x >= 2 && x + t + 2 < st.w;
            for (int j = -2; j <= 2 && same; j++)
               same = st.at(x + j, y) == st.at(x + j + t, y);
            if (same)
               break;
         }
         fputc(t <= static_cast<int>(hi) && t <= 255 ? t : 0, out);
      }
   return fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; i++)
      if (strcmp(argv[i], "--recover") == 0)
         return recover(argc, argv);
   Geometry g;
   std::vector<const char *> files;
   for (int i = 1; i < argc; i++) {
      const bool more = i + 1 < argc;
      if (strcmp(argv[i], "--far") == 0 && more)
         g.far = atoi(argv[++i]);
      else if (strcmp(argv[i], "--field") == 0 && more)
         g.mu = atof(argv[++i]);
      else if (strcmp(argv[i], "--copy") == 0 && more)
         g.copyDepth = atoi(argv[++i]);
      else
         files.push_back(argv[i]);
   }
   if (files.size() != 2 || g.far < 1 || g.mu < 0.05 || g.mu > 0.95) {
      fprintf(stderr, "usage: measure_repeats --far F [--field MU | --copy D] STEREOGRAM DEPTH\n");
      return 2;
   }
   Picture st, depth;
   if (!read_pnm(files[0], &st) || !read_pnm(files[1], &depth)) {
      fprintf(stderr, "measure_repeats: cannot read %s or %s as PNM\n", files[0], files[1]);
      return 1;
   }
   const int offset = g.copyDepth >= 0 ? g.far : 0;
   if (st.w != depth.w + offset || st.h != depth.h) {
      fprintf(stderr, "measure_repeats: the stereogram is %d x %d, not %d x %d\n", st.w, st.h,
              depth.w + offset, depth.h);
      return 1;
   }
   const int nearest = g.separation(255);
   const int lo = nearest - 3, hi = g.far + 3;
   if (nearest < 1 || 2 * lo <= hi) {
      fprintf(stderr, "measure_repeats: separations %d .. %d span an octave or more\n", nearest, g.far);
      return 1;
   }

   const int w = st.w;
   long long visible = 0, within = 0, looked = 0, echoes = 0, smeared = 0;
   std::vector<int> found(depth.w);
   for (int y = 0; y < st.h; y++) {
      // For each depth point, whether its pair of pixels repeats within one
      // pixel of its separation (-1: hidden, or a pixel outside).
      for (int c = 0; c < depth.w; c++) {
         const int s = g.separation(static_cast<int>(depth.at(c, y)));
         found[c] = -1;
         if (s < 1 || !g.visible(depth, c, y))
            continue;
         // An odd separation centred on c puts the left pixel half a pixel
         // to either side.
         const int first = g.copyDepth >= 0 ? c + g.far - s : c - (s + 1) / 2;
         const int last = g.copyDepth >= 0 ? first : c - s / 2;
         if (first < 0 || last + s + 1 >= w)
            continue;
         found[c] = 0;
         for (int left = first; left <= last; left++)
            for (int t = s - 1; t <= s + 1; t++)
               found[c] = found[c] || st.at(left, y) == st.at(left + t, y);
      }
      for (int c = 0; c < depth.w; c++) {
         if (found[c] < 0)
            continue;
         int neighbours = 0;
         bool good = found[c] == 1;
         for (const int j : {-2, -1, 1, 2}) {
            if (c + j < 0 || c + j >= depth.w || found[c + j] < 0)
               continue;
            neighbours++;
            good = good && found[c + j] == 1;
         }
         if (neighbours < 2)
            continue;
         visible++;
         within += good;
      }

      for (int x = 2; x + 2 + hi < w; x++) {
         int first = INT_MAX, last = INT_MIN;
         for (int s = lo; s <= hi; s++) {
            bool same = true;
            for (int j = -2; j <= 2 && same; j++)
               same = st.at(x + j, y) == st.at(x + j + s, y);
            if (same) {
               first = std::min(first, s);
               last = std::max(last, s);
            }
         }
         looked++;
         echoes += first != INT_MAX && last - first >= 3;
      }

      for (int x = 0; x < w;) {
         int end = x + 1;
         while (end < w && st.at(end, y) == st.at(x, y))
            end++;
         if (end - x >= 4)
            smeared += end - x;
         x = end;
      }
   }
   const auto share = [](long long part, long long whole) { return whole ? 100.0 * part / whole : 0.0; };
   printf("within %.2f echoes %.2f smears %.2f visible %.2f\n", share(within, visible),
          share(echoes, looked), share(smeared, static_cast<long long>(w) * st.h),
          share(visible, static_cast<long long>(w) * st.h));
   return 0;
}
