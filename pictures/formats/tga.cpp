// TGA: colour-mapped, true-colour and grey files, uncompressed or
// run-length, read by the library once repaired where it would misread
// them; written by the library's writer.
#include "pictures/formats/tga.h"

#include <algorithm>

#include "pictures/descriptor_sink.h"
#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"

/* ---- files the library's reader gets wrong, repaired ---- */

namespace {

// What a TGA header says, as far as the repair needs it.
struct TgaLayout {
   size_t mapAt = 0;         // the colour map, behind the header and the image id
   unsigned entries = 0;
   bool wideMap = false;     // 15 or 16-bit entries, to be written as 24-bit ones
   size_t dataAt = 0;        // the pixel data
   unsigned w = 0;
   unsigned h = 0;
   unsigned pixelBytes = 0;  // 0 for a pixel size the reader does not take
   bool runLengths = false;
   bool rightToLeft = false;
   bool widened = false;     // 15 or 16-bit pixels, to be written as 24-bit ones
};

uint8_t widen_5(unsigned c)
{
   return static_cast<uint8_t>(widen_as_netpbm(static_cast<int>(c), 5));
}

unsigned bytes_per_pixel(unsigned bits)
{
   return bits == 8 ? 1 : bits == 15 || bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : 0;
}

// A row's share of the run-length packets: one pixel repeated `count`
// times, or `count` pixels as they are, stored at `at`.
struct Piece {
   bool run;
   size_t at;
   unsigned count;
};

// The pixel stored at `at`, as it is or widened to 24 bits.
void put_pixel(const std::vector<uint8_t> &f, const TgaLayout &t, size_t at, std::vector<uint8_t> *out)
{
   if (t.widened) {
      const unsigned c = get_le16(&f[at]);
      out->insert(out->end(), {widen_5(c & 31), widen_5(c >> 5 & 31), widen_5(c >> 10 & 31)});
   } else {
      out->insert(out->end(), f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + t.pixelBytes));
   }
}

void put_packet(const std::vector<uint8_t> &f, const TgaLayout &t, const Piece &p, bool turned,
                std::vector<uint8_t> *out)
{
   out->push_back(static_cast<uint8_t>((p.run ? 0x80 : 0) | (p.count - 1)));
   const unsigned pixels = p.run ? 1 : p.count;
   for (unsigned k = 0; k < pixels; k++)
      put_pixel(f, t, p.at + static_cast<size_t>(turned ? pixels - 1 - k : k) * t.pixelBytes, out);
}

void put_row(const std::vector<uint8_t> &f, const TgaLayout &t, const std::vector<Piece> &row,
             std::vector<uint8_t> *out)
{
   if (t.rightToLeft)
      for (auto p = row.rbegin(); p != row.rend(); ++p)
         put_packet(f, t, *p, true, out);
   else
      for (const Piece &p : row)
         put_packet(f, t, p, false, out);
}

// Goes through the run-length packets, pixel after pixel over the rows,
// each packet cut at the end of its row. `*crosses` tells whether one runs
// into the next row. With `out`, each row's pieces are appended to it as
// packets of their own, turned round for rows stored right to left.
Reason walk_packets(const std::vector<uint8_t> &f, const TgaLayout &t, bool *crosses,
                    std::vector<uint8_t> *out)
{
   const uint64_t total = static_cast<uint64_t>(t.w) * t.h;
   uint64_t done = 0;
   size_t at = t.dataAt;
   unsigned x = 0;
   std::vector<Piece> row;
   *crosses = false;
   while (done < total) {
      if (at >= f.size())
         return Reason::EndsEarly;
      const uint8_t head = f[at++];
      const bool run = head & 0x80;
      unsigned n = (head & 0x7F) + 1u;
      const size_t bytes = run ? t.pixelBytes : static_cast<size_t>(n) * t.pixelBytes;
      if (bytes > f.size() - at)
         return Reason::EndsEarly;
      if (n > total - done)
         return Reason::Damaged;
      size_t from = at;
      at += bytes;
      done += n;
      while (n) {
         const unsigned part = std::min(n, t.w - x);
         *crosses = *crosses || part < n;
         if (out)
            row.push_back({run, from, part});
         if (!run)
            from += static_cast<size_t>(part) * t.pixelBytes;
         n -= part;
         x += part;
         if (x == t.w) {
            if (out)
               put_row(f, t, row, out);
            row.clear();
            x = 0;
         }
      }
   }
   return Reason::None;
}

