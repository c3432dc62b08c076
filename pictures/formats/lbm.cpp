// LBM: IFF pictures, planar (FORM ILBM) of up to 8 planes or chunky (FORM
// PBM), read by the library from a memory file by name once put in the
// form it reads correctly. Not written.
#include "pictures/formats/lbm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "pictures/formats/kit.h"
#include "pictures/memory_source.h"
#include "pictures/write_all.h"

namespace {

bool is_id(const std::vector<uint8_t> &b, uint64_t at, const char *id)
{
   return memcmp(&b[static_cast<size_t>(at)], id, 4) == 0;
}

/* ---- the chunks as IFF lays them out ---- */

// A chunk of the FORM: its type and its data's stated length at `at`; the
// next one lies behind its data, padded to even length.
struct Chunk {
   uint64_t at = 0;
   uint64_t length = 0;
   uint64_t padded() const { return length + (length & 1); }
   uint64_t next() const { return at + 8 + padded(); }
};

// The chunk at `at` of a file held in memory; false where its head passes
// the end.
bool chunk_at(const std::vector<uint8_t> &file, uint64_t at, Chunk *c)
{
   if (at + 8 > file.size())
      return false;
   c->at = at;
   c->length = get_be32(&file[static_cast<size_t>(at) + 4]);
   return true;
}

// The same from the open file `fd` of `size` bytes, with its type in `id`.
bool chunk_at(int fd, long long size, uint64_t at, Chunk *c, unsigned char id[4])
{
   unsigned char head[8];
   if (at + 8 > static_cast<uint64_t>(size) || !read_at(fd, static_cast<long long>(at), head, sizeof head))
      return false;
   memcpy(id, head, 4);
   c->at = at;
   c->length = get_be32(head + 4);
   return true;
}

// Whether a chunk of type `id` is among the FORM's.
bool holds_chunk(const std::vector<uint8_t> &file, const char *id)
{
   uint64_t at = 12;
   for (Chunk c; chunk_at(file, at, &c); at = c.next())
      if (is_id(file, at, id))
         return true;
   return false;
}

// A row's bytes, padded to even length: a byte a pixel, or a bit.
unsigned row_bytes(bool chunky, unsigned w)
{
   const unsigned bytes = chunky ? w : (w + 7) / 8;
   return bytes + (bytes & 1);
}

/* ---- the file put in the form the library's reader takes ---- */

// The colour maps cut to whole entries; false when none needed it.
bool cut_colour_maps(std::vector<uint8_t> &file)
{
   std::vector<uint8_t> out(file.begin(), file.begin() + 12);
   bool changed = false;
   uint64_t at = 12;
   for (Chunk c; chunk_at(file, at, &c) && c.padded() <= file.size() - at - 8; at = c.next()) {
      const uint64_t kept = is_id(file, at, "CMAP") ? c.length / 3 * 3 : c.padded();
      out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8 + kept));
      if (kept != c.padded()) {
         put_be32(&out[out.size() - kept - 4], static_cast<uint32_t>(kept));
         changed = true;
      }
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

// Why the library's reader cannot read an ILBM, by its header and the chunks
// before its body; Reason::None where it can. It takes the plane count as a
// signed byte, so for 0 planes or 128 to 255 it reads none and makes up a
// picture of the header's size. Hold-and-modify colours (HAM in the CAMG
// chunk's display mode) and direct colour (a DCOL chunk) it reads as indices
// into the colour map.
Reason ilbm_refusal(const std::vector<uint8_t> &file)
{
   const int planes = static_cast<signed char>(file[28]);
   if (planes <= 0)
      return Reason::Damaged;
   uint64_t at = 40;
   for (Chunk c; chunk_at(file, at, &c) && !is_id(file, at, "BODY"); at = c.next()) {
      if (is_id(file, at, "CAMG") && c.length >= 4 && at + 12 <= file.size() && (get_be32(&file[at + 8]) & 0x800))
         return Reason::IlbmHam;
      if (is_id(file, at, "DCOL"))
         return Reason::IlbmDirect;
   }
   return planes > 8 ? Reason::IlbmDeep : Reason::None;
}

/* ---- the file as the library's reader goes through it ---- */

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

enum class Walk { Read, EndsEarly, Damaged, Incomplete };

// Where the reader finds the pixels: the BODY chunk, and in it each row of
// each plane, the mask plane's among them.
struct Body {
   struct Row {
      uint64_t from, to;  // its first byte, and past its last
      bool mask;
   };
   uint64_t chunk = 0;
   int count = 0;
   std::vector<Row> rows;
};

// One row of `rowBytes` bytes at the cursor, uncompressed or ByteRun1, as
// the reader takes it; false where it would pass the end of the file.
bool take_row(Cursor &c, unsigned rowBytes, bool byteRun)
{
   if (!byteRun)
      return c.take(rowBytes);
   for (unsigned i = 0; i < rowBytes;) {
      if (c.done())
         return false;
      const uint8_t n = c.bytes[static_cast<size_t>(c.at++)];
      if (n < 128) {
         if (!c.take(n + 1u))
            return false;
         i += n + 1u;
      } else if (n > 128) {
         if (!c.take(1))
            return false;
         i += 257u - n;
      }
   }
   return true;
}

// The library's reader going through `file` from the chunk behind the
// 20-byte BMHD: each chunk by the reader's rules, until it has both a
// colour map and the pixels or has reached the end of the file. With
// `masked`, each row's planes are followed by a mask plane's row, which
// `body` records.
Walk walk_as_the_reader(const std::vector<uint8_t> &file, bool chunky, int planes, bool masked, bool byteRun,
                        unsigned w, unsigned h, Body *body)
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
         // The reader reads the rows the header's size calls for, whatever
         // length the chunk states: rows that run on past the chunk into
         // what follows it are damage.
         Cursor rows{file, c.at};
         if (masked && body->count > 0)
            return Walk::Damaged;
         body->chunk = id;
         body->count++;
         body->rows.clear();
         const unsigned rowBytes = row_bytes(chunky, w);
         const int rowsPerLine = chunky ? 1 : planes + (masked ? 1 : 0);
         for (unsigned y = 0; y < h; y++)
            for (int p = 0; p < rowsPerLine; p++) {
               const uint64_t start = rows.at;
               if (!take_row(rows, rowBytes, byteRun))
                  return Walk::EndsEarly;
               body->rows.push_back({start, rows.at, masked && p == planes});
            }
         if (rows.at - c.at > length)
            return Walk::Damaged;
         c.at = rows.at;
         pixels = true;
      } else if (!c.take(length + (length & 1))) {
         return Walk::EndsEarly;
      }
   } while (!(colours && pixels) && !c.done());
   return colours && pixels ? Walk::Read : Walk::Incomplete;
}

