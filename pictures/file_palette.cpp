#include "pictures/file_palette.h"

#include <algorithm>
#include <cstring>

#include "pictures/byte_order.h"
#include "pictures/reader_walk.h"

namespace {

void define(FilePalette *out, size_t i, unsigned r, unsigned g, unsigned b)
{
   out->defined[i] = true;
   out->rgb[i][0] = static_cast<uint8_t>(r);
   out->rgb[i][1] = static_cast<uint8_t>(g);
   out->rgb[i][2] = static_cast<uint8_t>(b);
}

}  // namespace

// The reader takes every entry that fits between the header and the pixel
// data, whatever the header says it uses; an entry cut short keeps its
// first three bytes.
void read_bmp_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 18 || f[0] != 'B' || f[1] != 'M')
      return;
   const uint32_t headerSize = get_le32(&f[14]);
   const bool windows = headerSize == 40;
   if (!windows && headerSize != 12)
      return;
   if (windows && (f.size() < 54 || get_le32(&f[30]) == 3 /* BI_BITFIELDS */))
      return;
   const size_t start = 14 + headerSize;
   const uint64_t end = std::min<uint64_t>(get_le32(&f[10]), f.size());
   const size_t step = windows ? 4 : 3;
   for (size_t i = 0, at = start; i < 256 && at + 3 <= end; i++, at += step)
      define(out, i, f[at + 2], f[at + 1], f[at]);
}

// The header's 16 entries, then, for 8-bit pictures, the 256 entries
// behind the byte 12 that follows the run-length data.
void read_pcx_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 128 || f[3] != 8)
      return;
   for (size_t i = 0; i < 16; i++)
      define(out, i, f[16 + 3 * i], f[17 + 3 * i], f[18 + 3 * i]);
   if (f[65] != 1)
      return;
   const uint64_t at = pcx_pixels_end(f);
   if (at == 0 || f.size() - at < 769 || f[at] != 12)
      return;
   for (size_t i = 0; i < 256; i++)
      define(out, i, f[at + 1 + 3 * i], f[at + 2 + 3 * i], f[at + 3 + 3 * i]);
}

// Colour-mapped pictures only; entries are stored blue first.
void read_tga_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 18 || f[1] != 1 || (f[2] & 7) != 1 || (f[7] != 24 && f[7] != 32))
      return;
   const unsigned colours = get_le16(&f[5]);
   const size_t entryBytes = f[7] / 8;
   size_t at = 18 + f[0];
   for (unsigned i = 0; i < colours && i < 256 && at + entryBytes <= f.size(); i++, at += entryBytes)
      define(out, i, f[at + 2], f[at + 1], f[at]);
}

// The CMAP chunks before the picture's body. The reader clears the palette
// before it takes a chunk's entries.
void read_lbm_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 12 || memcmp(f.data(), "FORM", 4) != 0)
      return;
   for (size_t at = 12; at + 8 <= f.size();) {
      const uint32_t length = get_be32(&f[at + 4]);
      if (memcmp(&f[at], "BODY", 4) == 0)
         return;
      if (memcmp(&f[at], "CMAP", 4) == 0) {
         for (size_t i = 0; i < 192; i++)
            define(out, i, 0, 0, 0);
         const size_t count = std::min<size_t>(length / 3, (f.size() - at - 8) / 3);
         for (size_t i = 0; i < count && i < 256; i++)
            define(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
      }
      at += 8 + static_cast<size_t>(length) + (length & 1);
   }
}

// An indexed PNG's PLTE chunk; the reader clears the entries it does not
// hold.
void read_png_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 33 || memcmp(f.data(), kPngSignature, 8) != 0 || f[25] != 3)
      return;
   for (size_t at = 8; at + 12 <= f.size();) {
      const uint32_t length = get_be32(&f[at]);
      if (length > f.size() - at - 12)
         return;
      if (memcmp(&f[at + 4], "PLTE", 4) == 0) {
         const size_t count = std::min<size_t>(length / 3, 256);
         for (size_t i = 0; i < 256; i++)
            if (i < count)
               define(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
            else
               define(out, i, 0, 0, 0);
         return;
      }
      at += 12 + static_cast<size_t>(length);
   }
}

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
