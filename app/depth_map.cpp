/*
 * Works on the bytes of picture files and on loaded bitmaps to get grey levels and stored palettes
 * for depth maps. BMP and indexed PNG bytes are first rewritten into simpler forms, while 16-bit
 * grey PNGs are read through libpng directly. load_from_memory then runs an Allegro reader over a
 * byte vector and counts its attempts to read past the end, and grey_levels turns the bitmap into
 * one byte per pixel. The palette functions parse the same bytes separately, to tell entries a
 * file stores from entries it leaves out. The byte helpers check no bounds, so each parser tests
 * sizes before it reads.
 */
#include "app/depth_map.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>

#include "app/decoder.h"
#include "app/grey_rows.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

// The weights add up to 1000, and adding 500 rounds to the nearest level. Pure green 255 gives
// (149685 + 500) / 1000 = 150, where plain division would give 149. Clamping first keeps the
// result within 0 to 255.
uint8_t luma_601(int r, int g, int b)
{
   r = std::clamp(r, 0, 255);
   g = std::clamp(g, 0, 255);
   b = std::clamp(b, 0, 255);
   return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Gives w * h values, row by row from the top. For an 8-bit picture they are palette indices, not
// brightness; decode_picture_from maps them where the stored palette is grey.
std::vector<uint8_t> grey_levels(BITMAP *picture)
{
   std::vector<uint8_t> fromRows;
   // The row reader is tried first; a picture it declines is read pixel by pixel below.
   if (grey_levels_from_rows(picture, &fromRows))
      return fromRows;
   const int depth = bitmap_color_depth(picture);
   std::vector<uint8_t> values(static_cast<size_t>(picture->w) * static_cast<size_t>(picture->h));
   size_t i = 0;
   for (int y = 0; y < picture->h; y++)
      for (int x = 0; x < picture->w; x++) {
         const int c = getpixel(picture, x, y);
         values[i++] = depth == 8 ? static_cast<uint8_t>(c)
                                  : luma_601(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c));
      }
   return values;
}

// Judges by header bytes alone. For TGA, types 3 and 11 are grey, plain and run-length; for PNG,
// colour types 0 and 4 are grey, without and with alpha. Other formats give false, so their 8-bit
// pixels are treated as indices.
bool holds_grey_levels(const uint8_t *head, size_t size, const std::string &ext)
{
   if (ext == "tga")
      return size >= 18 && (head[2] == 3 || head[2] == 11);
   if (ext == "png") {
      return size >= 26 && memcmp(head, kPngSignature, 8) == 0 && memcmp(head + 12, "IHDR", 4) == 0 &&
             (head[25] == 0 || head[25] == 4);
   }
   return false;
}

// ---- BMP layouts ----