// `count` bytes of `value` as ByteRun1 packets.
void put_run(std::vector<uint8_t> &out, uint64_t count, uint8_t value)
{
   for (; count > 0;) {
      const uint64_t n = std::min<uint64_t>(count, 128);
      out.push_back(static_cast<uint8_t>(n == 1 ? 0 : 257 - n));
      out.push_back(value);
      count -= n;
   }
}

// What byte `k` of a plane's row of `rowBytes` keeps: the bits of its
// pixels, none past the row's `w`th (bytes past the row, where a run of the
// file's goes on, are left alone).
uint8_t kept_bits(uint8_t v, uint64_t k, unsigned w, unsigned rowBytes)
{
   if (k * 8 + 8 <= w || k >= rowBytes)
      return v;
   if (k * 8 >= w)
      return 0;
   return v & static_cast<uint8_t>(0xFF00 >> (w % 8));
}

// A plane's row from where the walk found it, the bits past its last pixel
// cleared: the reader writes a pixel for each set one, past the row's end
// and, on the last row, past the picture. A ByteRun1 run is cut where what
// it keeps changes. False, writing nothing, when no bit was set.
bool put_row_without_padding(const std::vector<uint8_t> &file, const Body::Row &row, unsigned w,
                             unsigned rowBytes, bool byteRun, std::vector<uint8_t> &out)
{
   const size_t start = out.size();
   bool changed = false;
   const auto put = [&](uint8_t v, uint64_t k) {
      const uint8_t kept = kept_bits(v, k, w, rowBytes);
      changed = changed || kept != v;
      out.push_back(kept);
   };
   if (!byteRun) {
      for (uint64_t k = 0; k < row.to - row.from; k++)
         put(file[static_cast<size_t>(row.from + k)], k);
   } else {
      for (uint64_t at = row.from, x = 0; at < row.to;) {
         const uint8_t n = file[static_cast<size_t>(at)];
         if (n < 128) {
            out.push_back(n);
            for (unsigned i = 0; i <= n; i++)
               put(file[static_cast<size_t>(at + 1 + i)], x++);
            at += n + 2u;
         } else if (n > 128) {
            const uint8_t v = file[static_cast<size_t>(at + 1)];
            const uint64_t count = 257u - n;
            for (uint64_t done = 0; done < count;) {
               const uint8_t kept = kept_bits(v, x + done, w, rowBytes);
               uint64_t same = 1;
               while (done + same < count && kept_bits(v, x + done + same, w, rowBytes) == kept)
                  same++;
               changed = changed || kept != v;
               put_run(out, same, kept);
               done += same;
            }
            x += count;
            at += 2;
         } else {
            out.push_back(n);
            at++;
         }
      }
   }
   if (!changed)
      out.resize(start);
   return changed;
}

