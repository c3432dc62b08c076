#include "app/decoder.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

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

// The library's reader for the extension, giving an 8-bit bitmap with the
// default colour conversion.
BITMAP *read_8bit(const std::string &path, RGB *palette, std::string *reason)
{
   errno = 0;
   BITMAP *picture = load_bitmap(path.c_str(), palette);
   if (!picture) {
      *reason = errno == ENOMEM ? kReasonMemory : kReasonDamaged;
      return nullptr;
   }
   if (bitmap_color_depth(picture) != 8 || picture->w <= 0 || picture->h <= 0) {
      destroy_bitmap(picture);
      *reason = kReasonDamaged;
      return nullptr;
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
   switch (role) {
   case PictureRole::Depth:
      // Depth pictures are read as 8-bit pictures like repeat pictures;
      // reading true-colour depth pictures as depth values belongs here.
      picture = read_8bit(path, palette.data(), reason);
      break;
   case PictureRole::Repeat:
      picture = read_8bit(path, palette.data(), reason);
      break;
   }
   if (!picture)
      return false;

   out->w = picture->w;
   out->h = picture->h;
   const size_t w = static_cast<size_t>(picture->w);
   try {
      out->pixels.resize(w * static_cast<size_t>(picture->h));
   } catch (const std::bad_alloc &) {
      destroy_bitmap(picture);
      *reason = kReasonMemory;
      return false;
   }
   for (int y = 0; y < picture->h; y++)
      memcpy(&out->pixels[w * static_cast<size_t>(y)], picture->line[y], w);
   destroy_bitmap(picture);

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