namespace {

enum : uint32_t { BI_RGB_ = 0, BI_RLE8_ = 1, BI_RLE4_ = 2, BI_BITFIELDS_ = 3 };

// Little-endian; the caller must know that at + 3 is inside the file. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t get32(const std::vector<uint8_t> &f, size_t at)
{
   return static_cast<uint32_t>(f[at]) | static_cast<uint32_t>(f[at + 1]) << 8 |
          static_cast<uint32_t>(f[at + 2]) << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

uint16_t get16(const std::vector<uint8_t> &f, size_t at)
{
   return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}

// Lowest byte first, the reverse of get32: 40 is stored as 28 00 00 00 in hexadecimal.
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
   for (int k = 0; k < 4; k++)
      f[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

void put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
{
   f[at] = static_cast<uint8_t>(v);
   f[at + 1] = static_cast<uint8_t>(v >> 8);
}

bool fail(std::string *reason, const char *text)
{
   *reason = text;
   return false;
}

const char *const unsupported = "this kind of BMP file is not supported";
const char *const damaged = kReasonDamaged;
const char *const endsEarly = kReasonTruncated;

// Accepts 5-6-5 and 5-5-5 at 16 bits, and 8-8-8 at 32. Blue has the same mask in both 16-bit
// layouts, so red and green must be matched as a pair.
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
   // Position in the picture, with y counted from the bottom row. 64 bits leave room for runs and
   // jumps that go far beyond the edges.
   uint64_t x = 0;
   uint64_t y = 0;
   auto put = [&](unsigned v) {
      if (x < width && y < height)
         out[y * rowBytes + x] = static_cast<uint8_t>(v);
      // x advances even for a dropped pixel and does not wrap: only an end-of-line code or a jump
      // changes the row.
      x++;
   };
   // Input that stops is accepted only when the top row is already full. The caller has refused a
   // height of zero, so height - 1 does not wrap.
   auto reached_the_end = [&]() { return y >= height || (y == height - 1 && x >= width); };
   size_t i = 0;
   while (y < height) {
      if (i + 1 >= size)
         return reached_the_end();
      const unsigned count = in[i];
      const unsigned code = in[i + 1];
      i += 2;
      // A run. With four bits the two halves of `code` alternate, high half first: count 5 and
      // code 0x12 give 1, 2, 1, 2, 1.
      if (count) {
         for (unsigned k = 0; k < count; k++)
            put(four ? (k % 2 ? code & 15 : code >> 4) : code);
      } else if (code == 0) {
         x = 0;
         y++;
      } else if (code == 1) {
         // The end mark is accepted even when pixels are still unset; they keep the zero that
         // `out` started with.
         return true;
      } else if (code == 2) {
         if (i + 1 >= size)
            return reached_the_end();
         // A jump right and up; the pixels passed over stay zero.
         x += in[i];
         y += in[i + 1];
         i += 2;
      } else {
         // A literal run of `code` pixels, padded to an even number of bytes. Five 4-bit pixels
         // take 3 bytes, so i moves on by 4.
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

}  // namespace

// Rewrites a file into a 40-byte header with bottom-up rows and no run lengths, or leaves it alone
// where the reader takes it as it is. `file` changes only in the final swap, so a false return
// leaves it untouched.
bool rewrite_modern_bmp(std::vector<uint8_t> &file, std::string *reason)
{
   const size_t size = file.size();
   if (size < 2 || file[0] != 'B' || file[1] != 'M')
      return fail(reason, "this is not a BMP file");
   // 18 bytes are the 14-byte file header and the size field of the header that follows.
   if (size < 18)
      return fail(reason, endsEarly);
   const uint32_t headerSize = get32(file, 14);
   if (headerSize == 12)
      return true;  // OS/2 layout: the reader takes it as it is
   if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
      return fail(reason, unsupported);
   // At least 54 bytes are present from here on, so the fixed-offset reads up to byte 53 need no
   // checks of their own.
   if (size < 14 + static_cast<size_t>(headerSize))
      return fail(reason, endsEarly);

   const int32_t width = static_cast<int32_t>(get32(file, 18));
   const int32_t height = static_cast<int32_t>(get32(file, 22));
   const uint16_t bits = get16(file, 28);
   const uint32_t compression = get32(file, 30);
   const bool runLengths = compression == BI_RLE8_ || compression == BI_RLE4_;
   // An ordinary bottom-up file goes to the reader unchanged, before the checks below.
   if (headerSize == 40 && height > 0 && !runLengths)
      return true;

   const uint32_t dataOffset = get32(file, 10);
   // INT32_MIN is refused because its positive counterpart does not fit in 32 bits, and the row
   // count is written back as a positive height.
   if (width <= 0 || height == 0 || height == INT32_MIN)
      return fail(reason, damaged);
   const bool topDown = height < 0;
   const uint64_t rows = topDown ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : static_cast<uint64_t>(height);

   switch (compression) {
   case BI_RGB_:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
         return fail(reason, unsupported);
      break;
   case BI_RLE8_:
   case BI_RLE4_:
      // Each run-length kind has one bit depth, and expand_run_lengths fills rows from the bottom
      // up only.
      if (bits != (compression == BI_RLE8_ ? 8 : 4) || topDown)
         return fail(reason, unsupported);
      break;
   case BI_BITFIELDS_:
      if (bits != 16 && bits != 32)
         return fail(reason, unsupported);
      break;
   default:
      return fail(reason, unsupported);
   }

   // The masks: inside the longer headers, behind the 40-byte one.
   uint32_t masks[3] = {};
   size_t tableStart = 14 + static_cast<size_t>(headerSize);
   if (compression == BI_BITFIELDS_) {
      // The masks start at byte 54 in either case. Behind a 40-byte header they lie outside it, so
      // the colour table starts 12 bytes later, at 66.
      size_t at = 14 + 40;
      if (headerSize == 40) {
         tableStart += 12;
         if (tableStart > size)
            return fail(reason, endsEarly);
      }
      for (uint32_t &m : masks) {
         m = get32(file, at);
         at += 4;
      }
      if (!usual_masks(bits, masks[0], masks[1], masks[2]))
         return fail(reason, unsupported);
   }

   // This test and the next keep dataOffset - tableStart and size - dataOffset from wrapping below
   // zero.
   if (dataOffset < tableStart)
      return fail(reason, damaged);
   if (dataOffset > size)
      return fail(reason, endsEarly);

   // The colour table, as much of it as lies before the pixel data.
   size_t colours = 0;
   if (bits <= 8) {
      const uint32_t used = get32(file, 46);
      const size_t most = size_t{1} << bits;
      // Zero means a full table. The count is then cut to the room before the pixels: with 8 bits,
      // a table at 54 and pixels at 454, 256 becomes 400 / 4 = 100.
      colours = used == 0 || used > most ? most : used;
      colours = std::min(colours, (dataOffset - tableStart) / 4);
   }

   // The pixel data; run lengths become 8-bit rows.
   const uint16_t newBits = runLengths ? 8 : bits;
   const uint32_t newCompression = runLengths ? BI_RGB_ : compression;
   size_t dataSize;
   // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
   // 16. With run lengths this is the expanded row, at 8 bits a pixel.
   const uint64_t rowBytes = (static_cast<uint64_t>(width) * newBits + 31) / 32 * 4;
   const size_t available = size - dataOffset;
   if (runLengths) {
      // A few run-length bytes can claim a huge picture, so the size is limited before memory is
      // taken. Other layouts are bounded by the bytes in the file.
      if (rowBytes * rows > kMaxExpandedBytes)
         return fail(reason, "the picture is too large");
      dataSize = static_cast<size_t>(rowBytes * rows);
   } else {
      // Dividing asks whether rowBytes * rows exceeds `available` without forming a product that
      // could overflow. rowBytes is not zero because width is positive.
      if (rowBytes > available || rows > available / rowBytes)
         return fail(reason, endsEarly);
      dataSize = static_cast<size_t>(rowBytes * rows);
   }

   // Pixels follow the table directly: 256 colours give 54 + 1024 = 1078. A gap would be taken for
   // more palette entries, as bmp_palette describes.
   const size_t newOffset = 54 + (compression == BI_BITFIELDS_ ? 12 : 0) + 4 * colours;
   // The vector starts zeroed, which expand_run_lengths needs for pixels that its data skips.
   std::vector<uint8_t> out(newOffset + dataSize);
   out[0] = 'B';
   out[1] = 'M';
   put32(out, 2, static_cast<uint32_t>(out.size()));
   put32(out, 10, static_cast<uint32_t>(newOffset));
   put32(out, 14, 40);
   put32(out, 18, static_cast<uint32_t>(width));
   // Written as a positive height, which marks the rows as bottom-up whatever the source had.
   put32(out, 22, static_cast<uint32_t>(rows));
   put16(out, 26, 1);
   put16(out, 28, newBits);
   put32(out, 30, newCompression);
   put32(out, 34, static_cast<uint32_t>(dataSize));
   put32(out, 38, get32(file, 38));
   put32(out, 42, get32(file, 42));
   put32(out, 46, static_cast<uint32_t>(colours));
   size_t at = 54;
   if (compression == BI_BITFIELDS_)
      for (uint32_t m : masks) {
         put32(out, at, m);
         at += 4;
      }
   if (colours)
      memcpy(out.data() + at, file.data() + tableStart, 4 * colours);
   if (runLengths) {
      // The stated data size is used only when it is nonzero and smaller than what the file holds;
      // otherwise everything after dataOffset is input.
      const uint32_t stated = get32(file, 34);
      if (!expand_run_lengths(file.data() + dataOffset, stated != 0 && stated < available ? stated : available,
                              compression == BI_RLE4_, static_cast<uint64_t>(width), rows,
                              out.data() + newOffset, static_cast<size_t>(rowBytes)))
         return fail(reason, endsEarly);
   } else if (topDown) {
      const size_t row = static_cast<size_t>(rowBytes);
      // Reverses the rows: with 3 rows, output row 0 comes from source row 2.
      for (size_t y = 0; y < rows; y++)
         memcpy(&out[newOffset + y * row], &file[dataOffset + (rows - 1 - y) * row], row);
   } else if (dataSize) {
      memcpy(&out[newOffset], &file[dataOffset], dataSize);
   }
   file.swap(out);
   return true;
}

// ---- Palettes as files store them ----

namespace {

// Setting `defined` is what separates a stored black entry from one the file does not give.
void define(FilePalette *out, size_t i, unsigned r, unsigned g, unsigned b)
{
   out->defined[i] = true;
   out->rgb[i][0] = static_cast<uint8_t>(r);
   out->rgb[i][1] = static_cast<uint8_t>(g);
   out->rgb[i][2] = static_cast<uint8_t>(b);
}

// The reader takes every entry that fits between the header and the pixel
// data, whatever the header says it uses; an entry cut short keeps its
// first three bytes.
void bmp_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 18 || f[0] != 'B' || f[1] != 'M')
      return;
   const uint32_t headerSize = get32(f, 14);
   const bool windows = headerSize == 40;
   if (!windows && headerSize != 12)
      return;
   // With bit fields, masks sit where the table would start, so nothing is taken as a colour.
   if (windows && (f.size() < 54 || get32(f, 30) == BI_BITFIELDS_))
      return;
   const size_t start = 14 + headerSize;
   // The table ends at the pixel data or at the end of the file, whichever comes first. A 24-bit
   // file with pixels at 54 therefore yields no entries.
   const uint64_t end = std::min<uint64_t>(get32(f, 10), f.size());
   const size_t step = windows ? 4 : 3;
   for (size_t i = 0, at = start; i < 256 && at + 3 <= end; i++, at += step)
      define(out, i, f[at + 2], f[at + 1], f[at]);
}

// The header's 16 entries, then, for 8-bit pictures, the 256 entries behind
// the first byte 12 that follows the run-length data.
void pcx_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 128 || f[3] != 8)
      return;
   for (size_t i = 0; i < 16; i++)
      define(out, i, f[16 + 3 * i], f[17 + 3 * i], f[18 + 3 * i]);
   if (f[65] != 1)
      return;
   // Last row minus first row plus one; when the result is not positive, no pixel data is walked.
   const long long height = static_cast<long long>(get16(f, 10)) - get16(f, 6) + 1;
   const unsigned rowBytes = get16(f, 66);
   size_t at = 128;
   // The pixel data is walked only to find its end, since a byte 12 inside it would be mistaken
   // for the palette's marker.
   for (long long y = 0; y < height && at < f.size(); y++)
      for (unsigned x = 0; x < rowBytes && at < f.size();) {
         const uint8_t ch = f[at++];
         // The top two bits mark a run: its length is in the low six and the value in the next
         // byte. 0xC5 advances x by 5 and `at` by 2 in total. `at` can step past the end here,
         // which the loop conditions catch.
         if ((ch & 0xC0) == 0xC0) {
            x += ch & 0x3F;
            at++;
         } else {
            x++;
         }
      }
   for (; at < f.size(); at++)
      if (f[at] == 12) {
         // Too few bytes for a full palette leave just the 16 header entries defined.
         if (f.size() - at - 1 < 768)
            return;
         for (size_t i = 0; i < 256; i++)
            define(out, i, f[at + 1 + 3 * i], f[at + 2 + 3 * i], f[at + 3 + 3 * i]);
         return;
      }
}

// Colour-mapped pictures only; entries are stored blue first.
void tga_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   // The low three bits make type 9, the run-length form, pass as well as type 1.
   if (f.size() < 18 || f[1] != 1 || (f[2] & 7) != 1)
      return;
   const unsigned colours = get16(f, 5);
   const unsigned entryBits = f[7];
   // The colour map follows the 18-byte header and an identification field whose length is in byte
   // 0.
   size_t at = 18 + f[0];
   for (unsigned i = 0; i < colours && i < 256; i++) {
      if (entryBits == 15 || entryBits == 16) {
         if (at + 2 > f.size())
            return;
         const unsigned c = get16(f, at);
         // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 |
         // 7 = 255, and 16 becomes 128 | 4 = 132.
         const auto widen = [](unsigned v) { return v << 3 | v >> 2; };
         define(out, i, widen((c >> 10) & 31), widen((c >> 5) & 31), widen(c & 31));
         at += 2;
      } else if (entryBits == 24 || entryBits == 32) {
         // An entry cut short ends the map, and those before it stay defined. The fourth byte of a
         // 32-bit entry is ignored.
         if (at + entryBits / 8 > f.size())
            return;
         define(out, i, f[at + 2], f[at + 1], f[at]);
         at += entryBits / 8;
      } else {
         return;
      }
   }
}

