// The linked method restated for the tests, straight from its geometry and
// independent of stereo/: separations and lines of sight in doubles, the
// constraints of a row as pairs, and the pixels that must be equal found as
// the connected parts of those pairs. Each part takes the value of the place
// of its pixel nearest the row's middle (the left one of two as near), and
// a random dot is a mix of the generator's start and the place.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

struct LinkedModel {
   int far = 0;        // far-plane separation; the eyes are twice that apart
   double mu = 1.0 / 3;
   bool wrap = false;  // the row goes round: places counted modulo its width

   int separation(int v) const
   {
      const double z = v / 255.0, e = 2.0 * far;
      return static_cast<int>(std::lround((1 - mu * z) * e / (2 - mu * z)));
   }

   bool visible(const std::vector<int> &row, int x) const
   {
      const int w = static_cast<int>(row.size());
      const double z = row[x] / 255.0, e = 2.0 * far;
      for (int t = 1;; t++) {
         const double zt = z + 2 * (2 - mu * z) * t / (mu * e);
         if (!(zt < 1))
            return true;
         if (wrap && (row[((x - t) % w + w) % w] / 255.0 >= zt || row[(x + t) % w] / 255.0 >= zt))
            return false;
         if ((x - t >= 0 && row[x - t] / 255.0 >= zt) || (x + t < w && row[x + t] / 255.0 >= zt))
            return false;
      }
   }

   // (left, right) for each visible point whose two pixels are in the row.
   // Going round, the pairs across the ends come after the others, and each
   // only where one of its pixels is in no pair yet.
   std::vector<std::pair<int, int>> pairs(const std::vector<int> &row, int y) const
   {
      std::vector<std::pair<int, int>> out, across;
      const int w = static_cast<int>(row.size());
      for (int x = 0; x < w; x++) {
         const int s = separation(row[x]);
         const int left = x - (s + (s & y & 1)) / 2;
         if (left >= 0 && left + s < w) {
            if (visible(row, x))
               out.emplace_back(left, left + s);
         } else if (wrap) {
            const int a = (left % w + w) % w, b = (left + s) % w;
            if (a != b && visible(row, x))
               across.emplace_back(std::min(a, b), std::max(a, b));
         }
      }
      std::vector<bool> paired(w);
      for (const auto &p : out)
         paired[p.first] = paired[p.second] = true;
      for (const auto &p : across)
         if (!paired[p.first] || !paired[p.second]) {
            out.push_back(p);
            paired[p.first] = paired[p.second] = true;
         }
      return out;
   }

   // Which pixels of a row must be equal: each pixel's part, named by the
   // pixel of the part nearest the row's middle.
   std::vector<int> parts(const std::vector<int> &depth, int y) const
   {
      const int w = static_cast<int>(depth.size());
      std::vector<int> part(w);
      std::iota(part.begin(), part.end(), 0);
      std::function<int(int)> find = [&](int x) { return part[x] == x ? x : part[x] = find(part[x]); };
      auto nearer = [w](int a, int b) {  // the one nearer the middle, the left one of two as near
         const int da = std::abs(2 * a - (w - 1)), db = std::abs(2 * b - (w - 1));
         return da < db || (da == db && a < b) ? a : b;
      };
      for (const auto &p : pairs(depth, y)) {
         const int a = find(p.first), b = find(p.second);
         if (a != b)
            part[a] = part[b] = nearer(a, b);
      }
      std::vector<int> out(w);
      for (int x = 0; x < w; x++)
         out[x] = find(x);
      return out;
   }

   // One row's pixels; `value(x)` gives the value of place x.
   std::vector<int> row(const std::vector<int> &depth, int y, const std::function<int(int)> &value) const
   {
      std::vector<int> out;
      for (int p : parts(depth, y))
         out.push_back(value(p));
      return out;
   }
};

// The dot of place (x, y) for a generator starting at `start`: the
// SplitMix64 finaliser m applied to m(start) with y in the upper and x in the
// lower 32 bits let through exclusive or, its top four bits.
inline int model_dot(uint64_t start, int x, int y)
{
   auto m = [](uint64_t z) {
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
   };
   return static_cast<int>(m(m(start) ^ (uint64_t{static_cast<uint32_t>(y)} << 32 | static_cast<uint32_t>(x))) >> 60);
}
