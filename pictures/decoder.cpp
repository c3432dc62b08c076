#include "pictures/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "pictures/formats.h"
#include "pictures/grey_levels.h"
#include "pictures/own_colours.h"

namespace {

// The format's reader with the colour conversion `role` calls for (none
// for a depth picture, which comes back at its own colour depth), a failure
// to find memory included.
BITMAP *read_with_library(const PictureFile &file, PictureRole role, RGB *palette, Reason *reason,
                          FilePalette *stored)
{
   const PictureFormat *format = find_format(file.ext);
   if (!format) {
      *reason = Reason::Unsupported;
      return nullptr;
   }
   *reason = Reason::None;
   const int conversion = get_color_conversion();
   if (role == PictureRole::Depth)
      set_color_conversion(COLORCONV_NONE);
   BITMAP *picture = nullptr;
   try {
      picture = format->read(file.bytes, role, palette, reason, stored);
   } catch (const std::bad_alloc &) {
      *reason = Reason::Memory;
   }
   set_color_conversion(conversion);
   return picture;
}

// A picture brought down to 8 bits by the library, as repeat pictures are:
// true-colour files get a palette the library generates.
BITMAP *read_8bit(const PictureFile &file, RGB *palette, Reason *reason)
{
   BITMAP *picture = read_with_library(file, PictureRole::Repeat, palette, reason, nullptr);
   if (picture && bitmap_color_depth(picture) != 8) {
      destroy_bitmap(picture);
      *reason = Reason::Damaged;
      return nullptr;
   }
   return picture;
}

// A depth picture at its own colour depth, so grey and true-colour files give
// their grey levels rather than indices into a palette made up for them.
// `stored` receives the palette a paletted file stores.
BITMAP *read_depth(const PictureFile &file, RGB *palette, bool *greyLevels, FilePalette *stored,
                   Reason *reason)
{
   BITMAP *picture = read_with_library(file, PictureRole::Depth, palette, reason, stored);
   if (picture) {
      const PictureFormat *format = find_format(file.ext);
      *greyLevels = bitmap_color_depth(picture) != 8 ||
                    (format->holdsGreyLevels &&
                     format->holdsGreyLevels(file.bytes.data(), file.bytes.size()));
   }
   return picture;
}

// Whether the file defines at least one entry and every one it defines is
// grey (red = green = blue): such a picture is a greyscale picture stored
// with a palette.
bool is_grey_palette(const FilePalette &palette)
{
   bool any = false;
   for (int i = 0; i < 256; i++) {
      if (!palette.defined[i])
         continue;
      if (palette.rgb[i][0] != palette.rgb[i][1] || palette.rgb[i][1] != palette.rgb[i][2])
         return false;
      any = true;
   }
   return any;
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
   const PictureFormat *format = find_format(ext);
   if (fstat(fd, &st) == 0 && st.st_size > 0) {
      const long long extent = format && format->extent ? format->extent(fd, st.st_size) : st.st_size;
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
   case PictureRole::Colour:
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
   out->greyLevels = role == PictureRole::Colour ? false : greyLevels;
   out->channels = role == PictureRole::Colour ? 3 : 1;
   try {
      const bool read = role == PictureRole::Colour
                            ? own_colours(picture, greyLevels, stored, palette.data(), &out->pixels)
                            : grey_levels(picture, &out->pixels);
      if (!read) {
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

   if (greyLevels || role == PictureRole::Colour) {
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