// Big-endian, as LBM and PNG chunk lengths are stored; the caller checks that four bytes are
// there.
uint32_t get32be(const std::vector<uint8_t> &f, size_t at)
{
   return static_cast<uint32_t>(f[at]) << 24 | static_cast<uint32_t>(f[at + 1]) << 16 |
          static_cast<uint32_t>(f[at + 2]) << 8 | f[at + 3];
}

// The CMAP chunks before the picture's body. The reader clears the palette
// before it takes a chunk's entries.
void lbm_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 12 || memcmp(f.data(), "FORM", 4) != 0)
      return;
   for (size_t at = 12; at + 8 <= f.size();) {
      const uint32_t length = get32be(f, at + 4);
      if (memcmp(&f[at], "BODY", 4) == 0)
         return;
      if (memcmp(&f[at], "CMAP", 4) == 0) {
         // A later CMAP starts over for these entries. Those from 192 up stay undefined unless a
         // chunk holds them.
         for (size_t i = 0; i < 192; i++)
            define(out, i, 0, 0, 0);
         // Limited both by the stated length and by the whole entries the file still holds.
         const size_t count = std::min<size_t>(length / 3, (f.size() - at - 8) / 3);
         for (size_t i = 0; i < count && i < 256; i++)
            define(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
      }
      // Chunks are padded to an even length: a length of 5 moves `at` by 8 + 5 + 1 = 14.
      at += 8 + static_cast<size_t>(length) + (length & 1);
   }
}

