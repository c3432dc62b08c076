// Writes a rendered depth scene as an 8-bit PGM: shaded spheres at several
// distances in front of a far wall, overlapping, with soft silhouettes
// (each pixel the mean depth of 4 x 4 samples), using the whole range
// 0 (far) .. 255 (near), as a 3-D renderer's depth pass gives it.
//
//   make_scene WIDTH HEIGHT > scene.pgm
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Sphere {
   double x, y, r, front;  // centre and radius as fractions of the height; front 0..1
};

const Sphere kSpheres[] = {
   {0.35, 0.50, 0.30, 0.75}, {0.80, 0.45, 0.22, 1.00}, {1.10, 0.60, 0.33, 0.55},
   {1.45, 0.40, 0.18, 0.90}, {0.60, 0.80, 0.14, 0.95}, {1.30, 0.85, 0.12, 0.40},
};

double depth_at(double x, double y)
{
   double z = 0;
   for (const Sphere &s : kSpheres) {
      const double dx = x - s.x, dy = y - s.y, d2 = dx * dx + dy * dy;
      if (d2 < s.r * s.r)
         z = std::max(z, s.front - 0.4 * (1 - std::sqrt(1 - d2 / (s.r * s.r))));
   }
   return z;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3) {
      fprintf(stderr, "usage: make_scene WIDTH HEIGHT > scene.pgm\n");
      return 2;
   }
   const int w = atoi(argv[1]), h = atoi(argv[2]);
   if (w < 1 || h < 1 || w > 16384 || h > 16384) {
      fprintf(stderr, "make_scene: sizes from 1 to 16384\n");
      return 2;
   }
   std::vector<unsigned char> px(static_cast<size_t>(w) * h);
   const int n = 4;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         double sum = 0;
         for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
               sum += depth_at((x + (i + 0.5) / n) / h, (y + (j + 0.5) / n) / h);
         px[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::lround(255 * sum / (n * n)));
      }
   printf("P5\n%d %d\n255\n", w, h);
   fwrite(px.data(), 1, px.size(), stdout);
   return 0;
}
