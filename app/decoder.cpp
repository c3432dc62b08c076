#include "app/decoder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <loadpng.h>

#include <cstdio>

#include "app/depth_map.h"
#include "app/picture_io.h"

const char kReasonUnsupported[] =
   "the picture's format is not supported (use .bmp, .lbm, .pcx, .tga or .png)";
const char kReasonDamaged[] = "the picture's data is damaged";
const char kReasonMemory[] = "reading the picture needed too much memory";

bool is_readable_format(const std::string &ext)
{
   return ext == "bmp" || ext == "lbm" || ext == "pcx" || ext == "tga" || ext == "png";
}

namespace {

// The whole file, for the BMP layouts the library's reader must not see as
// they are.
bool read_whole_file(const std::string &path, std::vector<uint8_t> *bytes)
{
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return false;
   if (fseek(f, 0, SEEK_END) == 0) {
      const long size = ftell(f);
      if (size > 0)
         bytes->reserve(static_cast<size_t>(size));
      rewind(f);
   }
   uint8_t chunk[65536];
   size_t n;
   while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes->insert(bytes->end(), chunk, chunk + n);
   const bool ok = !ferror(f);
   fclose(f);
   return ok;
}

// The library's reader for the extension, under the colour conversion in
// force. BMP files first go through rewrite_modern_bmp, which brings newer
// header layouts, top-down rows and run-length data into a form the
// library's reader handles correctly.
BITMAP *read_with_library(const std::string &path, RGB *palette, std::string *reason)
{
   BITMAP *picture = nullptr;
   errno = 0;
   if (file_extension(path) == "bmp") {
      std::vector<uint8_t> bytes;
      try {
         if (!read_whole_file(path, &bytes)) {
            *reason = kReasonDamaged;
            return nullptr;
         }
         if (!rewrite_modern_bmp(bytes, reason))
            return nullptr;
      } catch (const std::bad_alloc &) {
         *reason = kReasonMemory;
         return nullptr;
      }
      picture = load_bmp_from_memory(bytes, palette);
   } else {
      picture = load_bitmap(path.c_str(), palette);
   }
   if (!picture) {
      *reason = errno == ENOMEM ? kReasonMemory : kReasonDamaged;
      return nullptr;
   }
   if (picture->w <= 0 || picture->h <= 0) {
      destroy_bitmap(picture);
      *reason = kReasonDamaged;
      return nullptr;
   }
   return picture;
}

// A picture brought down to 8 bits by the library, as repeat pictures are:
// true-colour files get a palette the library generates.
BITMAP *read_8bit(const std::string &path, RGB *palette, std::string *reason)
{
   BITMAP *picture = read_with_library(path, palette, reason);
   if (picture && bitmap_color_depth(picture) != 8) {
      destroy_bitmap(picture);
      *reason = kReasonDamaged;
      return nullptr;
   }
   return picture;
}

// The first bytes of the file, which tell a greyscale PNG or TGA.
std::vector<uint8_t> file_head(const std::string &path)
{
   std::vector<uint8_t> head(32);
   FILE *f = fopen(path.c_str(), "rb");
   head.resize(f ? fread(head.data(), 1, head.size(), f) : 0);
   if (f)
      fclose(f);
   return head;
}

// A depth picture at its own colour depth, so grey and true-colour files give
// their grey levels rather than indices into a palette made up for them.
// PNG gamma correction is off: the stored levels are the depth values.
BITMAP *read_depth(const std::string &path, RGB *palette, bool *greyLevels, std::string *reason)
{
   const int conversion = get_color_conversion();
   const double gamma = _png_screen_gamma;
   set_color_conversion(COLORCONV_NONE);
   _png_screen_gamma = 0.0;
   BITMAP *picture = read_with_library(path, palette, reason);
   set_color_conversion(conversion);
   _png_screen_gamma = gamma;
   if (picture) {
      const std::vector<uint8_t> head = file_head(path);
      *greyLevels = bitmap_color_depth(picture) != 8 ||
                    holds_grey_levels(head.data(), head.size(), file_extension(path));
   }
   return picture;
}

}  // namespace

bool decode_picture_from(const std::string &path, PictureRole role, const RGB *start,
                         DecodedPicture *out, std::string *reason)
{
   if (!is_readable_format(file_extension(path))) {
      *reason = kReasonUnsupported;
      return false;
   }
   // On the heap, where a reader writing past its end meets a guard page
   // in the decoder process.
   std::vector<RGB> palette(start, start + 256);

   BITMAP *picture = nullptr;
   bool greyLevels = false;
   switch (role) {
   case PictureRole::Depth:
      picture = read_depth(path, palette.data(), &greyLevels, reason);
      break;
   case PictureRole::Repeat:
      picture = read_8bit(path, palette.data(), reason);
      break;
   }
   if (!picture)
      return false;

   out->w = picture->w;
   out->h = picture->h;
   out->greyLevels = greyLevels;
   try {
      out->pixels = grey_levels(picture);
   } catch (const std::bad_alloc &) {
      destroy_bitmap(picture);
      *reason = kReasonMemory;
      return false;
   }
   destroy_bitmap(picture);

   if (greyLevels) {
      for (int i = 0; i < 256; i++) {
         out->defined[i] = false;
         out->palette[i] = RGB{0, 0, 0, 0};
      }
      return true;
   }
   for (int i = 0; i < 256; i++) {
      const RGB &entry = palette[i];
      out->defined[i] = entry.r != start[i].r || entry.g != start[i].g || entry.b != start[i].b;
      out->palette[i] = out->defined[i] ? entry : RGB{0, 0, 0, 0};
   }
   return true;
}

// Palette components are 6-bit, so a component of 0xFF marks an entry the
// reader has not written.
bool decode_picture(const std::string &path, PictureRole role, DecodedPicture *out,
                    std::string *reason)
{
   PALETTE unwritten;
   for (RGB &entry : unwritten) {
      entry.r = entry.g = entry.b = 0xFF;
      entry.filler = 0;
   }
   return decode_picture_from(path, role, unwritten, out, reason);
}
