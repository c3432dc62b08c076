// How still an animated stereogram stands where its scene stands still.
//
//   measure_stillness --far F [--offset N] COUNT DEPTH STEREOGRAM
//
// DEPTH and STEREOGRAM are printf patterns naming frames 0 .. COUNT - 1:
// depth frames as PGM, stereograms as PPM or PGM. F is the far-plane
// separation in pixels; N the columns a stereogram has left of the depth
// picture's first (the copy method's strip), 0 by default. For every pair
// of frames in a row (k - 1, k) it counts
// - still pixels: stereogram pixels whose depth column c = x - N has every
//   depth value from c - F to c + F in its row (as far as the picture
//   reaches) unchanged from one frame to the next, and of those the pixels
//   that are unchanged too;
// - still rows: rows whose depth is unchanged all along, below the first
//   row whose depth changed, and of those the rows unchanged in the
//   stereogram too.
// It prints the two shares, in percent, with their counts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/pnm.h"

namespace {

std::string numbered(const char *pattern, int k)
{
   char name[4096];
   snprintf(name, sizeof name, pattern, k);
   return name;
}

bool load(const std::string &path, Picture *p)
{
   if (read_pnm(path.c_str(), p))
      return true;
   fprintf(stderr, "measure_stillness: cannot read %s as a binary PGM or PPM\n", path.c_str());
   return false;
}

}  // namespace

int main(int argc, char **argv)
{
   int far = 0, offset = 0, i = 1;
   for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
      if (strcmp(argv[i], "--far") == 0)
         far = atoi(argv[i + 1]);
      else if (strcmp(argv[i], "--offset") == 0)
         offset = atoi(argv[i + 1]);
      else
         break;
   }
   if (argc - i != 3 || far < 1 || offset < 0 || atoi(argv[i]) < 2) {
      fprintf(stderr, "usage: measure_stillness --far F [--offset N] COUNT DEPTH STEREOGRAM\n");
      return 2;
   }
   const int count = atoi(argv[i]);
   const char *depthPattern = argv[i + 1], *stereoPattern = argv[i + 2];
   long long stillPixels = 0, samePixels = 0, stillRows = 0, sameRows = 0;
   Picture depth0, stereo0;
   if (!load(numbered(depthPattern, 0), &depth0) || !load(numbered(stereoPattern, 0), &stereo0))
      return 1;
   for (int k = 1; k < count; k++) {
      Picture depth1, stereo1;
      if (!load(numbered(depthPattern, k), &depth1) || !load(numbered(stereoPattern, k), &stereo1))
         return 1;
      if (depth1.w != depth0.w || depth1.h != depth0.h || stereo1.w != stereo0.w || stereo1.h != stereo0.h ||
          stereo0.h != depth0.h) {
         fprintf(stderr, "measure_stillness: frame %d differs in size from the ones before\n", k);
         return 1;
      }
      const int w = depth0.w, sw = stereo0.w;
      bool changedAbove = false;
      std::vector<int> changes(static_cast<size_t>(w) + 1);  // changed depth values left of each column
      for (int y = 0; y < depth0.h; y++) {
         for (int x = 0; x < w; x++)
            changes[x + 1] = changes[x] + (depth0.at(x, y) != depth1.at(x, y));
         bool rowSame = true;
         for (int x = 0; x < sw; x++) {
            const bool same = stereo0.at(x, y) == stereo1.at(x, y);
            rowSame = rowSame && same;
            const int c = x - offset, from = std::max(0, c - far), to = std::min(w - 1, c + far);
            if (from <= to && changes[to + 1] - changes[from] != 0)
               continue;
            stillPixels++;
            samePixels += same;
         }
         if (changes[w] != 0) {
            changedAbove = true;
         } else if (changedAbove) {
            stillRows++;
            sameRows += rowSame;
         }
      }
      depth0 = std::move(depth1);
      stereo0 = std::move(stereo1);
   }
   const auto share = [](long long part, long long whole) { return whole ? 100.0 * part / whole : 100.0; };
   printf("still pixels unchanged %.1f%% (%lld of %lld); still rows unchanged %.1f%% (%lld of %lld)\n",
          share(samePixels, stillPixels), samePixels, stillPixels, share(sameRows, stillRows), sameRows,
          stillRows);
   return 0;
}
