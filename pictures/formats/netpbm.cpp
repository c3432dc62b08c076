// netpbm's formats: PBM, PGM and PPM (plain and raw) and PAM, read and
// written with netpbm's own library, whose errors jump back here instead of
// ending the process. One reader takes any of them under any of their
// extensions, as netpbm's programs do; the extension chooses what is
// written: PGM grey levels, PPM or PAM colours, PNM whichever of PGM and PPM
// holds the picture. PBM is read only.
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <netpbm/pam.h>

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <vector>

#include "pictures/descriptor_sink.h"
#include "pictures/formats/kit.h"
#include "pictures/grey_levels.h"

namespace {

/* ---- the header ---- */

bool is_space(uint8_t c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_netpbm(const uint8_t *head, size_t size)
{
   return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && is_space(head[2]);
}

// What a header says, as far as the claim and the extent need it.
struct Header {
   char kind = 0;  // '1' to '7'
   long long w = 0, h = 0, depth = 1, maxval = 1;
   size_t length = 0;  // the header's bytes, up to the raster
   bool raw() const { return kind >= '4'; }
};

// How far a header could be read: whole, cut short by the end of the bytes
// at hand, or holding what no header does.
enum class Parsed { Whole, Short, Bad };

// A decimal number at `*at`, stopping growing past any size a picture has.
Parsed number_at(const uint8_t *b, size_t size, size_t *at, long long *value)
{
   if (*at >= size)
      return Parsed::Short;
   if (b[*at] < '0' || b[*at] > '9')
      return Parsed::Bad;
   long long v = 0;
   for (; *at < size && b[*at] >= '0' && b[*at] <= '9'; ++*at)
      v = v < (1LL << 40) ? v * 10 + (b[*at] - '0') : v;
   *value = v;
   return *at < size ? Parsed::Whole : Parsed::Short;
}

// PBM, PGM, PPM: numbers parted by white space and comments, then one
// white-space character before the raster.
Parsed parse_pnm(const uint8_t *b, size_t size, Header *out)
{
   const int count = out->kind == '1' || out->kind == '4' ? 2 : 3;
   long long values[3] = {0, 0, 1};
   size_t at = 2;
   for (int k = 0; k < count; k++) {
      for (;;) {
         if (at < size && is_space(b[at]))
            at++;
         else if (at < size && b[at] == '#')
            while (at < size && b[at] != '\n' && b[at] != '\r')
               at++;
         else
            break;
      }
      const Parsed number = number_at(b, size, &at, &values[k]);
      if (number != Parsed::Whole)
         return number;
   }
   if (!is_space(b[at]))
      return Parsed::Bad;
   out->w = values[0];
   out->h = values[1];
   out->maxval = values[2];
   out->depth = out->kind == '3' || out->kind == '6' ? 3 : 1;
   out->length = at + 1;
   return Parsed::Whole;
}

// PAM: lines of a keyword and its value, up to ENDHDR.
Parsed parse_pam(const uint8_t *b, size_t size, Header *out)
{
   for (size_t at = 3; at < size;) {
      const uint8_t *end = static_cast<const uint8_t *>(memchr(b + at, '\n', size - at));
      if (!end)
         break;
      const std::string line(b + at, end);
      at = static_cast<size_t>(end - b) + 1;
      const size_t word = line.find_first_of(" \t");
      const std::string key = line.substr(0, word);
      if (key == "ENDHDR") {
         out->length = at;
         return Parsed::Whole;
      }
      size_t value = word == std::string::npos ? line.size() : line.find_first_not_of(" \t", word);
      long long n = 0;
      if (value == std::string::npos ||
          number_at(reinterpret_cast<const uint8_t *>(line.data()), line.size(), &value, &n) == Parsed::Bad)
         continue;  // the library judges what it does not know
      if (key == "WIDTH")
         out->w = n;
      else if (key == "HEIGHT")
         out->h = n;
      else if (key == "DEPTH")
         out->depth = n;
      else if (key == "MAXVAL")
         out->maxval = n;
   }
   return Parsed::Short;
}

// The header at the start of `b`.
Parsed parse_header(const uint8_t *b, size_t size, Header *out)
{
   if (!is_netpbm(b, size))
      return Parsed::Bad;
   out->kind = static_cast<char>(b[1]);
   return out->kind == '7' ? parse_pam(b, size, out) : parse_pnm(b, size, out);
}

// The raster's bytes in a raw file, or in a plain one the fewest it can
// take (a character for each sample).
long long raster_bytes(const Header &header)
{
   const long long samples = header.w * header.h * header.depth;
   if (!header.raw())
      return samples;
   if (header.kind == '4')
      return (header.w + 7) / 8 * header.h;
   return samples * (header.maxval > 255 ? 2 : 1);
}

// Comments may make a header long; one longer than this is left to the
// library.
const size_t kHeaderRead = 64 * 1024;

Parsed read_header(int fd, long long size, Header *header)
{
   std::vector<uint8_t> head(static_cast<size_t>(std::min<long long>(size, kHeaderRead)));
   if (!read_at(fd, 0, head.data(), head.size()))
      return Parsed::Bad;
   const Parsed parsed = parse_header(head.data(), head.size(), header);
   // Cut short by the end of the file, not by the bytes read.
   return parsed == Parsed::Short && head.size() < static_cast<size_t>(size) ? Parsed::Bad : parsed;
}

bool sound(const Header &h)
{
   return plausible(h.w, h.h) && h.depth >= 1 && h.depth <= 64 && h.maxval >= 1 && h.maxval <= 65535;
}

/* ---- the claim, the extent ---- */

HeaderClaim netpbm_claim(int fd, long long size)
{
   HeaderClaim c;
   Header header;
   const Parsed parsed = read_header(fd, size, &header);
   if (parsed == Parsed::Whole) {
      c = claim_of(header.w, header.h);
      c.leastBytes = static_cast<long long>(header.length);
      if (sound(header))
         needs(c, static_cast<long long>(header.length) + raster_bytes(header));
   } else if (parsed == Parsed::Short) {
      // The file ends inside its header.
      c.leastBytes = size + 1;
   }
   return c;
}

// A raw picture ends where its raster does (netpbm reads a stream of them);
// a plain one where reading it finds.
long long netpbm_extent(int fd, long long size)
{
   Header header;
   if (read_header(fd, size, &header) != Parsed::Whole || !header.raw() || !sound(header))
      return size;
   return std::min(size, static_cast<long long>(header.length) + raster_bytes(header));
}

/* ---- the reader ---- */

// How much of struct pam the caller knows, up to and with a member, as
// PAM_STRUCT_SIZE tells it but without its access through a null pointer.
const unsigned kPamThroughOpacity = offsetof(struct pam, opacity_plane) + sizeof(pam::opacity_plane);
const unsigned kPamThroughTupleType = offsetof(struct pam, tuple_type) + sizeof(pam::tuple_type);

void say_nothing(const char *)
{
}

// Runs `step` with netpbm's errors jumping back here instead of ending the
// process: false when one did. The jump skips destructors, so nothing
// `step` makes may need one.
template <typename Step>
bool under_netpbm(const Step &step)
{
   jmp_buf jump;
   jmp_buf *before = nullptr;
   pm_setjmpbufsave(&jump, &before);
   if (setjmp(jump)) {
      pm_setjmpbuf(before);
      return false;
   }
   step();
   pm_setjmpbuf(before);
   return true;
}

// The rows into `picture` (8-bit grey levels, or 24-bit colours), each
// sample through `level`, netpbm's maxval made 255.
void read_rows(struct pam *pam, tuple *row, BITMAP *picture, const uint8_t *level)
{
   const unsigned green = pam->color_depth == 1 ? 0 : 1, blue = 2 * green;
   const unsigned long maxval = pam->maxval;
   for (int y = 0; y < pam->height; y++) {
      pnm_readpamrow(pam, row);
      for (int x = 0; x < pam->width; x++) {
         const sample *s = row[x];
         if (bitmap_color_depth(picture) == 8)
            picture->line[y][x] = level[std::min(s[0], maxval)];
         else
            _putpixel24(picture, x, y,
                        makecol24(level[std::min(s[0], maxval)], level[std::min(s[green], maxval)],
                                  level[std::min(s[blue], maxval)]));
      }
   }
}

// Grey levels scaled from 0..maxval to 0..255 rounding to nearest, halves
// up, as 16-bit PNG depth pictures are read: round(v * 255 / maxval).
std::vector<uint8_t> levels(unsigned long maxval)
{
   std::vector<uint8_t> level(maxval + 1);
   for (unsigned long v = 0; v <= maxval; v++)
      level[v] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
   return level;
}

// A grey depth picture comes back as 8 bits of grey levels; any other as 24
// bits, brought down to 8 for a repeat picture by the library, as its own
// readers bring a true-colour file down. Alpha means nothing here.
BITMAP *read_netpbm(const std::vector<uint8_t> &file, PictureRole role, RGB *palette, Reason *reason,
                    FilePalette *)
{
   if (file.empty()) {
      *reason = Reason::EndsEarly;
      return nullptr;
   }
   pm_setusererrormsgfn(say_nothing);
   pm_setusermessagefn(say_nothing);
   FILE *f = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
   if (!f) {
      *reason = Reason::Memory;
      return nullptr;
   }
   // A null comment_p among the rest: no comments are kept.
   struct pam pam;
   memset(&pam, 0, sizeof pam);
   BITMAP *picture = nullptr;
   tuple *row = nullptr;
   *reason = Reason::None;
   if (!under_netpbm([&] { pnm_readpaminit(f, &pam, kPamThroughOpacity); })) {
      *reason = feof(f) ? Reason::EndsEarly : Reason::Damaged;
   } else if (!pam.visual || (pam.color_depth != 1 && pam.color_depth != 3)) {
      *reason = Reason::PamUnsupported;
   } else if (!plausible(pam.width, pam.height)) {
      *reason = Reason::LargerThanLimit;
   } else {
      const bool grey = pam.color_depth == 1 && role == PictureRole::Depth;
      const std::vector<uint8_t> level = levels(pam.maxval);
      picture = create_bitmap_ex(grey ? 8 : 24, pam.width, pam.height);
      if (!picture || !under_netpbm([&] { row = pnm_allocpamrow(&pam); }))
         *reason = Reason::Memory;
      else if (!under_netpbm([&] { read_rows(&pam, row, picture, level.data()); }))
         *reason = feof(f) ? Reason::EndsEarly : Reason::Damaged;
   }
   if (row)
      pnm_freepamrow(row);
   fclose(f);
   if (*reason != Reason::None) {
      if (picture)
         destroy_bitmap(picture);
      return nullptr;
   }
   const int depth = _color_load_depth(bitmap_color_depth(picture), FALSE);
   if (depth != bitmap_color_depth(picture)) {
      picture = _fixup_loaded_bitmap(picture, palette, depth);
      if (!picture)
         *reason = Reason::Memory;
   }
   return picture;
}

// Every netpbm picture read here gives grey levels: a grey one comes back
// as 8 bits of them, any other at 24 bits.
bool netpbm_holds_grey_levels(const uint8_t *head, size_t size)
{
   return is_netpbm(head, size);
}

/* ---- the writers ---- */

enum class Written { Pgm, Ppm, Pam, Pnm };

// Each pixel's red, green and blue at 8 bits: an 8-bit picture's from its
// palette entry, the 6-bit components widened as the library writes them.
void pixel_row(BITMAP *picture, const RGB *palette, int y, uint8_t *rgb)
{
   const int depth = bitmap_color_depth(picture);
   for (int x = 0; x < picture->w; x++, rgb += 3) {
      if (depth == 8) {
         const RGB &e = palette[picture->line[y][x]];
         rgb[0] = static_cast<uint8_t>(e.r << 2 | e.r >> 4);
         rgb[1] = static_cast<uint8_t>(e.g << 2 | e.g >> 4);
         rgb[2] = static_cast<uint8_t>(e.b << 2 | e.b >> 4);
      } else {
         const int c = getpixel(picture, x, y);
         rgb[0] = static_cast<uint8_t>(getr_depth(depth, c));
         rgb[1] = static_cast<uint8_t>(getg_depth(depth, c));
         rgb[2] = static_cast<uint8_t>(getb_depth(depth, c));
      }
   }
}

bool all_grey(BITMAP *picture, const RGB *palette, std::vector<uint8_t> *rgb)
{
   for (int y = 0; y < picture->h; y++) {
      pixel_row(picture, palette, y, rgb->data());
      for (size_t i = 0; i < rgb->size(); i += 3)
         if ((*rgb)[i] != (*rgb)[i + 1] || (*rgb)[i + 1] != (*rgb)[i + 2])
            return false;
   }
   return true;
}

// The header and the rows, onto the stream the header names.
void write_rows(struct pam *pam, tuple *row, BITMAP *picture, const RGB *palette, uint8_t *rgb)
{
   pnm_writepaminit(pam);
   for (int y = 0; y < picture->h; y++) {
      pixel_row(picture, palette, y, rgb);
      for (int x = 0; x < picture->w; x++) {
         const uint8_t *c = rgb + 3 * x;
         if (pam->depth == 1) {
            row[x][0] = luma_601(c[0], c[1], c[2]);
         } else {
            row[x][0] = c[0];
            row[x][1] = c[1];
            row[x][2] = c[2];
         }
      }
      pnm_writepamrow(pam, row);
   }
}

// A PGM holds the grey level of each pixel's colour, 0.299 R + 0.587 G +
// 0.114 B rounded (the colours themselves where they are grey).
std::string write_netpbm(FILE *f, BITMAP *picture, const RGB *palette, Written kind)
{
   pm_setusererrormsgfn(say_nothing);
   pm_setusermessagefn(say_nothing);
   std::vector<uint8_t> rgb(static_cast<size_t>(picture->w) * 3);
   if (kind == Written::Pnm)
      kind = all_grey(picture, palette, &rgb) ? Written::Pgm : Written::Ppm;
   struct pam pam;
   memset(&pam, 0, sizeof pam);
   pam.size = sizeof pam;
   pam.len = kPamThroughTupleType;
   pam.file = f;
   pam.format = kind == Written::Pgm ? RPGM_FORMAT : kind == Written::Ppm ? RPPM_FORMAT : PAM_FORMAT;
   pam.plainformat = 0;
   pam.width = picture->w;
   pam.height = picture->h;
   pam.depth = kind == Written::Pgm ? 1 : 3;
   pam.maxval = 255;
   pam.bytes_per_sample = 1;
   strcpy(pam.tuple_type, kind == Written::Pgm ? PAM_PGM_TUPLETYPE : PAM_PPM_TUPLETYPE);
   tuple *row = nullptr;
   if (!under_netpbm([&] { row = pnm_allocpamrow(&pam); }))
      return reason_text(Reason::WriteFailed, strerror(ENOMEM));
   const bool written = under_netpbm([&] { write_rows(&pam, row, picture, palette, rgb.data()); });
   pnm_freepamrow(row);
   return written ? "" : reason_text(Reason::WriteFailed, "the library could not write the picture");
}

std::string writer(int fd, BITMAP *picture, const RGB *palette, Written kind)
{
   return write_with_stream(fd, [&](FILE *f) { return write_netpbm(f, picture, palette, kind); });
}

std::string write_pgm(int fd, BITMAP *picture, const RGB *palette)
{
   return writer(fd, picture, palette, Written::Pgm);
}

std::string write_ppm(int fd, BITMAP *picture, const RGB *palette)
{
   return writer(fd, picture, palette, Written::Ppm);
}

std::string write_pam(int fd, BITMAP *picture, const RGB *palette)
{
   return writer(fd, picture, palette, Written::Pam);
}

std::string write_pnm(int fd, BITMAP *picture, const RGB *palette)
{
   return writer(fd, picture, palette, Written::Pnm);
}

}  // namespace

// One reader for all; the .pnm row stands for them all on standard input.
extern const PictureFormat pbm_format = {
   "pbm", netpbm_claim, netpbm_extent, read_netpbm, netpbm_holds_grey_levels, nullptr, false, 0,
};
extern const PictureFormat pgm_format = {
   "pgm", netpbm_claim, netpbm_extent, read_netpbm, netpbm_holds_grey_levels, write_pgm, false, 0,
};
extern const PictureFormat ppm_format = {
   "ppm", netpbm_claim, netpbm_extent, read_netpbm, netpbm_holds_grey_levels, write_ppm, false, 0,
};
extern const PictureFormat pam_format = {
   "pam", netpbm_claim, netpbm_extent, read_netpbm, netpbm_holds_grey_levels, write_pam, false, 0,
};
extern const PictureFormat pnm_format = {
   "pnm", netpbm_claim, netpbm_extent, read_netpbm, netpbm_holds_grey_levels, write_pnm, false, 0, is_netpbm,
};
