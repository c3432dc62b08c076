// PCX: 8 bits a pixel in one plane (paletted, its 256 colours right behind
// its pixels) or three (true colour), the kinds the library reads, its runs
// read as netpbm reads them; written by the library's writer.
#include <algorithm>

#include "pictures/descriptor_sink.h"
#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"

namespace {

// The kinds the library's reader takes, by the 128-byte header `head`: 8
// bits a pixel in one plane (paletted) or three (true colour).
bool library_kind(const uint8_t *head)
{
   return head[3] == 8 && (head[65] == 1 || head[65] == 3);
}

/* ---- the runs ---- */

// Goes through the run-length data of a PCX the library reads as netpbm
// does: one stream of runs, a run going on from the end of one line into
// the next. Returns the offset just past the data, 0 where it runs past the
// end of the file. `*crosses` tells whether a run goes on into the next
// line; `split`, when given, receives the data coded again with each run cut
// where a line ends, as the library reads it.
uint64_t walk_pcx_runs(const std::vector<uint8_t> &f, bool *crosses, std::vector<uint8_t> *split)
{
   const long long height = static_cast<long long>(get_le16(&f[10])) - get_le16(&f[6]) + 1;
   const uint64_t line = static_cast<uint64_t>(get_le16(&f[66])) * f[65];
   const uint64_t total = height > 0 ? static_cast<uint64_t>(height) * line : 0;
   *crosses = false;
   uint64_t at = 128;
   for (uint64_t x = 0; x < total;) {
      if (at >= f.size())
         return 0;
      uint8_t value = f[at++];
      uint64_t count = 1;
      if ((value & 0xC0) == 0xC0) {
         if (at >= f.size())
            return 0;
         count = value & 0x3F;
         value = f[at++];
      }
      while (count > 0 && x < total) {
         const uint64_t part = std::min(count, line - x % line);
         if (part < count && x + part < total)
            *crosses = true;
         if (split && part == 1 && value < 0xC0) {
            split->push_back(value);
         } else if (split) {
            split->push_back(static_cast<uint8_t>(0xC0 | part));
            split->push_back(value);
         }
         x += part;
         count -= part;
      }
   }
   return at;
}

// Where the run-length data of a PCX the library reads ends, read as
// netpbm reads it: a run may go on from one line into the next. 0 where the
// data runs past the end of the file, and for other kinds.
uint64_t pcx_pixels_end(const std::vector<uint8_t> &file)
{
   bool crosses = false;
   return file.size() >= 128 && library_kind(file.data()) ? walk_pcx_runs(file, &crosses, nullptr) : 0;
}

// Checks a PCX file held in memory before the library's reader reads it.
// The reader ends each run where a line ends, so a file whose runs go on
// into the next line, as netpbm reads them, is coded again in `rewritten`
// with those runs cut in two; otherwise `rewritten` is left empty. A
// paletted picture's 256 colours must follow its pixels at once, behind a
// byte 12: the reader would look for the 12 further on, or make up colours
// where the file ends. False, with Reason::EndsEarly where the pixels or
// the colours are cut short and Reason::Damaged where something else
// follows the pixels. Kinds the reader refuses are left to it, and the
// result is true.
bool rewrite_pcx(const std::vector<uint8_t> &file, std::vector<uint8_t> *rewritten, Reason *reason)
{
   rewritten->clear();
   if (file.size() < 128 || !library_kind(file.data()))
      return true;
   const auto refuse = [&](Reason why) {
      *reason = why;
      return false;
   };
   bool crosses = false;
   const uint64_t end = walk_pcx_runs(file, &crosses, nullptr);
   if (end == 0)
      return refuse(Reason::EndsEarly);
   // The library looks for the byte 12 anywhere behind the pixels, and
   // takes what a read past the end gives it for the colours.
   if (file[65] == 1) {
      if (end == file.size())
         return refuse(Reason::EndsEarly);
      if (file[end] != 12)
         return refuse(Reason::Damaged);
      if (file.size() - end - 1 < 768)
         return refuse(Reason::EndsEarly);
   }
   if (crosses) {
      rewritten->assign(file.begin(), file.begin() + 128);
      walk_pcx_runs(file, &crosses, rewritten);
      rewritten->insert(rewritten->end(), file.begin() + static_cast<long>(end), file.end());
   }
   return true;
}

/* ---- the header's claim, the palette ---- */

// The fewest bytes of PCX run-length data that make `n` bytes: a count byte
// and a value make up to 63, a single byte below 0xC0 makes one.
long long least_pcx_data(long long n)
{
   return n / 63 * 2 + std::min(n % 63, 2LL);
}

// The window's corners are unsigned 16-bit values; the reader takes the
// size as their difference plus one, so it can be zero or negative.
HeaderClaim pcx_claim(int fd, long long size)
{
   unsigned char b[128];
   HeaderClaim c;
   // The library's reader does not look at the signature byte, so neither
   // does the check.
   if (read_at(fd, 0, b, 12))
      c = claim_of(static_cast<long long>(get_le16(b + 8)) - get_le16(b + 4) + 1,
                static_cast<long long>(get_le16(b + 10)) - get_le16(b + 6) + 1);
   c.leastBytes = 128;
   if (size < 128 || !read_at(fd, 0, b, sizeof b))
      return c;
   // The reader takes 8-bit planes, one or three of them, the runs going on
   // from line to line; one plane is followed by a 12 and 256 colours.
   const unsigned planes = b[65];
   if (library_kind(b) && plausible(c.w, c.h))
      needs(c, 128 + least_pcx_data(c.h * get_le16(b + 66) * planes) + (planes == 1 ? 769 : 0));
   return c;
}

// The header's 16 entries, then, for paletted pictures, the 256 entries
// behind the byte 12 that follows the run-length data.
void read_pcx_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 128 || !library_kind(f.data()))
      return;
   for (size_t i = 0; i < 16; i++)
      define_entry(out, i, f[16 + 3 * i], f[17 + 3 * i], f[18 + 3 * i]);
   if (f[65] != 1)
      return;
   const uint64_t at = pcx_pixels_end(f);
   if (at == 0 || f.size() - at < 769 || f[at] != 12)
      return;
   for (size_t i = 0; i < 256; i++)
      define_entry(out, i, f[at + 1 + 3 * i], f[at + 2 + 3 * i], f[at + 3 + 3 * i]);
}

