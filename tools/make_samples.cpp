// Writes the sample depth pictures and the sample repeat picture.
//
//   make_samples DIR
//
// The depth pictures are 576 x 432, so with the default 12 columns the strip
// is 48 pixels wide and the whole result (624 x 432) fits on the display.
// Depth values stay well below the strip width: 0 is the background plane,
// larger values come towards the viewer.
#include <allegro.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

const int kWidth = 576;
const int kHeight = 432;

bool save(const std::string &dir, const char *name, BITMAP *bmp, const RGB *pal)
{
   const std::string path = dir + "/" + name;
   if (save_bitmap(path.c_str(), bmp, pal) != 0) {
      fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
      return false;
   }
   return true;
}

// A dome: flat rim at depth 6 rising to 18 in the middle.
BITMAP *make_disc()
{
   BITMAP *bmp = create_bitmap_ex(8, kWidth, kHeight);
   clear_to_color(bmp, 0);
   const int cx = kWidth / 2, cy = kHeight / 2, r = 150;
   for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
         const double d = std::hypot(x - cx, y - cy);
         if (d <= r)
            putpixel(bmp, x, y, 6 + static_cast<int>(12.0 * std::sqrt(1.0 - (d * d) / (r * r))));
      }
   return bmp;
}

// A stepped pyramid: ten terraces, one depth level each.
BITMAP *make_pyramid()
{
   BITMAP *bmp = create_bitmap_ex(8, kWidth, kHeight);
   clear_to_color(bmp, 0);
   for (int step = 0; step < 10; step++) {
      const int inset = 40 + step * 16;
      rectfill(bmp, inset + 72, inset, kWidth - 1 - inset - 72, kHeight - 1 - inset, 2 + step * 2);
   }
   return bmp;
}

// Block letters standing out of the background.
BITMAP *make_text()
{
   BITMAP *small = create_bitmap_ex(8, 72, 16);
   clear_to_color(small, 0);
   textout_centre_ex(small, font, "3-D", 36, 0, 14, -1);
   textout_centre_ex(small, font, "DEPTH", 36, 8, 10, -1);
   BITMAP *bmp = create_bitmap_ex(8, kWidth, kHeight);
   clear_to_color(bmp, 0);
   stretch_blit(small, bmp, 0, 0, small->w, small->h, 0, 24, kWidth, 384);
   destroy_bitmap(small);
   return bmp;
}

// A colourful tile with a palette of its own.
BITMAP *make_tile(PALETTE pal)
{
   BITMAP *bmp = create_bitmap_ex(8, 64, 64);
   for (int i = 0; i < 256; i++) {
      pal[i].r = static_cast<unsigned char>(32 + 31 * std::sin(i * 0.07));
      pal[i].g = static_cast<unsigned char>(32 + 31 * std::sin(i * 0.05 + 2.0));
      pal[i].b = static_cast<unsigned char>(32 + 31 * std::sin(i * 0.11 + 4.0));
   }
   for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
         // Leaves on a trellis: soft rings over a diagonal weave.
         const int dx = x % 32 - 16, dy = y % 32 - 16;
         const int ring = static_cast<int>(std::sqrt(dx * dx + dy * dy)) * 6;
         const int weave = ((x + y) / 8 % 2) * 90 + ((x - y + 64) / 8 % 2) * 45;
         putpixel(bmp, x, y, (ring + weave) & 255);
      }
   return bmp;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_samples DIR\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "make_samples: cannot start the library\n");
      return 1;
   }
   set_color_depth(8);
   const std::string dir = argv[1];
   PALETTE tilePalette;
   BITMAP *tile = make_tile(tilePalette);
   const bool ok = save(dir, "disc.bmp", make_disc(), default_palette) &&
                   save(dir, "pyramid.pcx", make_pyramid(), default_palette) &&
                   save(dir, "text.bmp", make_text(), default_palette) &&
                   save(dir, "tile.pcx", tile, tilePalette);
   return ok ? 0 : 1;
}
END_OF_MAIN()