// An indexed PNG's PLTE chunk; the reader clears the entries it does not
// hold.
void png_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 33 || memcmp(f.data(), kPngSignature, 8) != 0 || f[25] != 3)
      return;
   for (size_t at = 8; at + 12 <= f.size();) {
      const uint32_t length = get32be(f, at);
      // The loop condition guarantees 12 bytes from `at`, so this subtraction cannot wrap. The 12
      // bytes are the length, type and checksum around the chunk's data.
      if (length > f.size() - at - 12)
         return;
      if (memcmp(&f[at + 4], "PLTE", 4) == 0) {
         const size_t count = std::min<size_t>(length / 3, 256);
         for (size_t i = 0; i < 256; i++)
            if (i < count)
               define(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
            else
               define(out, i, 0, 0, 0);
         // The first PLTE chunk settles the palette.
         return;
      }
      at += 12 + static_cast<size_t>(length);
   }
}

}  // namespace

// `*out` is cleared first, so an unknown extension or an unreadable file leaves no entry defined.
// A BMP should be passed as the reader will get it, after rewrite_modern_bmp, because bmp_palette
// knows only 12-byte and 40-byte headers.
void read_file_palette(const std::vector<uint8_t> &file, const std::string &ext, FilePalette *out)
{
   *out = FilePalette();
   if (ext == "bmp")
      bmp_palette(file, out);
   else if (ext == "pcx")
      pcx_palette(file, out);
   else if (ext == "tga")
      tga_palette(file, out);
   else if (ext == "lbm")
      lbm_palette(file, out);
   else if (ext == "png")
      png_palette(file, out);
}