/* ---- the reader and the writer ---- */

BITMAP *read_pcx(const std::vector<uint8_t> &file, PictureRole, RGB *palette, Reason *reason,
                 FilePalette *stored)
{
   // The library's reader fails on any other kind.
   if (file.size() >= 128 && !library_kind(file.data())) {
      *reason = Reason::PcxUnsupported;
      return nullptr;
   }
   std::vector<uint8_t> rewritten;
   if (!rewrite_pcx(file, &rewritten, reason))
      return nullptr;
   if (stored)
      read_pcx_palette(file, stored);
   return read_from_memory(rewritten.empty() ? file : rewritten, load_pcx_pf, palette, reason);
}

std::string write_pcx(int fd, BITMAP *picture, const RGB *palette)
{
   return write_with_library(fd, save_pcx_pf, picture, palette);
}

}  // namespace

// The maker's byte, a version PC Paintbrush wrote, run-length coding and a
// pixel size there is.
bool is_pcx(const uint8_t *head, size_t size)
{
   return size >= 4 && head[0] == 0x0A && (head[1] <= 5 && head[1] != 1) && head[2] == 1 &&
          (head[3] == 1 || head[3] == 2 || head[3] == 4 || head[3] == 8);
}

extern const PictureFormat pcx_format = {
   "pcx", pcx_claim, nullptr, read_pcx, nullptr, write_pcx, false, 0, is_pcx,
};