// `file` with its rows as the reader is to take them: a mask plane's rows
// dropped, and a plane's row with bits set past its last pixel written
// again without them; the BODY's, the FORM's and the BMHD's account of them
// to match. Left as it is when no row needs it. Each row grows by 6 bytes at
// most (a run cut in four).
void rewrite_rows(std::vector<uint8_t> &file, const Body &body, unsigned w, unsigned rowBytes, bool chunky,
                  bool byteRun)
{
   if (body.rows.empty())
      return;
   const bool padded = !chunky && w < rowBytes * 8;
   const uint64_t first = body.rows.front().from, last = body.rows.back().to;
   std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(first));
   out.reserve(file.size());
   bool changed = false, masked = false;
   for (const Body::Row &row : body.rows) {
      if (row.mask) {
         changed = masked = true;
      } else if (padded && put_row_without_padding(file, row, w, rowBytes, byteRun, out)) {
         changed = true;
      } else {
         out.insert(out.end(), file.begin() + static_cast<long>(row.from), file.begin() + static_cast<long>(row.to));
      }
   }
   if (!changed)
      return;
   const int64_t grown = static_cast<int64_t>(out.size() - first) - static_cast<int64_t>(last - first);
   out.insert(out.end(), file.begin() + static_cast<long>(last), file.end());
   const auto add = [&](size_t at) {
      const int64_t v = static_cast<int64_t>(get_be32(&out[at])) + grown;
      put_be32(&out[at], static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)));
   };
   add(4);
   add(body.chunk + 4);
   if (masked)
      out[29] = 0;
   file.swap(out);
}

// A picture without a colour map is grey, as netpbm reads it: entry i of
// 2^planes is i * 255 / (2^planes - 1), rounded down. The map goes in right
// behind the BMHD.
void add_grey_colour_map(std::vector<uint8_t> &file, int planes)
{
   const unsigned n = 1u << planes;
   std::vector<uint8_t> chunk = {'C', 'M', 'A', 'P', 0, 0, 0, 0};
   put_be32(&chunk[4], 3 * n);
   for (unsigned i = 0; i < n; i++)
      chunk.insert(chunk.end(), 3, static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1)));
   file.insert(file.begin() + 40, chunk.begin(), chunk.end());
   put_be32(&file[4], get_be32(&file[4]) + static_cast<uint32_t>(chunk.size()));
}

}  // namespace

bool rewrite_lbm(std::vector<uint8_t> &file, Reason *reason)
{
   const auto refuse = [&](Reason why) {
      *reason = why;
      return false;
   };
   if (file.size() < 12)
      return file.size() >= 4 && is_id(file, 0, "FORM") ? refuse(Reason::EndsEarly) : true;
   if (!is_id(file, 0, "FORM") || !(is_id(file, 8, "ILBM") || is_id(file, 8, "PBM ")))
      return true;
   if (file.size() < 20)
      return refuse(Reason::EndsEarly);
   if (!is_id(file, 12, "BMHD") || get_be32(&file[16]) != 20)
      return true;
   if (file.size() < 40)
      return refuse(Reason::EndsEarly);
   const bool chunky = is_id(file, 8, "PBM ");
   if (!chunky) {
      const Reason kind = ilbm_refusal(file);
      if (kind != Reason::None)
         return refuse(kind);
   }
   // The reader takes the plane count and the compression as plain chars.
   const int planes = static_cast<signed char>(file[28]);
   const int compression = static_cast<signed char>(file[30]);
   if (planes > 8 || (compression != 0 && compression != 1))
      return true;
   // Paint programs store a brush's mask as a plane behind each row's; the
   // reader knows of none and would take it for the next row's first.
   const bool masked = !chunky && file[29] == 1;

   std::vector<uint8_t> cut = file;
   cut_colour_maps(cut);
   const unsigned w = get_be16(&file[20]), h = get_be16(&file[22]);
   const bool formCut = static_cast<uint64_t>(get_be32(&cut[4])) + 8 > cut.size();
   if (!formCut && planes >= 1 && !holds_chunk(cut, "CMAP"))
      add_grey_colour_map(cut, planes);
   Body body;
   switch (walk_as_the_reader(cut, chunky, planes, masked, compression == 1, w, h, &body)) {
   case Walk::Read:
      if (masked || !chunky)
         rewrite_rows(cut, body, w, row_bytes(chunky, w), chunky, compression == 1);
      file.swap(cut);
      return true;
   case Walk::EndsEarly:
      return refuse(Reason::EndsEarly);
   case Walk::Damaged:
      return refuse(Reason::Damaged);
   case Walk::Incomplete:
      break;
   }
   return refuse(formCut ? Reason::EndsEarly : Reason::Damaged);
}