// Entries the file does not store are ignored, and a palette with none stored is not grey.
// decode_picture_from then keeps the indices instead of turning them into levels.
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

// ---- Indexed PNG files ----

void drop_png_transparency(std::vector<uint8_t> &file)
{
   // 33 bytes hold the signature and the complete first chunk; colour type 3 in byte 25 means
   // indexed. Other files are left as they are.
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[25] != 3)
      return;
   std::vector<uint8_t> out(file.begin(), file.begin() + 8);
   size_t at = 8;
   while (at + 12 <= file.size()) {
      const uint64_t length = (uint64_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) |
                              file[at + 3];
      if (length > file.size() - at - 12)
         return;  // the chunks do not add up: leave the file to the reader
      const size_t end = at + 12 + static_cast<size_t>(length);
      // The other chunks are copied whole, checksum included, so they remain valid without being
      // recomputed.
      if (memcmp(&file[at + 4], "tRNS", 4) != 0)
         out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(end));
      at = end;
   }
   // Keeps a tail too short to be a chunk, so that nothing but tRNS is removed.
   out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
   file.swap(out);
}

// ---- 16-bit greyscale PNG files ----

namespace {

// Borrows the bytes. `pos` never exceeds their number, so the remainder computed in
// png_from_memory cannot wrap.
struct PngSource {
   const std::vector<uint8_t> *bytes;
   size_t pos;
};

void png_from_memory(png_structp png, png_bytep out, size_t count)
{
   PngSource &src = *static_cast<PngSource *>(png_get_io_ptr(png));
   // png_error does not return: it jumps to the setjmp in read_grey16_rows, so the copy below
   // never runs short of input.
   if (count > src.bytes->size() - src.pos)
      png_error(png, "the data ends early");
   memcpy(out, src.bytes->data() + src.pos, count);
   src.pos += count;
}

void png_quiet(png_structp, png_const_charp)
{
}

// The 16-bit samples, read with a jump back here on any libpng error; no
// object with a destructor is made between setjmp and the end.
bool read_grey16_rows(png_structp png, png_infop info, std::vector<uint8_t> *samples, int *w,
                      int *h, std::vector<png_bytep> *rows)
{
   // A jump lands here. `samples` and `rows` belong to the caller, which also frees the libpng
   // structures whichever result it gets.
   if (setjmp(png_jmpbuf(png)))
      return false;
   png_read_info(png, info);
   const int type = png_get_color_type(png, info);
   if (png_get_bit_depth(png, info) != 16 || (type != PNG_COLOR_TYPE_GRAY && type != PNG_COLOR_TYPE_GRAY_ALPHA))
      return false;
   const png_uint_32 width = png_get_image_width(png, info);
   const png_uint_32 height = png_get_image_height(png, info);
   // The limits are checked before the buffer is sized and hold it to 16384 * 16384 * 2 =
   // 536870912 bytes.
   if (width == 0 || height == 0 || width > 16384 || height > 16384)
      return false;
   if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_strip_alpha(png);
   png_set_interlace_handling(png);
   // Must follow the alpha and interlace settings, so that png_get_rowbytes reports the row as it
   // will be delivered.
   png_read_update_info(png, info);
   // The row pointers below are spaced two bytes per pixel; a longer row from libpng would run
   // into the next one.
   if (png_get_rowbytes(png, info) != size_t{width} * 2)
      return false;
   samples->resize(size_t{width} * height * 2);
   rows->resize(height);
   // These pointers go into `samples`, which must not be resized after this point.
   for (png_uint_32 y = 0; y < height; y++)
      (*rows)[y] = samples->data() + size_t{y} * width * 2;
   png_read_image(png, rows->data());
   *w = static_cast<int>(width);
   *h = static_cast<int>(height);
   return true;
}

}  // namespace

