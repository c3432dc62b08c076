// Writes a rendered depth scene as an 8-bit PGM: shaded spheres at several
// distances in front of a far wall, overlapping, with soft silhouettes
// (each pixel the mean depth of 4 x 4 samples), using the whole range
// 0 (far) .. 255 (near), as a 3-D renderer's depth pass gives it.
//
//   make_scene WIDTH HEIGHT > scene.pgm
//
// With a frame number and a count, frame K of an animation instead: three
// spheres that stand still on the left, and on the right a square block
// that turns a quarter round its upright axis over COUNT frames, so that
// the sequence loops without a jump.
//
//   make_scene WIDTH HEIGHT K COUNT > frame.pgm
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

const Sphere kStill[] = {
   {0.30, 0.45, 0.24, 0.80}, {0.62, 0.74, 0.16, 0.95}, {0.58, 0.20, 0.12, 0.60},
};

template <size_t N>
double spheres_at(const Sphere (&spheres)[N], double x, double y)
{
   double z = 0;
   for (const Sphere &s : spheres) {
      const double dx = x - s.x, dy = y - s.y, d2 = dx * dx + dy * dy;
      if (d2 < s.r * s.r)
         z = std::max(z, s.front - 0.4 * (1 - std::sqrt(1 - d2 / (s.r * s.r))));
   }
   return z;
}

// The block: centred at (1.0, 0.5) and at depth 0.5, 0.32 wide and deep
// (one unit of depth is the picture's height) and 0.44 high, turned by
// `angle` round its upright axis. Along the line of sight at x its nearest
// point is where |u cos a - t sin a| and |u sin a + t cos a| are both at
// most the half width, u being x from the axis and t the nearness.
double block_at(double x, double y, double angle)
{
   const double half = 0.16, u = x - 1.0, c = std::cos(angle), s = std::sin(angle);
   if (std::fabs(y - 0.5) > 0.22)
      return 0;
   double low = -1e9, high = 1e9;
   const double constraints[2][2] = {{u * c, -s}, {u * s, c}};
   for (const auto &ab : constraints) {
      const double a = ab[0], b = ab[1];
      if (std::fabs(b) < 1e-12) {
         if (std::fabs(a) > half)
            return 0;
         continue;
      }
      const double t0 = (-half - a) / b, t1 = (half - a) / b;
      low = std::max(low, std::min(t0, t1));
      high = std::min(high, std::max(t0, t1));
   }
   return low <= high ? 0.5 + high : 0;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3 && argc != 5) {
      fprintf(stderr, "usage: make_scene WIDTH HEIGHT [FRAME COUNT] > scene.pgm\n");
      return 2;
   }
   const int w = atoi(argv[1]), h = atoi(argv[2]);
   if (w < 1 || h < 1 || w > 16384 || h > 16384) {
      fprintf(stderr, "make_scene: sizes from 1 to 16384\n");
      return 2;
   }
   const bool animated = argc == 5;
   const int frame = animated ? atoi(argv[3]) : 0, count = animated ? atoi(argv[4]) : 1;
   if (animated && (count < 1 || frame < 0 || frame >= count)) {
      fprintf(stderr, "make_scene: a frame from 0 to COUNT - 1\n");
      return 2;
   }
   const double angle = M_PI / 2 * frame / count;
   std::vector<unsigned char> px(static_cast<size_t>(w) * h);
   const int n = 4;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         double sum = 0;
         for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
               const double sx = (x + (i + 0.5) / n) / h, sy = (y + (j + 0.5) / n) / h;
               sum += animated ? std::max(spheres_at(kStill, sx, sy), block_at(sx, sy, angle))
                               : spheres_at(kSpheres, sx, sy);
            }
         px[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(std::lround(255 * sum / (n * n)));
      }
   printf("P5\n%d %d\n255\n", w, h);
   fwrite(px.data(), 1, px.size(), stdout);
   return 0;
}
