#include "pictures/reader_walk.h"

#include <cstring>

#include "pictures/byte_order.h"

namespace {

// A read position in a file held in memory; `take` fails, taking nothing,
// where fewer than `n` bytes are left.
struct Cursor {
   const std::vector<uint8_t> &bytes;
   uint64_t at;

   bool take(uint64_t n)
   {
      if (n > bytes.size() - at)
         return false;
      at += n;
      return true;
   }
   bool done() const { return at >= bytes.size(); }
};

bool is_id(const std::vector<uint8_t> &b, size_t at, const char *id)
{
   return memcmp(&b[at], id, 4) == 0;
}

}  // namespace

int pcx_reads_at_end(const std::vector<uint8_t> &file)
{
   const size_t size = file.size();
   if (size < 128 || file[3] != 8 || (file[65] != 1 && file[65] != 3))
      return 0;
   const long long height = static_cast<long long>(get_le16(&file[10])) - get_le16(&file[6]) + 1;
   const long long rowBytes = static_cast<long long>(get_le16(&file[66])) * file[65];
   size_t at = 128;
   for (long long y = 0; y < height; y++) {
      for (long long x = 0; x < rowBytes;) {
         if (at >= size)
            return 0;
         const uint8_t ch = file[at++];
         if ((ch & 0xC0) == 0xC0) {
            if (at >= size)
               return 0;
            at++;
            x += ch & 0x3F;
         } else {
            x++;
         }
      }
   }
   if (file[65] != 1)
      return 0;
   return memchr(file.data() + at, 12, size - at) ? 0 : 1;
}

namespace {

// The colour maps cut to whole entries; false when none needed it. The
// chunks are gone through as IFF lays them out, each padded to even length.
bool cut_colour_maps(std::vector<uint8_t> &file)
{
   std::vector<uint8_t> out(file.begin(), file.begin() + 12);
   bool changed = false;
   size_t at = 12;
   while (at + 8 <= file.size()) {
      const uint64_t length = get_be32(&file[at + 4]);
      const uint64_t padded = length + (length & 1);
      if (padded > file.size() - at - 8)
         break;
      const uint64_t kept = is_id(file, at, "CMAP") ? length / 3 * 3 : padded;
      out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8 + kept));
      if (kept != padded) {
         put_be32(&out[out.size() - kept - 4], static_cast<uint32_t>(kept));
         changed = true;
      }
      at += 8 + padded;
   }
   if (!changed)
      return false;
   out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
   // The FORM's claim, less what was cut: it may claim more than the file
   // holds, and that is to be seen still.
   const uint32_t claimed = get_be32(&file[4]), removed = static_cast<uint32_t>(file.size() - out.size());
   put_be32(&out[4], claimed > removed ? claimed - removed : 0);
   file.swap(out);
   return true;
}

enum class Walk { Read, EndsEarly, Incomplete };

// The library's reader going through `file` from the chunk behind the
// 20-byte BMHD: each chunk by the reader's rules, until it has both a
// colour map and the pixels or has reached the end of the file.
Walk walk_as_the_reader(const std::vector<uint8_t> &file, bool chunky, int planes, bool byteRun,
                        unsigned w, unsigned h)
{
   Cursor c{file, 40};
   bool colours = false, pixels = false;
   do {
      if (c.at + 8 > file.size())
         return Walk::EndsEarly;
      const size_t id = static_cast<size_t>(c.at);
      const uint64_t length = get_be32(&file[id + 4]);
      c.at += 8;
      if (is_id(file, id, "CMAP")) {
         if (!c.take(length / 3 * 3))
            return Walk::EndsEarly;
         colours = true;
      } else if (is_id(file, id, "BODY")) {
         // The stated length is not looked at: the rows are read as the
         // header's size calls for.
         unsigned rowBytes = chunky ? w : (w + 7) / 8;
         rowBytes += rowBytes & 1;
         const int rowsPerLine = chunky ? 1 : planes;
         for (unsigned y = 0; y < h; y++)
            for (int p = 0; p < rowsPerLine; p++) {
               if (!byteRun) {
                  if (!c.take(rowBytes))
                     return Walk::EndsEarly;
                  continue;
               }
               for (unsigned i = 0; i < rowBytes;) {
                  if (c.done())
                     return Walk::EndsEarly;
                  const uint8_t n = file[static_cast<size_t>(c.at++)];
                  if (n < 128) {
                     if (!c.take(n + 1u))
                        return Walk::EndsEarly;
                     i += n + 1u;
                  } else if (n > 128) {
                     if (!c.take(1))
                        return Walk::EndsEarly;
                     i += 257u - n;
                  }
               }
            }
         pixels = true;
      } else if (!c.take(length + (length & 1))) {
         return Walk::EndsEarly;
      }
   } while (!(colours && pixels) && !c.done());
   return colours && pixels ? Walk::Read : Walk::Incomplete;
}

}  // namespace

bool rewrite_lbm(std::vector<uint8_t> &file, Reason *reason)
{
   const auto ends_early = [&]() {
      *reason = Reason::EndsEarly;
      return false;
   };
   if (file.size() < 12)
      return file.size() >= 4 && is_id(file, 0, "FORM") ? ends_early() : true;
   if (!is_id(file, 0, "FORM") || !(is_id(file, 8, "ILBM") || is_id(file, 8, "PBM ")))
      return true;
   if (file.size() < 20)
      return ends_early();
   if (!is_id(file, 12, "BMHD") || get_be32(&file[16]) != 20)
      return true;
   if (file.size() < 40)
      return ends_early();
   // The reader takes the plane count and the compression as plain chars.
   const int planes = static_cast<signed char>(file[28]);
   const int compression = static_cast<signed char>(file[30]);
   if (planes > 8 || (compression != 0 && compression != 1))
      return true;

   std::vector<uint8_t> cut = file;
   cut_colour_maps(cut);
   switch (walk_as_the_reader(cut, is_id(file, 8, "PBM "), planes, compression == 1, get_be16(&file[20]),
                              get_be16(&file[22]))) {
   case Walk::Read:
      file.swap(cut);
      return true;
   case Walk::EndsEarly:
      return ends_early();
   case Walk::Incomplete:
      break;
   }
   if (static_cast<uint64_t>(get_be32(&cut[4])) + 8 > cut.size())
      return ends_early();
   *reason = Reason::Damaged;
   return false;
}