// False covers both a PNG of another kind and one that failed to read; read_depth then tries the
// ordinary reader. `*w` and `*h` are set only on success.
bool read_grey16_png(const std::vector<uint8_t> &file, int *w, int *h, std::vector<uint8_t> *levels)
{
   levels->clear();
   // Bytes 24 and 25 are the bit depth and colour type, so other PNGs are turned away before
   // libpng is set up.
   if (file.size() < 33 || memcmp(file.data(), kPngSignature, 8) != 0 || file[24] != 16 ||
       (file[25] != 0 && file[25] != 4))
      return false;
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet, png_quiet);
   if (!png)
      return false;
   png_infop info = png_create_info_struct(png);
   PngSource src{&file, 0};
   std::vector<uint8_t> samples;
   std::vector<png_bytep> rows;
   bool ok = false;
   if (info) {
      png_set_read_fn(png, &src, png_from_memory);
      ok = read_grey16_rows(png, info, &samples, w, h, &rows);
   }
   png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
   if (!ok)
      return false;
   levels->resize(samples.size() / 2);
   for (size_t i = 0; i < levels->size(); i++) {
      // Samples come high byte first, and the scaling rounds to nearest: 255 gives (65025 + 32767)
      // / 65535 = 1, while taking the high byte would give 0. The top sample 65535 gives 255.
      const unsigned v = unsigned{samples[2 * i]} << 8 | samples[2 * i + 1];
      (*levels)[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
   }
   return true;
}

