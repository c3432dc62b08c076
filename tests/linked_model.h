// The linked method restated for the tests, straight from its geometry and
// independent of stereo/: separations and lines of sight in doubles, the
// constraints of a row as pairs, and the pixels that must be equal found as
// the connected parts of those pairs. The rightmost pixel of each part is
// the one that takes a fresh value.
#pragma once

#include <cmath>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

struct LinkedModel {
   int far = 0;        // far-plane separation; the eyes are twice that apart
   double mu = 1.0 / 3;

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
         if ((x - t >= 0 && row[x - t] / 255.0 >= zt) || (x + t < w && row[x + t] / 255.0 >= zt))
            return false;
      }
   }

   // (left, right) for each visible point whose two pixels are in the row.
   std::vector<std::pair<int, int>> pairs(const std::vector<int> &row, int y) const
   {
      std::vector<std::pair<int, int>> out;
      const int w = static_cast<int>(row.size());
      for (int x = 0; x < w; x++) {
         const int s = separation(row[x]);
         const int left = x - (s + (s & y & 1)) / 2;
         if (left >= 0 && left + s < w && visible(row, x))
            out.emplace_back(left, left + s);
      }
      return out;
   }

   // One row's pixels; `fresh(x)` gives the value of a free pixel, called
   // right to left.
   std::vector<int> row(const std::vector<int> &depth, int y, const std::function<int(int)> &fresh) const
   {
      const int w = static_cast<int>(depth.size());
      std::vector<int> part(w);
      std::iota(part.begin(), part.end(), 0);
      std::function<int(int)> find = [&](int x) { return part[x] == x ? x : part[x] = find(part[x]); };
      for (const auto &p : pairs(depth, y)) {
         const int a = find(p.first), b = find(p.second);
         part[std::min(a, b)] = std::max(a, b);  // each part named by its rightmost pixel
      }
      std::vector<int> out(w);
      for (int x = w - 1; x >= 0; x--)
         out[x] = find(x) == x ? fresh(x) : out[find(x)];
      return out;
   }
};
