// Loads pictures with the library itself, in this process and unconfined,
// the way a run uses them: the depth picture first, then the repeat picture
// into the same palette. The tests compare the program's loading with this.
//
//   reference_load DEPTH [REPEAT]
//
// For each picture it writes "W H\n", then the W * H 8-bit values row by
// row, then the 256 palette entries as 6-bit red, green and blue, as they
// stand after that load.
//
// The depth picture is read at its own colour depth, with no PNG gamma
// correction. A true-colour or greyscale picture (15 to 32 bits as the
// library returns it, grey PNG included) gives the luma of each pixel, a
// grey TGA its pixel values; after either, the palette is the library's
// default one. A paletted picture gives its indices and the entries its
// file defines. The repeat picture is read with the library's default
// colour conversion, into 8 bits.
#include <allegro.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int luma(int r, int g, int b)
{
   return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

bool grey_tga(const char *path)
{
   const std::string name = path;
   const size_t dot = name.find_last_of('.');
   std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
   for (char &c : ext)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
   if (ext != "tga")
      return false;
   FILE *f = fopen(path, "rb");
   if (!f)
      return false;
   unsigned char head[3] = {};
   const bool read = fread(head, 1, 3, f) == 3;
   fclose(f);
   return read && (head[2] == 3 || head[2] == 11);
}

void put(BITMAP *picture, bool asLuma, const RGB *palette)
{
   const int depth = bitmap_color_depth(picture);
   std::vector<unsigned char> values;
   for (int y = 0; y < picture->h; y++)
      for (int x = 0; x < picture->w; x++) {
         const int c = getpixel(picture, x, y);
         values.push_back(static_cast<unsigned char>(
             asLuma ? luma(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c)) : c));
      }
   printf("%d %d\n", picture->w, picture->h);
   fwrite(values.data(), 1, values.size(), stdout);
   for (int i = 0; i < 256; i++) {
      const unsigned char entry[3] = {palette[i].r, palette[i].g, palette[i].b};
      fwrite(entry, 1, 3, stdout);
   }
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc < 2 || argc > 3) {
      fprintf(stderr, "usage: reference_load DEPTH [REPEAT]\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   register_png_file_type();
   set_color_depth(8);
   PALETTE palette;
   memset(palette, 0, sizeof palette);

   const int conversion = get_color_conversion();
   const double gamma = _png_screen_gamma;
   set_color_conversion(COLORCONV_NONE);
   _png_screen_gamma = 0.0;
   BITMAP *depth = load_bitmap(argv[1], palette);
   set_color_conversion(conversion);
   _png_screen_gamma = gamma;
   if (!depth) {
      fprintf(stderr, "reference_load: the library cannot read %s\n", argv[1]);
      return 1;
   }
   const bool greyLevels = bitmap_color_depth(depth) != 8 || grey_tga(argv[1]);
   if (greyLevels)
      memcpy(palette, default_palette, sizeof palette);
   put(depth, bitmap_color_depth(depth) != 8, palette);
   destroy_bitmap(depth);

   if (argc == 3) {
      BITMAP *repeat = load_bitmap(argv[2], palette);
      if (!repeat || bitmap_color_depth(repeat) != 8) {
         fprintf(stderr, "reference_load: the library cannot read %s into 8 bits\n", argv[2]);
         return 1;
      }
      put(repeat, false, palette);
      destroy_bitmap(repeat);
   }
   return fflush(stdout) == 0 ? 0 : 1;
}