// ---- Reading from memory ----

namespace {

// Set once the reader of the load under way has asked for more bytes past
// the end than a sound file gives it; read by a fault handler.
volatile sig_atomic_t g_endedEarly = 0;

// State behind one PACKFILE. `pos` stays at or below the size, which the subtractions in the read
// and seek functions rely on. The bytes are borrowed and must outlive the load.
struct MemoryReader {
   const std::vector<uint8_t> *bytes;
   size_t pos;
   int readsAtEnd;  // asked for past the end, and found nothing there
   int allowed;
   const uint8_t *data;  // bytes->data() and size(), for the reader's call per byte
   size_t size;
};

MemoryReader &reader(void *userdata)
{
   return *static_cast<MemoryReader *>(userdata);
}

// With `allowed` 0 the first request past the end raises the flag, with 1 the second. The count
// stops at INT_MAX so that it cannot overflow.
void ran_out(MemoryReader &m)
{
   if (m.readsAtEnd < INT_MAX)
      m.readsAtEnd++;
   if (m.readsAtEnd > m.allowed)
      g_endedEarly = 1;
}

// Nothing to release: the bytes and the MemoryReader belong to load_from_memory and its caller.
int memory_fclose(void *)
{
   return 0;
}

int memory_getc(void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (m.pos < m.size)
      return m.data[m.pos++];
   ran_out(m);
   return EOF;
}

// Only steps back, so `c` must be the byte just read; a different value would not be stored.
int memory_ungetc(int c, void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (m.pos == 0 || c == EOF)
      return EOF;
   m.pos--;
   return c;
}

long memory_fread(void *p, long n, void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (n <= 0)
      return 0;
   // A short read delivers what is left and counts once as running out, however many bytes were
   // missing.
   const size_t count = std::min(static_cast<size_t>(n), m.bytes->size() - m.pos);
   if (count)
      memcpy(p, m.bytes->data() + m.pos, count);
   m.pos += count;
   if (count < static_cast<size_t>(n))
      ran_out(m);
   return static_cast<long>(count);
}

int memory_putc(int, void *)
{
   return EOF;
}

long memory_fwrite(const void *, long, void *)
{
   return 0;
}

// Moves forward only, relative to the current position. A skip beyond the end stops at the end and
// counts as running out, just as a read does.
int memory_fseek(void *userdata, int offset)
{
   MemoryReader &m = reader(userdata);
   const size_t left = m.bytes->size() - m.pos;
   if (offset < 0 || static_cast<size_t>(offset) > left) {
      m.pos = m.bytes->size();
      ran_out(m);
      return -1;
   }
   m.pos += static_cast<size_t>(offset);
   return 0;
}

// True as soon as the last byte has been taken, without waiting for a failed read, and asking does
// not count as running out.
int memory_feof(void *userdata)
{
   MemoryReader &m = reader(userdata);
   return m.pos >= m.bytes->size();
}

int memory_ferror(void *)
{
   return 0;
}

// The functions are matched by position, so their order must be that of Allegro's PACKFILE_VTABLE.
const PACKFILE_VTABLE memory_vtable = {memory_fclose, memory_getc,  memory_ungetc, memory_fread, memory_putc,
                                 memory_fwrite, memory_fseek, memory_feof,   memory_ferror};

}  // namespace

