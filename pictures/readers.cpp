#include "pictures/readers.h"

#include <loadpng.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "pictures/bmp_layout.h"
#include "pictures/byte_order.h"
#include "pictures/memory_source.h"
#include "pictures/png_fixes.h"
#include "pictures/reader_walk.h"
#include "pictures/tga_layout.h"
#include "pictures/write_all.h"

namespace {

// What a reader's result comes to: a picture, or the reason there is none.
BITMAP *outcome(BITMAP *picture, bool endedEarly, Reason *reason)
{
   if (endedEarly) {
      if (picture)
         destroy_bitmap(picture);
      *reason = Reason::EndsEarly;
      return nullptr;
   }
   if (!picture) {
      *reason = errno == ENOMEM ? Reason::Memory : Reason::Damaged;
      return nullptr;
   }
   if (picture->w <= 0 || picture->h <= 0) {
      destroy_bitmap(picture);
      *reason = Reason::Damaged;
      return nullptr;
   }
   return picture;
}

BITMAP *read_packfile(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *),
                      RGB *palette, int readsAtEnd, Reason *reason)
{
   bool endedEarly = false;
   errno = 0;
   BITMAP *picture = load_from_memory(file, reader, palette, readsAtEnd, &endedEarly);
   return outcome(picture, endedEarly, reason);
}

// Writes `bytes` to a new memory file; -1 when that cannot be done.
int memory_file_of(const std::vector<uint8_t> &bytes)
{
   const int fd = memfd_create("picture.lbm", MFD_CLOEXEC);
   if (fd < 0)
      return -1;
   if (write_all(fd, bytes.data(), bytes.size()) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
   }
   return fd;
}

}  // namespace

BITMAP *read_bmp(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored)
{
   // A file the rewriting would leave as it is is read without a copy.
   const bool ownDepth = get_color_conversion() == COLORCONV_NONE;
   const bool asIs = bmp_kept_as_is(file, ownDepth);
   std::vector<uint8_t> rewritten = asIs ? std::vector<uint8_t>() : file;
   if (!asIs && !rewrite_modern_bmp(rewritten, reason, ownDepth))
      return nullptr;
   const std::vector<uint8_t> &bytes = asIs ? file : rewritten;
   if (stored)
      read_bmp_palette(bytes, stored);
   return read_packfile(bytes, load_bmp_pf, palette, 0, reason);
}

BITMAP *read_pcx(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored)
{
   // The library's reader takes 8 bits a pixel in one plane (paletted) or
   // three (true colour), and fails on any other kind.
   if (file.size() >= 128 && (file[3] != 8 || (file[65] != 1 && file[65] != 3))) {
      *reason = Reason::PcxUnsupported;
      return nullptr;
   }
   std::vector<uint8_t> rewritten;
   if (!rewrite_pcx(file, &rewritten, reason))
      return nullptr;
   if (stored)
      read_pcx_palette(file, stored);
   return read_packfile(rewritten.empty() ? file : rewritten, load_pcx_pf, palette, 0, reason);
}

BITMAP *read_tga(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored)
{
   // The reader keeps a colour map in a 256-entry array on its stack; a
   // longer one overruns it, and the reader then runs wild.
   if (file.size() >= 18 && file[1] == 1 && get_le16(&file[5]) > 256) {
      *reason = Reason::Damaged;
      return nullptr;
   }
   std::vector<uint8_t> repaired;
   bool rewritten = false;
   if (!repair_tga(file, get_color_conversion() == COLORCONV_NONE, &repaired, &rewritten, reason))
      return nullptr;
   const std::vector<uint8_t> &bytes = rewritten ? repaired : file;
   if (stored)
      read_tga_palette(bytes, stored);
   return read_packfile(bytes, load_tga_pf, palette, 0, reason);
}

// Transparency means nothing in a depth map or a pattern; without it an
// indexed PNG keeps its indices and its palette.
BITMAP *read_png(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored)
{
   if (stored)
      read_png_palette(file, stored);
   std::vector<uint8_t> opaque;
   const bool dropped = without_png_transparency(file, &opaque);
   return read_packfile(dropped ? opaque : file, load_png_pf, palette, 0, reason);
}

// The library's LBM reader reads only from a file name: it gets a memory
// file holding the bytes once rewrite_lbm has checked them.
BITMAP *read_lbm(const std::vector<uint8_t> &file, RGB *palette, Reason *reason, FilePalette *stored)
{
   std::vector<uint8_t> bytes = file;
   if (!rewrite_lbm(bytes, reason))
      return nullptr;
   if (stored)
      read_lbm_palette(bytes, stored);
   const int fd = memory_file_of(bytes);
   if (fd < 0) {
      *reason = errno == ENOMEM ? Reason::Memory : Reason::Damaged;
      return nullptr;
   }
   errno = 0;
   BITMAP *picture = load_lbm(("/proc/self/fd/" + std::to_string(fd)).c_str(), palette);
   const int err = errno;
   close(fd);
   errno = err;
   return outcome(picture, false, reason);
}
