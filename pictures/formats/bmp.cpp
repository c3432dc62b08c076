// BMP: Windows and OS/2 files of 1, 4, 8, 16, 24 and 32 bits a pixel, read
// here where they are plain, otherwise by the library once their layout is
// one it reads correctly; written by the library's writer, or by whole rows
// where that gives its bytes.
#include "pictures/formats/bmp.h"

#include <allegro/internal/aintern.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "pictures/descriptor_sink.h"
#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"
#include "pictures/write_all.h"

/* ---- layouts the library's reader gets wrong, rewritten ---- */

namespace {

enum : uint32_t { BI_RGB_ = 0, BI_RLE8_ = 1, BI_RLE4_ = 2, BI_BITFIELDS_ = 3, BI_JPEG_ = 4, BI_PNG_ = 5 };

bool fail(Reason *reason, Reason why)
{
   *reason = why;
   return false;
}

bool usual_masks(uint16_t bits, uint32_t red, uint32_t green, uint32_t blue)
{
   if (bits == 16)
      return blue == 0x1F && ((red == 0xF800 && green == 0x7E0) || (red == 0x7C00 && green == 0x3E0));
   return bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
}

// Largest pixel data a run-length file is expanded to.
const uint64_t kMaxExpandedBytes = uint64_t{1} << 28;

// Expands BI_RLE8 or BI_RLE4 data into bottom-up 8-bit rows of `rowBytes`
// bytes (which `out` already holds, zeroed). Pixels placed outside the
// picture are dropped. Returns false when the data stops, with no end mark,
// before it has reached the picture's last pixel.
bool expand_run_lengths(const uint8_t *in, size_t size, bool four, uint64_t width, uint64_t height,
                        uint8_t *out, size_t rowBytes)
{
   uint64_t x = 0;
   uint64_t y = 0;
   auto put = [&](unsigned v) {
      if (x < width && y < height)
         out[y * rowBytes + x] = static_cast<uint8_t>(v);
      x++;
   };
   auto reached_the_end = [&]() { return y >= height || (y == height - 1 && x >= width); };
   size_t i = 0;
   while (y < height) {
      if (i + 1 >= size)
         return reached_the_end();
      const unsigned count = in[i];
      const unsigned code = in[i + 1];
      i += 2;
      if (count) {
         for (unsigned k = 0; k < count; k++)
            put(four ? (k % 2 ? code & 15 : code >> 4) : code);
      } else if (code == 0) {
         x = 0;
         y++;
      } else if (code == 1) {
         return true;
      } else if (code == 2) {
         if (i + 1 >= size)
            return reached_the_end();
         x += in[i];
         y += in[i + 1];
         i += 2;
      } else {
         const size_t bytes = four ? (code + 1) / 2 : code;
         for (unsigned k = 0; k < code; k++) {
            const size_t at = i + (four ? k / 2 : k);
            if (at >= size)
               return reached_the_end();
            put(four ? (k % 2 ? in[at] & 15 : in[at] >> 4) : in[at]);
         }
         i += (bytes + 1) / 2 * 2;
      }
   }
   return true;
}

// The fields every BMP header holds, checked: kinds not read named, and
// values no BMP holds refused as damage, which the library's reader would
// otherwise make a picture of (an unknown bit depth gives a blank one of
// the claimed size). `file` holds the whole info header.
bool check_bmp_fields(const std::vector<uint8_t> &file, uint32_t headerSize, Reason *reason)
{
   const bool os2 = headerSize == 12;
   const uint16_t planes = get_le16(&file[os2 ? 22 : 26]);
   const uint16_t bits = get_le16(&file[os2 ? 24 : 28]);
   if (!os2) {
      // Their bit depth may be 0: the embedded picture holds it.
      const uint32_t compression = get_le32(&file[30]);
      if (compression == BI_JPEG_)
         return fail(reason, Reason::BmpJpeg);
      if (compression == BI_PNG_)
         return fail(reason, Reason::BmpPng);
   }
   if (planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
      return fail(reason, Reason::Damaged);
   if (get_le32(&file[10]) < 14 + headerSize)
      return fail(reason, Reason::Damaged);
   return true;
}

// What a BMP file's headers say, as far as the rewriting needs it.
struct BmpLayout {
   uint32_t headerSize = 0;
   int32_t width = 0;
   int32_t height = 0;
   uint16_t bits = 0;
   uint32_t compression = 0;
   uint32_t newCompression = 0;  // of the rewritten file
   uint32_t dataOffset = 0;
   bool runLengths = false;
   bool fiveFiveFive = false;  // 16-bit BI_RGB, rewritten as 5-5-5 bitfields
   bool widened = false;       // 16-bit, rewritten as 24-bit
   bool topDown = false;
   uint64_t rows = 0;
   uint32_t masks[3] = {};
   size_t tableStart = 0;  // the colour table, behind the header (and masks)
   size_t colours = 0;     // colour-table entries taken
   uint64_t storedRowBytes = 0;  // a row of the file's data
   uint64_t rowBytes = 0;        // a row of the rewritten data
   size_t dataSize = 0;    // the rewritten pixel data
};

// The layout of a BMP file with one of the known info headers, checked as
// far as it must be before its pixel data is touched. Steps that find the
// file already readable as it is set `*asItIs`.
bool parse_bmp_layout(const std::vector<uint8_t> &file, bool ownDepth, BmpLayout *l, bool *asItIs,
                      Reason *reason)
{
   *asItIs = false;
   const size_t size = file.size();
   if (size < 2 || file[0] != 'B' || file[1] != 'M')
      return fail(reason, Reason::NotBmp);
   if (size < 18)
      return fail(reason, Reason::EndsEarly);
   l->headerSize = get_le32(&file[14]);
   if (l->headerSize == 16 || l->headerSize == 64)
      return fail(reason, Reason::BmpOs2v2);
   if (l->headerSize != 12 && l->headerSize != 40 && l->headerSize != 52 && l->headerSize != 56 &&
       l->headerSize != 108 && l->headerSize != 124)
      return fail(reason, Reason::BmpUnsupported);
   if (size < 14 + static_cast<size_t>(l->headerSize))
      return fail(reason, Reason::EndsEarly);
   if (!check_bmp_fields(file, l->headerSize, reason))
      return false;
   if (l->headerSize == 12) {
      *asItIs = true;  // OS/2 layout: the reader takes it as it is
      return true;
   }

   l->width = static_cast<int32_t>(get_le32(&file[18]));
   l->height = static_cast<int32_t>(get_le32(&file[22]));
   l->bits = get_le16(&file[28]);
   l->compression = get_le32(&file[30]);
   l->runLengths = l->compression == BI_RLE8_ || l->compression == BI_RLE4_;
   // The reader refuses other compressions only once it has read a colour
   // table up to the pixel data, a byte at a time, however far that is.
   if (l->headerSize == 40 && l->compression > BI_BITFIELDS_)
      return fail(reason, Reason::Damaged);
   // 16 bits a pixel without bitfields are 5-5-5; the reader takes them
   // through 8-bit components into a 5-6-5 picture, whose green then comes
   // back rounded. Read at its own depth, such a file is given the bitfields
   // that say what it holds.
   l->fiveFiveFive = ownDepth && l->bits == 16 && l->compression == BI_RGB_;
   // Brought down to 8 bits, a 16-bit picture's components would be
   // widened as the library widens them, by repeating their top bits; the
   // file is given as the 24-bit one netpbm reads it as.
   l->widened = !ownDepth && l->bits == 16 && (l->compression == BI_RGB_ || l->compression == BI_BITFIELDS_);
   if (l->headerSize == 40 && l->height > 0 && !l->runLengths && !l->fiveFiveFive && !l->widened) {
      *asItIs = true;
      return true;
   }
   l->dataOffset = get_le32(&file[10]);
   if (l->width <= 0 || l->height == 0 || l->height == INT32_MIN)
      return fail(reason, Reason::Damaged);
   l->topDown = l->height < 0;
   l->rows = l->topDown ? static_cast<uint64_t>(-static_cast<int64_t>(l->height))
                        : static_cast<uint64_t>(l->height);
   return true;
}

uint16_t new_bits(const BmpLayout &l)
{
   return l.runLengths ? 8 : l.widened ? 24 : l.bits;
}

// Rows of whole 32-bit words.
uint64_t row_bytes(int32_t width, uint16_t bits)
{
   return (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
}

// A row of 16-bit pixels as 24-bit ones, as netpbm widens them.
void widen_row(const uint8_t *from, const BmpLayout &l, uint8_t *to)
{
   const bool sixBitGreen = l.masks[1] == 0x7E0;
   const int redShift = sixBitGreen ? 11 : 10;
   for (int32_t x = 0; x < l.width; x++, from += 2, to += 3) {
      const unsigned v = get_le16(from);
      to[0] = static_cast<uint8_t>(widen_as_netpbm(v & 31, 5));
      to[1] = static_cast<uint8_t>(widen_as_netpbm(v >> 5 & (sixBitGreen ? 63 : 31), sixBitGreen ? 6 : 5));
      to[2] = static_cast<uint8_t>(widen_as_netpbm(v >> redShift & 31, 5));
   }
}

// Whether the rewriting takes the layout's kind of pixel data; fills in the
// masks, the colour table and the size of the rewritten data.
bool check_bmp_layout(const std::vector<uint8_t> &file, BmpLayout *l, Reason *reason)
{
   const size_t size = file.size();
   switch (l->compression) {
   case BI_RGB_:
      break;
   case BI_RLE8_:
   case BI_RLE4_:
      if (l->bits != (l->compression == BI_RLE8_ ? 8 : 4) || l->topDown)
         return fail(reason, Reason::BmpUnsupported);
      break;
   case BI_BITFIELDS_:
      if (l->bits != 16 && l->bits != 32)
         return fail(reason, Reason::BmpUnsupported);
      break;
   default:
      return fail(reason, Reason::BmpUnsupported);
   }

   // The masks: inside the longer headers, behind the 40-byte one.
   l->tableStart = 14 + static_cast<size_t>(l->headerSize);
   if (l->compression == BI_BITFIELDS_) {
      size_t at = 14 + 40;
      if (l->headerSize == 40) {
         l->tableStart += 12;
         if (l->tableStart > size)
            return fail(reason, Reason::EndsEarly);
      }
      for (uint32_t &m : l->masks) {
         m = get_le32(&file[at]);
         at += 4;
      }
      if (!usual_masks(l->bits, l->masks[0], l->masks[1], l->masks[2]))
         return fail(reason, Reason::BmpUnsupported);
   }

   l->newCompression = l->runLengths || l->widened ? BI_RGB_ : l->compression;
   if (l->bits == 16 && l->compression == BI_RGB_) {
      l->masks[0] = 0x7C00;
      l->masks[1] = 0x3E0;
      l->masks[2] = 0x1F;
   }
   if (l->fiveFiveFive)
      l->newCompression = BI_BITFIELDS_;

   if (l->dataOffset < l->tableStart)
      return fail(reason, Reason::Damaged);
   if (l->dataOffset > size)
      return fail(reason, Reason::EndsEarly);

   // The colour table, as much of it as lies before the pixel data.
   if (l->bits <= 8) {
      const uint32_t used = get_le32(&file[46]);
      const size_t most = size_t{1} << l->bits;
      l->colours = used == 0 || used > most ? most : used;
      l->colours = std::min(l->colours, (l->dataOffset - l->tableStart) / 4);
   }

   // The pixel data; run lengths become 8-bit rows.
   l->storedRowBytes = row_bytes(l->width, l->bits);
   l->rowBytes = row_bytes(l->width, new_bits(*l));
   const size_t available = size - l->dataOffset;
   if (l->runLengths) {
      if (l->rowBytes * l->rows > kMaxExpandedBytes)
         return fail(reason, Reason::TooLarge);
   } else {
      if (l->storedRowBytes > available || l->rows > available / l->storedRowBytes)
         return fail(reason, Reason::EndsEarly);
   }
   l->dataSize = static_cast<size_t>(l->rowBytes * l->rows);
   return true;
}

// The file in the 40-byte layout, rows bottom-up, run lengths expanded.
bool write_bmp_layout(const std::vector<uint8_t> &file, const BmpLayout &l, std::vector<uint8_t> *out,
                      Reason *reason)
{
   const uint16_t newBits = new_bits(l);
   const size_t newOffset = 54 + (l.newCompression == BI_BITFIELDS_ ? 12 : 0) + 4 * l.colours;
   out->assign(newOffset + l.dataSize, 0);
   std::vector<uint8_t> &o = *out;
   o[0] = 'B';
   o[1] = 'M';
   put_le32(&o[2], static_cast<uint32_t>(o.size()));
   put_le32(&o[10], static_cast<uint32_t>(newOffset));
   put_le32(&o[14], 40);
   put_le32(&o[18], static_cast<uint32_t>(l.width));
   put_le32(&o[22], static_cast<uint32_t>(l.rows));
   put_le16(&o[26], 1);
   put_le16(&o[28], newBits);
   put_le32(&o[30], l.newCompression);
   put_le32(&o[34], static_cast<uint32_t>(l.dataSize));
   put_le32(&o[38], get_le32(&file[38]));
   put_le32(&o[42], get_le32(&file[42]));
   put_le32(&o[46], static_cast<uint32_t>(l.colours));
   size_t at = 54;
   if (l.newCompression == BI_BITFIELDS_)
      for (uint32_t m : l.masks) {
         put_le32(&o[at], m);
         at += 4;
      }
   if (l.colours)
      memcpy(o.data() + at, file.data() + l.tableStart, 4 * l.colours);
   const size_t available = file.size() - l.dataOffset;
   if (l.runLengths) {
      const uint32_t stated = get_le32(&file[34]);
      if (!expand_run_lengths(file.data() + l.dataOffset,
                              stated != 0 && stated < available ? stated : available,
                              l.compression == BI_RLE4_, static_cast<uint64_t>(l.width), l.rows,
                              o.data() + newOffset, static_cast<size_t>(l.rowBytes)))
         return fail(reason, Reason::EndsEarly);
   } else if (l.topDown || l.widened) {
      const size_t stored = static_cast<size_t>(l.storedRowBytes), row = static_cast<size_t>(l.rowBytes);
      for (size_t y = 0; y < l.rows; y++) {
         const uint8_t *from = &file[l.dataOffset + (l.topDown ? l.rows - 1 - y : y) * stored];
         if (l.widened)
            widen_row(from, l, &o[newOffset + y * row]);
         else
            memcpy(&o[newOffset + y * row], from, row);
      }
   } else if (l.dataSize) {
      memcpy(&o[newOffset], &file[l.dataOffset], l.dataSize);
   }
   return true;
}

}  // namespace

bool rewrite_modern_bmp(std::vector<uint8_t> &file, Reason *reason, bool ownDepth)
{
   BmpLayout layout;
   bool asItIs = false;
   if (!parse_bmp_layout(file, ownDepth, &layout, &asItIs, reason))
      return false;
   if (asItIs)
      return true;
   if (!check_bmp_layout(file, &layout, reason))
      return false;
   std::vector<uint8_t> out;
   if (!write_bmp_layout(file, layout, &out, reason))
      return false;
   file.swap(out);
   return true;
}

bool bmp_kept_as_is(const std::vector<uint8_t> &file, bool ownDepth)
{
   BmpLayout layout;
   bool asIs = false;
   Reason reason = Reason::None;
   return parse_bmp_layout(file, ownDepth, &layout, &asIs, &reason) && asIs;
}

/* ---- the writer of whole rows ---- */

bool bmp_rows_fit(BITMAP *picture, const RGB *palette)
{
   if (!picture || !palette || bitmap_color_depth(picture) != 8 || picture->w <= 0 ||
       picture->h <= 0)
      return false;
   for (int i = 0; i < 256; i++)
      if (palette[i].r > 63 || palette[i].g > 63 || palette[i].b > 63)
         return false;
   return true;
}

size_t bmp_rows_stride(int w)
{
   return (static_cast<size_t>(w) + 3) / 4 * 4;
}

void bmp_rows_header(int w, int h, const RGB *palette, unsigned char *b)
{
   const uint32_t stride = static_cast<uint32_t>(bmp_rows_stride(w));
   const uint32_t dataOffset = kBmpRowsStart;
   memset(b, 0, kBmpRowsStart);
   b[0] = 'B';
   b[1] = 'M';
   put_le32(b + 2, dataOffset + stride * static_cast<uint32_t>(h));
   put_le32(b + 10, dataOffset);
   put_le32(b + 14, 40);
   put_le32(b + 18, static_cast<uint32_t>(w));
   put_le32(b + 22, static_cast<uint32_t>(h));
   put_le16(b + 26, 1);
   put_le16(b + 28, 8);
   put_le32(b + 34, stride * static_cast<uint32_t>(h));
   put_le32(b + 38, 0xB12);  // 72 dots an inch, as the library states
   put_le32(b + 42, 0xB12);
   put_le32(b + 46, 256);
   put_le32(b + 50, 256);
   for (int i = 0; i < 256; i++) {
      unsigned char *entry = b + 54 + 4 * i;
      entry[0] = static_cast<unsigned char>(_rgb_scale_6[palette[i].b]);
      entry[1] = static_cast<unsigned char>(_rgb_scale_6[palette[i].g]);
      entry[2] = static_cast<unsigned char>(_rgb_scale_6[palette[i].r]);
   }
}

int write_bmp_rows(int fd, BITMAP *picture, const RGB *palette)
{
   const uint32_t w = static_cast<uint32_t>(picture->w), h = static_cast<uint32_t>(picture->h);
   const uint32_t stride = static_cast<uint32_t>(bmp_rows_stride(picture->w));

   std::vector<unsigned char> buffer(kBmpRowsStart);
   unsigned char *b = buffer.data();
   bmp_rows_header(picture->w, picture->h, palette, b);
   if (const int err = write_all(fd, b, buffer.size()))
      return err;

   // A few hundred kilobytes of rows at a time, handed to the disk every
   // few megabytes (as write_all_early does).
   const uint32_t perChunk = std::max<uint32_t>(1, (256 * 1024) / stride);
   buffer.assign(static_cast<size_t>(stride) * std::min(perChunk, h), 0);
   const bool inMemory = is_memory_bitmap(picture);
   const off_t rowsStart = lseek(fd, 0, SEEK_CUR);
   off_t handed = rowsStart;
   for (uint32_t done = 0; done < h;) {
      const uint32_t n = std::min(perChunk, h - done);
      for (uint32_t k = 0; k < n; k++) {
         const int y = static_cast<int>(h - 1 - (done + k));
         unsigned char *to = buffer.data() + static_cast<size_t>(k) * stride;
         if (inMemory)
            memcpy(to, picture->line[y], w);
         else
            for (uint32_t x = 0; x < w; x++)
               to[x] = static_cast<unsigned char>(getpixel(picture, static_cast<int>(x), y));
      }
      if (const int err = write_all(fd, buffer.data(), static_cast<size_t>(stride) * n))
         return err;
      done += n;
      const off_t written = rowsStart + static_cast<off_t>(stride) * done;
      if (rowsStart >= 0 && (written - handed >= (off_t{8} << 20) || done == h)) {
         sync_file_range(fd, handed, written - handed, SYNC_FILE_RANGE_WRITE);
         handed = written;
      }
   }
   return 0;
}


/* ---- plain files, read here ---- */

// The library's reader takes a pixel at a time through its byte source,
// which makes it the slowest part of a run on a large picture. Plain files
// are read here instead, giving what it gives of them byte for byte.

namespace {

// An open file, or a file held in memory.
struct BmpSource {
   int fd;
   const uint8_t *bytes;  // null: read from `fd`
   long long size;
};

// Reads `n` bytes at `at`: Reason::EndsEarly when fewer are there,
// Reason::Damaged when the file cannot be read.
Reason source_read(const BmpSource &s, long long at, void *to, size_t n)
{
   if (s.bytes) {
      if (at < 0 || at > s.size || n > static_cast<unsigned long long>(s.size - at))
         return Reason::EndsEarly;
      if (n)
         memcpy(to, s.bytes + at, n);
      return Reason::None;
   }
   for (size_t done = 0; done < n;) {
      const ssize_t got = pread(s.fd, static_cast<char *>(to) + done, n - done,
                                static_cast<off_t>(at + static_cast<long long>(done)));
      if (got < 0 && errno == EINTR)
         continue;
      if (got < 0)
         return Reason::Damaged;
      if (got == 0)
         return Reason::EndsEarly;
      done += static_cast<size_t>(got);
   }
   return Reason::None;
}

// Where a plain file's parts lie, as the library's reader meets them in the
// file itself or in its rewriting.
struct PlainBmp {
   int w = 0;
   int h = 0;
   int bits = 0;  // 8 or 24
   bool topDown = false;
   long long dataAt = 0;
   size_t rowBytes = 0;
   long long tableAt = 0;
   size_t tableBytes = 0;
   int entries = 0;  // palette entries taken from the table
};

// Whether the file is plain: the 40-byte, V4 or V5 header, one plane,
// uncompressed 8 or 24-bit pixels, a size the program reads, the pixel data
// where no header or table lies and all in the file. Anything else, short or
// odd tables and a table or data that run past the file's end included, is
// left to the library's reader, which decides as it always has.
bool plain_layout(const BmpSource &src, PlainBmp *p)
{
   uint8_t b[54];
   if (src.size < static_cast<long long>(sizeof b) || source_read(src, 0, b, sizeof b) != Reason::None ||
       b[0] != 'B' || b[1] != 'M')
      return false;
   const uint32_t header = get_le32(b + 14);
   if ((header != 40 && header != 108 && header != 124) || src.size < 14 + static_cast<long long>(header))
      return false;
   const int32_t w = static_cast<int32_t>(get_le32(b + 18)), h = static_cast<int32_t>(get_le32(b + 22));
   const uint16_t bits = get_le16(b + 28);
   const long long offset = get_le32(b + 10);
   if (get_le16(b + 26) != 1 || (bits != 8 && bits != 24) || get_le32(b + 30) != BI_RGB_ || w < 1 ||
       w > kMaxPictureSide || h == 0 || h < -kMaxPictureSide || h > kMaxPictureSide ||
       offset < 14 + static_cast<long long>(header) || offset > INT32_MAX)
      return false;
   p->w = w;
   p->h = h < 0 ? -h : h;
   p->bits = bits;
   p->topDown = h < 0;
   p->dataAt = offset;
   p->rowBytes = static_cast<size_t>(row_bytes(w, bits));
   if (static_cast<long long>(p->rowBytes) * p->h > src.size - offset)
      return false;
   if (header == 40 && !p->topDown) {
      // Read as it is: every entry whose three colour bytes come before the
      // pixel data, whatever biClrUsed says, the fourth byte not needed.
      p->tableAt = 54;
      p->tableBytes = static_cast<size_t>(std::min(offset - 54, 4LL * 256));
      p->entries = static_cast<int>(std::min<long long>(256, (offset - 54 + 1) / 4));
   } else if (bits == 8) {
      // Rewritten first: the entries biClrUsed says, or all, as far as
      // whole ones fit before the pixel data.
      const uint32_t used = get_le32(b + 46);
      p->tableAt = 14 + header;
      p->entries = static_cast<int>(std::min<long long>(used == 0 || used > 256 ? 256 : used,
                                                        (offset - p->tableAt) / 4));
      p->tableBytes = 4 * static_cast<size_t>(p->entries);
   }
   return true;
}

// Writes the table's entries into the palette as the library does (its
// components divided by 4) and, when asked, into `stored` as they are.
void take_table(const PlainBmp &p, const uint8_t *table, RGB *palette, FilePalette *stored)
{
   for (int j = 0; j < p.entries; j++) {
      const uint8_t *e = table + 4 * j;
      palette[j].b = static_cast<unsigned char>(e[0] / 4);
      palette[j].g = static_cast<unsigned char>(e[1] / 4);
      palette[j].r = static_cast<unsigned char>(e[2] / 4);
      if (stored)
         define_entry(stored, static_cast<size_t>(j), e[2], e[1], e[0]);
   }
}

// 24-bit rows hold each pixel as makecol24 makes it; under the usual
// component shifts that is the file's own byte order.
bool rows_as_stored(int bits)
{
   return bits == 8 || (_rgb_r_shift_24 == 16 && _rgb_g_shift_24 == 8 && _rgb_b_shift_24 == 0);
}

const size_t kChunkBytes = 256 * 1024;

// Hands `take` (first row, stride, the top row's number, count) the
// picture's rows from the top, a few hundred kilobytes at a time, each as
// the library's bitmap of it holds it.
template <typename Take>
Reason each_rows(const BmpSource &src, const PlainBmp &p, Take take)
{
   const bool asStored = rows_as_stored(p.bits);
   const int perChunk = static_cast<int>(std::min<size_t>(static_cast<size_t>(p.h),
                                                          std::max<size_t>(1, kChunkBytes / p.rowBytes)));
   std::vector<uint8_t> buffer;
   if (!src.bytes || !asStored)
      buffer.resize(static_cast<size_t>(perChunk) * p.rowBytes);
   for (int top = 0; top < p.h;) {
      const int n = std::min(perChunk, p.h - top);
      const long long stored = p.topDown ? top : p.h - top - n;
      const long long at = p.dataAt + stored * static_cast<long long>(p.rowBytes);
      const size_t bytes = static_cast<size_t>(n) * p.rowBytes;
      const uint8_t *chunk = buffer.data();
      if (buffer.empty()) {
         chunk = src.bytes + at;
      } else {
         const Reason read = source_read(src, at, buffer.data(), bytes);
         if (read != Reason::None)
            return read;
      }
      if (!asStored)
         for (size_t row = 0; row < bytes; row += p.rowBytes)
            for (int x = 0; x < p.w; x++) {
               uint8_t *px = &buffer[row + 3 * static_cast<size_t>(x)];
               const int c = makecol24(px[2], px[1], px[0]);
               px[0] = static_cast<uint8_t>(c);
               px[1] = static_cast<uint8_t>(c >> 8);
               px[2] = static_cast<uint8_t>(c >> 16);
            }
      const ptrdiff_t stride = static_cast<ptrdiff_t>(p.rowBytes);
      const Reason taken = p.topDown ? take(chunk, stride, top, n)
                                     : take(chunk + (n - 1) * stride, -stride, top, n);
      if (taken != Reason::None)
         return taken;
      top += n;
   }
   return Reason::None;
}

// What load_bmp_pf makes of a plain file: the picture at the depth the
// colour conversion in force loads it at, the library bringing it there
// (a 24-bit picture brought down to 8 bits gets the palette the library
// generates for it), and a 24-bit one left at 24 bits the 3-3-2 palette.
BITMAP *load_plain(const BmpSource &src, const PlainBmp &p, const uint8_t *table, RGB *palette,
                   FilePalette *stored, Reason *reason)
{
   errno = 0;
   take_table(p, table, palette, stored);
   const int depth = _color_load_depth(p.bits, FALSE);
   BITMAP *picture = create_bitmap_ex(p.bits, p.w, p.h);
   if (!picture)
      return reader_outcome(nullptr, false, reason);
   const size_t pixelBytes = static_cast<size_t>(p.w) * static_cast<size_t>(p.bits / 8);
   const Reason read = each_rows(src, p, [&](const uint8_t *first, ptrdiff_t stride, int top, int n) {
      for (int k = 0; k < n; k++)
         memcpy(picture->line[top + k], first + k * stride, pixelBytes);
      return Reason::None;
   });
   if (read != Reason::None) {
      destroy_bitmap(picture);
      *reason = read;
      return nullptr;
   }
   if (depth != p.bits)
      picture = _fixup_loaded_bitmap(picture, palette, depth);
   if (p.bits != 8 && depth != 8)
      generate_332_palette(palette);
   return reader_outcome(picture, false, reason);
}

bool read_table(const BmpSource &src, const PlainBmp &p, std::vector<uint8_t> *table)
{
   table->assign(4 * 256, 0);
   return source_read(src, p.tableAt, table->data(), p.tableBytes) == Reason::None;
}

}  // namespace

bool read_plain_bmp(const std::vector<uint8_t> &file, RGB *palette, FilePalette *stored, BITMAP **picture,
                    Reason *reason)
{
   const BmpSource src = {-1, file.data(), static_cast<long long>(file.size())};
   PlainBmp p;
   std::vector<uint8_t> table;
   if (!plain_layout(src, &p) || !read_table(src, p, &table))
      return false;
   *picture = load_plain(src, p, table.data(), palette, stored, reason);
   return true;
}

namespace {

/* ---- the header's claim, the extent, the palette ---- */

int32_t get_le32s(const unsigned char *p)
{
   return static_cast<int32_t>(get_le32(p));
}

// Windows and OS/2 headers: the OS/2 one holds 16-bit sizes.
HeaderClaim bmp_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, "BM", 2))
      return c;
   c.leastBytes = 26;
   unsigned char b[34];
   if (!read_at(fd, 0, b, 26))
      return c;
   const int32_t infoSize = get_le32s(b + 14);
   const long long offset = static_cast<uint32_t>(get_le32s(b + 10));
   unsigned bits = 0;
   int32_t compression = -1;
   if (infoSize == 12) {
      c = claim_of(get_le16(b + 18), get_le16(b + 20));
      bits = get_le16(b + 24);
      compression = 0;
   } else {
      // A negative height is a picture stored top-down.
      const long long h = get_le32s(b + 22);
      c = claim_of(get_le32s(b + 18), h < 0 ? -h : h);
      if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
         needs(c, 14 + infoSize);
         if (read_at(fd, 0, b, 34)) {
            bits = get_le16(b + 28);
            compression = get_le32s(b + 30);
         }
      }
   }
   needs(c, 26);
   // Uncompressed and bitfields data: whole rows of 32-bit words.
   if ((compression == 0 || compression == 3) && plausible(c.w, c.h) &&
       (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
      needs(c, offset + (c.w * bits + 31) / 32 * 4 * c.h);
   // Run-length data codes each row on its own, two bytes making up to 255
   // pixels. Its escapes that leave pixels out (ends of rows and of the
   // picture, moves; netpbm takes none of them) would let a few bytes make
   // a picture of any size, so the file must hold runs enough for every pixel.
   if (((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) && plausible(c.w, c.h))
      needs(c, offset + c.h * ((c.w + 254) / 255 * 2));
   return c;
}

// The reader takes the colour table up to the pixel data's offset, or the
// three masks of a bitfields file behind the header, then the rows.
long long bmp_extent(int fd, long long size)
{
   uint8_t b[34];
   if (size < static_cast<long long>(sizeof b) || !read_at(fd, 0, b, sizeof b) || b[0] != 'B' || b[1] != 'M')
      return size;
   const long long offset = get_le32(b + 10);
   const uint32_t infoSize = get_le32(b + 14);
   long long w, h;
   unsigned bits;
   uint32_t compression = 0;
   if (infoSize == 12) {
      w = get_le16(b + 18);
      h = get_le16(b + 20);
      bits = get_le16(b + 24);
   } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124) {
      w = static_cast<int32_t>(get_le32(b + 18));
      h = static_cast<int32_t>(get_le32(b + 22));
      h = h < 0 ? -h : h;
      bits = get_le16(b + 28);
      compression = get_le32(b + 30);
   } else {
      return size;
   }
   if ((compression != 0 && compression != 3) || !plausible(w, h) ||
       (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
      return size;
   const long long start = std::max(offset, 14LL + infoSize + 12);
   return std::min(size, start + (w * bits + 31) / 32 * 4 * h);
}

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
      define_entry(out, i, f[at + 2], f[at + 1], f[at]);
}

}  // namespace

BITMAP *read_bmp_with_library(const std::vector<uint8_t> &file, bool ownDepth, RGB *palette, Reason *reason,
                              FilePalette *stored)
{
   // A file the rewriting would leave as it is is read without a copy.
   const bool asIs = bmp_kept_as_is(file, ownDepth);
   std::vector<uint8_t> rewritten = asIs ? std::vector<uint8_t>() : file;
   if (!asIs && !rewrite_modern_bmp(rewritten, reason, ownDepth))
      return nullptr;
   const std::vector<uint8_t> &bytes = asIs ? file : rewritten;
   if (stored)
      read_bmp_palette(bytes, stored);
   return read_from_memory(bytes, load_bmp_pf, palette, reason);
}

namespace {

/* ---- the reader and the writer ---- */

BITMAP *read_bmp(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                 FilePalette *stored)
{
   BITMAP *picture = nullptr;
   if (read_plain_bmp(file, palette, stored, &picture, reason))
      return picture;
   return read_bmp_with_library(file, role == PictureRole::Depth, palette, reason, stored);
}

// A plain file straight from the descriptor, rows passed on as they are
// read; one the library brings to another colour depth is made whole first.
StreamOutcome stream_bmp(int fd, long long size, PictureRole, RGB *palette, FilePalette *stored,
                         const RowSink &sink, Reason *reason)
{
   const BmpSource src = {fd, nullptr, size};
   PlainBmp p;
   std::vector<uint8_t> table;
   if (!plain_layout(src, &p) || !read_table(src, p, &table))
      return StreamOutcome::NotTaken;
   Reason why = Reason::None;
   if (_color_load_depth(p.bits, FALSE) != p.bits) {
      BITMAP *picture = load_plain(src, p, table.data(), palette, stored, reason);
      if (!picture)
         return StreamOutcome::Failed;
      why = sink.begin(sink.context, picture->w, picture->h, bitmap_color_depth(picture));
      for (int y = 0; y < picture->h && why == Reason::None; y++)
         why = sink.rows(sink.context, picture->line[y], 0, 1);
      destroy_bitmap(picture);
   } else {
      take_table(p, table.data(), palette, stored);
      if (p.bits != 8)
         generate_332_palette(palette);
      why = sink.begin(sink.context, p.w, p.h, p.bits);
      if (why == Reason::None)
         why = each_rows(src, p, [&sink](const uint8_t *first, ptrdiff_t stride, int, int n) {
            return sink.rows(sink.context, first, stride, n);
         });
   }
   if (why == Reason::None)
      return StreamOutcome::Done;
   *reason = why;
   return StreamOutcome::Failed;
}

std::string write_bmp(int fd, BITMAP *picture, const RGB *palette)
{
   if (bmp_rows_fit(picture, palette)) {
      const int err = write_bmp_rows(fd, picture, palette);
      return err ? write_failure(err) : "";
   }
   return write_with_library(fd, save_bmp_pf, picture, palette);
}

}  // namespace

bool is_bmp(const uint8_t *head, size_t size)
{
   return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

extern const PictureFormat bmp_format = {
   "bmp", bmp_claim, bmp_extent, read_bmp, nullptr, write_bmp, false, 0, is_bmp, nullptr, stream_bmp,
};