// May return a bitmap and set `*endedEarly` together; the caller then decides, and must destroy
// the bitmap if it rejects it. `readsAtEnd` is how many requests past the end are tolerated for
// the format.
BITMAP *load_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *),
                         RGB *pal, int readsAtEnd, bool *endedEarly)
{
   MemoryReader m{&file, 0, 0, readsAtEnd, file.data(), file.size()};
   g_endedEarly = 0;
   *endedEarly = false;
   PACKFILE *f = pack_fopen_vtable(&memory_vtable, &m);
   if (!f)
      return nullptr;
   BITMAP *picture = reader(f, pal);
   pack_fclose(f);
   *endedEarly = m.readsAtEnd > readsAtEnd;
   // Cleared again so that memory_reader_ended_early answers only for a load under way; the
   // caller's result comes from the count instead.
   g_endedEarly = 0;
   return picture;
}

// Tolerates no reads past the end but does not report them; a caller that needs to know uses
// load_from_memory.
BITMAP *load_bmp_from_memory(const std::vector<uint8_t> &file, RGB *pal)
{
   bool endedEarly;
   return load_from_memory(file, load_bmp_pf, pal, 0, &endedEarly);
}

// Reads a single volatile sig_atomic_t, which a signal handler may do.
bool memory_reader_ended_early()
{
   return g_endedEarly != 0;
}

// Inverts first, then scales to 0..depth with rounding: 54 inverted is 201, and depth 100 gives
// (20100 + 127) / 255 = 79. A depth of 255 or more leaves the levels unscaled, as does a negative
// one, while 0 makes them all 0.
void scale_depth_values(std::vector<uint8_t> &values, bool invert, int depth)
{
   const int n = std::min(depth, 255);
   for (uint8_t &v : values) {
      int x = invert ? 255 - v : v;
      if (n >= 0)
         x = (x * n + 127) / 255;
      v = static_cast<uint8_t>(x);
   }
}
