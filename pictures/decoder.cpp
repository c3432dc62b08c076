#include "pictures/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <loadpng.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "pictures/file_extent.h"
#include "pictures/file_palette.h"
#include "pictures/formats.h"
#include "pictures/grey_levels.h"
#include "pictures/png_fixes.h"

namespace {

// The format's reader, a failure to find memory included.
BITMAP *read_with_library(const PictureFile &file, RGB *palette, Reason *reason,
                          FilePalette *stored = nullptr)
{
   const PictureFormat *format = find_format(file.ext);
   if (!format) {
      *reason = Reason::Unsupported;
      return nullptr;
   }
   *reason = Reason::None;
   try {
      return format->read(file.bytes, palette, reason, stored);
   } catch (const std::bad_alloc &) {
      *reason = Reason::Memory;
      return nullptr;
   }
}

// A picture brought down to 8 bits by the library, as repeat pictures are:
// true-colour files get a palette the library generates. loadpng's gamma
// correction is fixed at the 2.2 it takes when SCREEN_GAMMA is not set, so
// that a run gives the same picture in any environment.
BITMAP *read_8bit(const PictureFile &file, RGB *palette, Reason *reason)
{
   const double gamma = _png_screen_gamma;
   _png_screen_gamma = 2.2;
   BITMAP *picture = read_with_library(file, palette, reason);
   _png_screen_gamma = gamma;
   if (picture && bitmap_color_depth(picture) != 8) {
      destroy_bitmap(picture);
      *reason = Reason::Damaged;
      return nullptr;
   }
   return picture;
}

// The library's reader with no colour conversion and no PNG gamma
// correction, so a picture comes back at its own colour depth with the
// levels it stores.
BITMAP *read_unconverted(const PictureFile &file, RGB *palette, Reason *reason,
                         FilePalette *stored)
{
   const int conversion = get_color_conversion();
   const double gamma = _png_screen_gamma;
   set_color_conversion(COLORCONV_NONE);
   _png_screen_gamma = 0.0;
   BITMAP *picture = read_with_library(file, palette, reason, stored);
   set_color_conversion(conversion);
   _png_screen_gamma = gamma;
   return picture;
}

// An 8-bit bitmap holding `levels`, w * h of them row by row.
BITMAP *bitmap_of(const std::vector<uint8_t> &levels, int w, int h, Reason *reason)
{
   BITMAP *picture = create_bitmap_ex(8, w, h);
   if (!picture) {
      *reason = Reason::Memory;
      return nullptr;
   }
   for (int y = 0; y < h; y++)
      memcpy(picture->line[y], &levels[static_cast<size_t>(y) * w], static_cast<size_t>(w));
   return picture;
}

// A depth picture at its own colour depth, so grey and true-colour files give
// their grey levels rather than indices into a palette made up for them.
// `stored` receives the palette a paletted file stores.
BITMAP *read_depth(const PictureFile &file, RGB *palette, bool *greyLevels, FilePalette *stored,
                   Reason *reason)
{
   BITMAP *picture = nullptr;
   if (file.ext == "png") {
      try {
         int w = 0, h = 0;
         std::vector<uint8_t> levels;
         if (read_grey16_png(file.bytes, &w, &h, &levels)) {
            // 16-bit grey, rounded to 8 bits here: loadpng would truncate.
            picture = bitmap_of(levels, w, h, reason);
         } else {
            picture = read_unconverted(file, palette, reason, stored);
         }
      } catch (const std::bad_alloc &) {
         *reason = Reason::Memory;
         return nullptr;
      }
   } else {
      picture = read_unconverted(file, palette, reason, stored);
   }
   if (picture) {
      const PictureFormat *format = find_format(file.ext);
      *greyLevels = bitmap_color_depth(picture) != 8 ||
                    (format->holdsGreyLevels &&
                     format->holdsGreyLevels(file.bytes.data(), file.bytes.size()));
   }
   return picture;
}

}  // namespace

bool read_picture_file(int fd, const std::string &ext, PictureFile *file)
{
   file->ext = ext;
   file->bytes.clear();
   // Only as much as the reader can take, where the file tells; to its
   // end otherwise.
   off_t end = -1;
   struct stat st;
   if (fstat(fd, &st) == 0 && st.st_size > 0) {
      const long long extent = picture_extent(fd, ext, st.st_size);
      if (extent < st.st_size)
         end = static_cast<off_t>(extent);
      file->bytes.reserve(static_cast<size_t>(extent));
   }
   uint8_t chunk[65536];
   for (off_t at = 0; end < 0 || at < end;) {
      const size_t want = end < 0 ? sizeof chunk : std::min(sizeof chunk, static_cast<size_t>(end - at));
      const ssize_t n = pread(fd, chunk, want, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return false;
      if (n == 0)
         return true;
      file->bytes.insert(file->bytes.end(), chunk, chunk + n);
      at += n;
   }
   return true;
}

bool decode_picture_from(const PictureFile &file, PictureRole role, const RGB *start,
                         DecodedPicture *out, Reason *reason)
{
   if (!find_format(file.ext)) {
      *reason = Reason::Unsupported;
      return false;
   }
   // On the heap, where a reader writing past its end meets a guard page
   // in the decoder process.
   std::vector<RGB> palette(start, start + 256);

   BITMAP *picture = nullptr;
   bool greyLevels = false;
   FilePalette stored;
   switch (role) {
   case PictureRole::Depth:
      picture = read_depth(file, palette.data(), &greyLevels, &stored, reason);
      break;
   case PictureRole::Repeat:
      picture = read_8bit(file, palette.data(), reason);
      break;
   }
   if (!picture)
      return false;

   out->w = picture->w;
   out->h = picture->h;
   out->greyLevels = greyLevels;
   try {
      if (!grey_levels(picture, &out->pixels)) {
         destroy_bitmap(picture);
         *reason = Reason::Damaged;
         return false;
      }
   } catch (const std::bad_alloc &) {
      destroy_bitmap(picture);
      *reason = Reason::Memory;
      return false;
   }
   const bool paletted = bitmap_color_depth(picture) == 8;
   destroy_bitmap(picture);

   // Depth maps are grey: one stored with an all-grey palette gives each
   // pixel the grey level of its entry, exactly as the file stores it.
   if (role == PictureRole::Depth && paletted && !greyLevels && is_grey_palette(stored)) {
      uint8_t level[256];
      for (int i = 0; i < 256; i++)
         level[i] = stored.defined[i] ? stored.rgb[i][0] : 0;
      for (uint8_t &v : out->pixels)
         v = level[v];
      greyLevels = true;
      out->greyLevels = true;
   }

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
                    Reason *reason)
{
   PictureFile file;
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      *reason = Reason::Damaged;
      return false;
   }
   bool read = false;
   try {
      read = read_picture_file(fd, file_extension(path), &file);
   } catch (const std::bad_alloc &) {
      close(fd);
      *reason = Reason::Memory;
      return false;
   }
   close(fd);
   if (!read) {
      *reason = Reason::Damaged;
      return false;
   }
   PALETTE unwritten;
   for (RGB &entry : unwritten) {
      entry.r = entry.g = entry.b = 0xFF;
      entry.filler = 0;
   }
   return decode_picture_from(file, role, unwritten, out, reason);
}