bool fail(Reason *reason, Reason why)
{
   *reason = why;
   return false;
}

}  // namespace

bool repair_tga(const std::vector<uint8_t> &f, bool ownDepth, std::vector<uint8_t> *out, bool *rewritten,
                Reason *reason)
{
   *rewritten = false;
   if (f.size() < 18)
      return true;  // the reader finds the end of the file
   const unsigned type = f[2], bits = f[16];
   if (type & ~0x0Bu)
      return fail(reason, Reason::Damaged);
   if ((type & 7) == 3 && bits == 16)
      return fail(reason, Reason::TgaGrey16);

   TgaLayout t;
   const bool mapped = f[1] == 1;
   const unsigned entryBits = f[7];
   t.mapAt = 18 + static_cast<size_t>(f[0]);
   t.entries = get_le16(&f[5]);
   t.wideMap = mapped && (entryBits == 15 || entryBits == 16);
   // The reader skips no entries of other sizes.
   const unsigned entryBytes = !mapped ? 0 : t.wideMap ? 2 : entryBits == 24 || entryBits == 32 ? entryBits / 8 : 0;
   t.dataAt = t.mapAt + static_cast<size_t>(t.entries) * entryBytes;
   t.w = get_le16(&f[12]);
   t.h = get_le16(&f[14]);
   t.pixelBytes = bytes_per_pixel(bits);
   t.runLengths = type & 8;
   t.rightToLeft = f[17] & 0x10;
   t.widened = !ownDepth && (type & 7) == 2 && t.pixelBytes == 2;
   if (!t.pixelBytes || !t.w || !t.h || (type & 7) < 1 || (type & 7) > 3)
      return true;

   bool crosses = false;
   if (t.runLengths) {
      const Reason why = walk_packets(f, t, &crosses, nullptr);
      if (why != Reason::None)
         return fail(reason, why);
   }
   if (!t.wideMap && !crosses && !t.rightToLeft && !t.widened)
      return true;
   if (t.dataAt > f.size())
      return fail(reason, Reason::EndsEarly);

   std::vector<uint8_t> &o = *out;
   o.assign(f.begin(), f.begin() + static_cast<long>(t.mapAt));
   o.reserve((t.widened ? f.size() / 2 * 3 : f.size()) + t.entries + static_cast<size_t>(t.h) * (1 + 3));
   o[17] &= static_cast<uint8_t>(~0x10u);
   if (t.widened) {
      o[16] = 24;
      o[17] &= static_cast<uint8_t>(~0x0Fu);  // no alpha bits
   }
   if (t.wideMap) {
      o[7] = 24;
      for (size_t i = 0, at = t.mapAt; i < t.entries; i++, at += 2) {
         const unsigned c = get_le16(&f[at]);
         o.insert(o.end(), {widen_5(c & 31), widen_5(c >> 5 & 31), widen_5(c >> 10 & 31)});
      }
   } else {
      o.insert(o.end(), f.begin() + static_cast<long>(t.mapAt), f.begin() + static_cast<long>(t.dataAt));
   }

   if (t.runLengths && (crosses || t.rightToLeft || t.widened)) {
      walk_packets(f, t, &crosses, &o);
   } else if (!t.runLengths && (t.rightToLeft || t.widened)) {
      const size_t row = static_cast<size_t>(t.w) * t.pixelBytes;
      if (row * t.h > f.size() - t.dataAt)
         return fail(reason, Reason::EndsEarly);
      for (size_t y = 0; y < t.h; y++)
         for (size_t k = 0; k < t.w; k++) {
            const size_t x = t.rightToLeft ? t.w - 1 - k : k;
            put_pixel(f, t, t.dataAt + y * row + x * t.pixelBytes, &o);
         }
   } else {
      o.insert(o.end(), f.begin() + static_cast<long>(t.dataAt), f.end());
   }
   *rewritten = true;
   return true;
}

