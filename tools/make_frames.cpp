// Writes a sample depth sequence: a raised cross that turns a quarter round
// over 24 frames, so that the animation loops without a jump.
//
//   make_frames DIR      writes DIR/turn-00.bmp .. DIR/turn-23.bmp
//
// The frames are 320 x 240: with the default 12 columns the strip is 26
// pixels wide; the cross stands at depth 12 on a disc at depth 5.
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_frames DIR\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   const int w = 320, h = 240, frames = 24;
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   for (int k = 0; k < frames; k++) {
      const double a = M_PI / 2 * k / frames, c = std::cos(a), s = std::sin(a);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const double u = std::fabs(dx * c + dy * s), v = std::fabs(-dx * s + dy * c);
            const bool cross = (u < 18 && v < 90) || (v < 18 && u < 90);
            const bool disc = dx * dx + dy * dy < 105.0 * 105.0;
            bmp->line[y][x] = static_cast<unsigned char>(cross ? 12 : disc ? 5 : 0);
         }
      char name[32];
      snprintf(name, sizeof name, "/turn-%02d.bmp", k);
      const std::string path = argv[1] + std::string(name);
      // The library's default palette is not grey, so the indices are the
      // depths.
      if (save_bitmap(path.c_str(), bmp, default_palette) != 0) {
         fprintf(stderr, "make_frames: cannot write %s\n", path.c_str());
         return 1;
      }
   }
   return 0;
}