namespace {

/* ---- the header's claim, the palette, the reader ---- */

// The first BMHD chunk of the FORM, looked for among the chunks before the
// picture's body, and the body: each plane of each row, uncompressed or
// ByteRun1, in which a run of two bytes makes up to 128.
HeaderClaim lbm_claim(int fd, long long size)
{
   HeaderClaim c;
   if (!starts_as(fd, size, "FORM", 4))
      return c;
   c.leastBytes = 12;
   unsigned char b[12];
   if (!read_at(fd, 0, b, sizeof b))
      return c;
   const bool chunky = memcmp(b + 8, "PBM ", 4) == 0;
   bool found = false;
   unsigned char bmhd[20];
   uint64_t at = 12;
   unsigned char id[4];
   Chunk chunk;
   for (int n = 0; n < 64 && chunk_at(fd, size, at, &chunk, id); n++, at = chunk.next()) {
      if (memcmp(id, "BMHD", 4) == 0 && !found) {
         needs(c, static_cast<long long>(at) + 8 + static_cast<long long>(sizeof bmhd));
         if (!read_at(fd, static_cast<long long>(at) + 8, bmhd, sizeof bmhd))
            return c;
         const long long least = c.leastBytes;
         c = claim_of(get_be16(bmhd), get_be16(bmhd + 2));
         c.leastBytes = least;
         found = true;
      }
      if (memcmp(id, "BODY", 4) == 0) {
         if (!found || !plausible(c.w, c.h) || bmhd[8] > 8 || bmhd[10] > 1)
            break;
         const long long rowBytes = row_bytes(chunky, static_cast<unsigned>(c.w));
         // A mask plane (masking 1) follows each row's planes.
         const long long rows = c.h * (chunky ? 1 : bmhd[8] + (bmhd[9] == 1 ? 1 : 0));
         needs(c, static_cast<long long>(at) + 8 + rows * (bmhd[10] == 1 ? (rowBytes + 127) / 128 * 2 : rowBytes));
         break;
      }
   }
   return c;
}

// The CMAP chunks before the picture's body. The reader clears the palette
// before it takes a chunk's entries.
void read_lbm_palette(const std::vector<uint8_t> &f, FilePalette *out)
{
   if (f.size() < 12 || memcmp(f.data(), "FORM", 4) != 0)
      return;
   uint64_t at = 12;
   for (Chunk c; chunk_at(f, at, &c) && !is_id(f, at, "BODY"); at = c.next())
      if (is_id(f, at, "CMAP")) {
         for (size_t i = 0; i < 192; i++)
            define_entry(out, i, 0, 0, 0);
         const size_t count = static_cast<size_t>(std::min<uint64_t>(c.length / 3, (f.size() - at - 8) / 3));
         for (size_t i = 0; i < count && i < 256; i++)
            define_entry(out, i, f[at + 8 + 3 * i], f[at + 9 + 3 * i], f[at + 10 + 3 * i]);
      }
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

// The library's LBM reader reads only from a file name: it gets a memory
// file holding the bytes once rewrite_lbm has checked them.
BITMAP *read_lbm(const std::vector<uint8_t> &file, PictureRole, RGB *palette, Reason *reason,
                 FilePalette *stored)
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
   return reader_outcome(picture, false, reason);
}

}  // namespace

bool is_lbm(const uint8_t *head, size_t size)
{
   return size >= 12 && memcmp(head, "FORM", 4) == 0 &&
          (memcmp(head + 8, "ILBM", 4) == 0 || memcmp(head + 8, "PBM ", 4) == 0);
}

extern const PictureFormat lbm_format = {
   "lbm", lbm_claim, nullptr, read_lbm, nullptr, nullptr, true, kLbmRewriteGrowth, is_lbm,
};