namespace {

/* ---- the header's claim, the extent, the palette ---- */

// No signature: any 18 bytes are a header.
HeaderClaim tga_claim(int fd, long long size)
{
   unsigned char b[18];
   HeaderClaim c;
   c.leastBytes = 18;
   if (size < 18 || !read_at(fd, 0, b, sizeof b))
      return c;
   c = claim_of(get_le16(b + 12), get_le16(b + 14));
   const unsigned entryBits = b[7];
   // Colour map entries of 15, 16, 24 and 32 bits are read; none of any
   // other size is skipped.
   const long long entryBytes = entryBits == 15 || entryBits == 16 ? 2 : entryBits == 24 ? 3 : entryBits == 32 ? 4 : 0;
   const long long head = 18 + b[0] + (b[1] == 1 ? get_le16(b + 5) * entryBytes : 0);
   needs(c, head);
   const unsigned type = b[2] & 7, bpp = b[16];
   const long long pixelBytes = bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 24 ? 3 : bpp == 32 ? 4 : 0;
   if (type >= 1 && type <= 3 && pixelBytes && plausible(c.w, c.h)) {
      const long long pixels = c.w * c.h;
      // A run-length packet is a count byte and one pixel for up to 128.
      needs(c, head + (b[2] & 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes));
   }
   return c;
}

// A run-length packet holds at least one pixel, but the library's reader
// takes a whole packet even where it runs past the end of a row: up to 128
// pixels more for each row.
long long tga_extent(int fd, long long size)
{
   uint8_t b[18];
   if (size < 18 || !read_at(fd, 0, b, sizeof b))
      return size;
   const long long w = get_le16(b + 12), h = get_le16(b + 14);
   const long long pixelBytes = (b[16] + 7) / 8;
   if ((b[2] & 7) < 1 || (b[2] & 7) > 3 || !pixelBytes || !plausible(w, h))
      return size;
   const long long colourMap = b[1] == 1 ? get_le16(b + 5) * ((b[7] + 7) / 8) : 0;
   const long long data = b[2] & 8 ? h * (w * (1 + pixelBytes) + 128 * pixelBytes) : w * h * pixelBytes;
   return std::min(size, 18 + b[0] + colourMap + data);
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
      define_entry(out, i, f[at + 2], f[at + 1], f[at]);
}

/* ---- the reader, the grey rule and the writer ---- */

BITMAP *read_tga(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                 FilePalette *stored)
{
   // The reader keeps a colour map in a 256-entry array on its stack; a
   // longer one overruns it, and the reader then runs wild.
   if (file.size() >= 18 && file[1] == 1 && get_le16(&file[5]) > 256) {
      *reason = Reason::Damaged;
      return nullptr;
   }
   std::vector<uint8_t> repaired;
   bool rewritten = false;
   if (!repair_tga(file, role == PictureRole::Depth, &repaired, &rewritten, reason))
      return nullptr;
   const std::vector<uint8_t> &bytes = rewritten ? repaired : file;
   if (stored)
      read_tga_palette(bytes, stored);
   return read_from_memory(bytes, load_tga_pf, palette, reason);
}

bool tga_holds_grey_levels(const uint8_t *head, size_t size)
{
   return size >= 18 && (head[2] == 3 || head[2] == 11);
}

std::string write_tga(int fd, BITMAP *picture, const RGB *palette)
{
   return write_with_library(fd, save_tga_pf, picture, palette);
}

}  // namespace

// A TGA has no signature: a header whose every field holds what TGA files
// hold. No other format's first bytes do (its second byte, the colour map
// type, is 0 or 1).
bool is_tga(const uint8_t *head, size_t size)
{
   if (size < 18)
      return false;
   const unsigned mapType = head[1], type = head[2], bits = head[16];
   const bool mapped = (type & 7) == 1;
   const bool kind = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
   const bool map = mapType == 0 ? !mapped
                                 : mapType == 1 && (head[7] == 15 || head[7] == 16 || head[7] == 24 || head[7] == 32);
   return kind && map && get_le16(head + 12) > 0 && get_le16(head + 14) > 0 &&
          (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32) && (head[17] & 0xC0) == 0;
}

extern const PictureFormat tga_format = {
   "tga", tga_claim, tga_extent, read_tga, tga_holds_grey_levels, write_tga, false, 0, is_tga,
};
