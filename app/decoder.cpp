#include "app/decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <loadpng.h>

#include <cstdio>

#include "app/bmp_as_is.h"
#include "app/depth_map.h"
#include "app/picture_io.h"
#include "app/reader_walk.h"

const char kReasonUnsupported[] =
   "the picture's format is not supported (use .bmp, .lbm, .pcx, .tga or .png)";
const char kReasonDamaged[] = "the picture's data is damaged";
const char kReasonTruncated[] = "the picture's data ends early";
const char kReasonMemory[] = "reading the picture needed too much memory";

bool is_readable_format(const std::string &ext)
{
   return ext == "bmp" || ext == "lbm" || ext == "pcx" || ext == "tga" || ext == "png";
}

namespace {

// Writes `bytes` to a new memory file; -1 when that cannot be done.
int memory_file_of(const std::vector<uint8_t> &bytes)
{
   const int fd = memfd_create("picture.lbm", MFD_CLOEXEC);
   if (fd < 0)
      return -1;
   for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         close(fd);
         return -1;
      }
      done += static_cast<size_t>(n);
   }
   return fd;
}

// The library's LBM reader, which reads only from a file name, on the
// file's bytes once rewrite_lbm has checked them.
BITMAP *read_lbm(const std::vector<uint8_t> &original, RGB *palette, std::string *reason)
{
   std::vector<uint8_t> bytes = original;
   if (!rewrite_lbm(bytes, reason))
      return nullptr;
   const int fd = memory_file_of(bytes);
   if (fd < 0) {
      *reason = errno == ENOMEM ? kReasonMemory : kReasonDamaged;
      return nullptr;
   }
   errno = 0;
   BITMAP *picture = load_lbm(("/proc/self/fd/" + std::to_string(fd)).c_str(), palette);
   const int err = errno;
   close(fd);
   errno = err;
   return picture;
}

// The library's reader for the file's format, under the colour conversion
// in force, reading from memory. BMP files first go through
// rewrite_modern_bmp, which brings newer header layouts, top-down rows and
// run-length data into a form the library's reader handles correctly; LBM
// files through rewrite_lbm. `stored`, when given, receives the palette the
// file itself stores.
BITMAP *read_with_library(const PictureFile &file, RGB *palette, std::string *reason,
                          FilePalette *stored = nullptr)
{
   BITMAP *picture = nullptr;
   bool endedEarly = false;
   reason->clear();
   errno = 0;
   try {
      if (stored && file.ext != "bmp")
         read_file_palette(file.bytes, file.ext, stored);
      if (file.ext == "bmp") {
         const bool asIs = bmp_kept_as_is(file.bytes);
         std::vector<uint8_t> rewritten = asIs ? std::vector<uint8_t>() : file.bytes;
         if (!asIs && !rewrite_modern_bmp(rewritten, reason))
            return nullptr;
         const std::vector<uint8_t> &bytes = asIs ? file.bytes : rewritten;
         if (stored)
            read_file_palette(bytes, file.ext, stored);
         picture = load_from_memory(bytes, load_bmp_pf, palette, 0, &endedEarly);
      } else if (file.ext == "pcx") {
         picture = load_from_memory(file.bytes, load_pcx_pf, palette, pcx_reads_at_end(file.bytes),
                                    &endedEarly);
      } else if (file.ext == "tga") {
         // The reader keeps a colour map in a 256-entry array on its stack;
         // a longer one overruns it, and the reader then runs wild.
         const std::vector<uint8_t> &b = file.bytes;
         if (b.size() >= 18 && b[1] == 1 && (b[5] | b[6] << 8) > 256) {
            *reason = kReasonDamaged;
            return nullptr;
         }
         picture = load_from_memory(b, load_tga_pf, palette, 0, &endedEarly);
      } else if (file.ext == "png") {
         picture = load_from_memory(file.bytes, load_png_pf, palette, 0, &endedEarly);
      } else if (file.ext == "lbm") {
         picture = read_lbm(file.bytes, palette, reason);
         if (!picture && !reason->empty())
            return nullptr;
      }
   } catch (const std::bad_alloc &) {
      *reason = kReasonMemory;
      return nullptr;
   }
   if (endedEarly) {
      if (picture)
         destroy_bitmap(picture);
      *reason = kReasonTruncated;
      return nullptr;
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
BITMAP *read_8bit(const PictureFile &file, RGB *palette, std::string *reason)
{
   BITMAP *picture = read_with_library(file, palette, reason);
   if (picture && bitmap_color_depth(picture) != 8) {
      destroy_bitmap(picture);
      *reason = kReasonDamaged;
      return nullptr;
   }
   return picture;
}

// The library's reader with no colour conversion and no PNG gamma
// correction, so a picture comes back at its own colour depth with the
// levels it stores.
BITMAP *read_unconverted(const PictureFile &file, RGB *palette, std::string *reason,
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
BITMAP *bitmap_of(const std::vector<uint8_t> &levels, int w, int h, std::string *reason)
{
   BITMAP *picture = create_bitmap_ex(8, w, h);
   if (!picture) {
      *reason = kReasonMemory;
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
                   std::string *reason)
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
            // Transparency means nothing in a depth map; without it an
            // indexed PNG keeps its indices.
            PictureFile opaque = file;
            drop_png_transparency(opaque.bytes);
            picture = read_unconverted(opaque, palette, reason, stored);
         }
      } catch (const std::bad_alloc &) {
         *reason = kReasonMemory;
         return nullptr;
      }
   } else {
      picture = read_unconverted(file, palette, reason, stored);
   }
   if (picture)
      *greyLevels = bitmap_color_depth(picture) != 8 ||
                    holds_grey_levels(file.bytes.data(), file.bytes.size(), file.ext);
   return picture;
}

}  // namespace

bool read_picture_file(int fd, const std::string &ext, PictureFile *file)
{
   file->ext = ext;
   file->bytes.clear();
   struct stat st;
   if (fstat(fd, &st) == 0 && st.st_size > 0)
      file->bytes.reserve(static_cast<size_t>(st.st_size));
   uint8_t chunk[65536];
   for (off_t at = 0;;) {
      const ssize_t n = pread(fd, chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return false;
      if (n == 0)
         return true;
      file->bytes.insert(file->bytes.end(), chunk, chunk + n);
      at += n;
   }
}

bool decode_picture_from(const PictureFile &file, PictureRole role, const RGB *start,
                         DecodedPicture *out, std::string *reason)
{
   if (!is_readable_format(file.ext)) {
      *reason = kReasonUnsupported;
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
      out->pixels = grey_levels(picture);
   } catch (const std::bad_alloc &) {
      destroy_bitmap(picture);
      *reason = kReasonMemory;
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
                    std::string *reason)
{
   PictureFile file;
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      *reason = kReasonDamaged;
      return false;
   }
   bool read = false;
   try {
      read = read_picture_file(fd, file_extension(path), &file);
   } catch (const std::bad_alloc &) {
      close(fd);
      *reason = kReasonMemory;
      return false;
   }
   close(fd);
   if (!read) {
      *reason = kReasonDamaged;
      return false;
   }
   PALETTE unwritten;
   for (RGB &entry : unwritten) {
      entry.r = entry.g = entry.b = 0xFF;
      entry.filler = 0;
   }
   return decode_picture_from(file, role, unwritten, out, reason);
}
