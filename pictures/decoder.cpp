#include "pictures/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "pictures/formats.h"
#include "pictures/grey_levels.h"
#include "pictures/own_colours.h"

namespace {

// A picture read for its own colours is read as a depth picture is, at its
// own colour depth.
PictureRole reader_role(PictureRole role)
{
   return role == PictureRole::Colour ? PictureRole::Depth : role;
}

// The colour conversion `role` calls for (none for a depth picture, which
// comes back at its own colour depth); returns the one it replaces.
int set_conversion_for(PictureRole role)
{
   const int conversion = get_color_conversion();
   if (reader_role(role) == PictureRole::Depth)
      set_color_conversion(COLORCONV_NONE);
   return conversion;
}

// The format's reader with the colour conversion `role` calls for, a
// failure to find memory included.
BITMAP *read_with_library(const PictureFormat &format, const PictureFile &file, PictureRole role, RGB *palette,
                          Reason *reason, FilePalette *stored)
{
   *reason = Reason::None;
   const int conversion = set_conversion_for(role);
   BITMAP *picture = nullptr;
   try {
      picture = format.read(file.bytes, reader_role(role), palette, reason, stored);
   } catch (const std::bad_alloc &) {
      *reason = Reason::Memory;
   }
   set_color_conversion(conversion);
   return picture;
}

// Whether the file defines at least one entry and every one it defines is
// grey (red = green = blue): such a picture is a greyscale picture stored
// with a palette.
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

// How the values of a picture as its reader makes it become the program's:
// grey levels from its colour depth, then, for a paletted depth picture whose
// palette is all grey, each index the grey level of its entry, exactly as
// the file stores it (depth maps are grey); for the Colour role, each
// pixel's own colours.
struct ValueRule {
   GreyRows grey;
   bool mapped = false;
   uint8_t level[256] = {};
   bool colours = false;
   ColourRows rgb;
};

// All of the answer but its pixels, for a w x h picture read at `depth`
// with `palette` as the reader leaves it, having started from `start`
// (`formatGrey`: the format's rule takes the file for grey levels), and the
// rule for its values. False for a picture the role cannot take: a repeat
// picture must come back at 8 bits.
bool settle(PictureRole role, int w, int h, int depth, bool formatGrey, const FilePalette &stored,
            const RGB *palette, const RGB *start, DecodedPicture *head, ValueRule *rule)
{
   if (role == PictureRole::Colour) {
      rule->colours = true;
      if (!colour_rows_for(depth, depth != 8 || formatGrey, stored, palette, &rule->rgb))
         return false;
      head->w = w;
      head->h = h;
      head->channels = 3;
      head->greyLevels = false;
      for (int i = 0; i < 256; i++) {
         head->defined[i] = false;
         head->palette[i] = RGB{0, 0, 0, 0};
      }
      return true;
   }
   if ((role == PictureRole::Repeat && depth != 8) || !grey_rows_for(depth, &rule->grey))
      return false;
   bool greyLevels = role == PictureRole::Depth && (depth != 8 || formatGrey);
   if (role == PictureRole::Depth && !greyLevels && is_grey_palette(stored)) {
      bool same = true;
      for (int i = 0; i < 256; i++) {
         rule->level[i] = stored.defined[i] ? stored.rgb[i][0] : 0;
         same = same && rule->level[i] == i;
      }
      // Where each entry's grey level is its own index, the indices are the
      // values: copied, not looked up.
      rule->mapped = !same;
      greyLevels = true;
   }
   head->w = w;
   head->h = h;
   head->channels = 1;
   head->greyLevels = greyLevels;
   for (int i = 0; i < 256; i++) {
      const RGB &entry = palette[i];
      head->defined[i] =
          !greyLevels && (entry.r != start[i].r || entry.g != start[i].g || entry.b != start[i].b);
      head->palette[i] = head->defined[i] ? entry : RGB{0, 0, 0, 0};
   }
   return true;
}

void apply_rule(const ValueRule &rule, const unsigned char *from, size_t w, uint8_t *to)
{
   if (rule.colours) {
      colour_row(rule.rgb, from, w, to);
      return;
   }
   if (rule.mapped) {
      // Mapped pictures are 8-bit: one pass.
      for (size_t x = 0; x < w; x++)
         to[x] = rule.level[from[x]];
      return;
   }
   grey_row(rule.grey, from, w, to);
}

// Whether the format's rule takes the file at `fd` for grey levels.
bool holds_grey_levels(const PictureFormat &format, int fd)
{
   if (!format.holdsGreyLevels)
      return false;
   uint8_t head[64];
   ssize_t n;
   while ((n = pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
   }
   return n > 0 && format.holdsGreyLevels(head, static_cast<size_t>(n));
}

// A picture on its way from a format's row reader to a PictureSink.
struct Streamed {
   PictureRole role;
   const RGB *start;
   const RGB *palette;  // as the reader leaves it
   const FilePalette *stored;
   bool formatGrey;
   const PictureSink *out;
   ValueRule rule;
   size_t w = 0;
   size_t channels = 1;
   std::vector<uint8_t> values;
};

Reason streamed_begin(void *context, int w, int h, int depth)
{
   Streamed &s = *static_cast<Streamed *>(context);
   DecodedPicture head;
   if (w <= 0 || h <= 0 ||
       !settle(s.role, w, h, depth, s.formatGrey, *s.stored, s.palette, s.start, &head, &s.rule))
      return Reason::Damaged;
   s.w = static_cast<size_t>(w);
   s.channels = static_cast<size_t>(head.channels);
   return s.out->begin(s.out->context, head);
}

Reason streamed_rows(void *context, const uint8_t *first, ptrdiff_t stride, int count)
{
   Streamed &s = *static_cast<Streamed *>(context);
   const size_t row = s.w * s.channels;
   // Rows the rule leaves as they are go on from the reader's own buffer
   // where they lie in order in it.
   if (!s.rule.colours && !s.rule.mapped && s.rule.grey.depth == 8 && stride == static_cast<ptrdiff_t>(row))
      return s.out->rows(s.out->context, first, count);
   s.values.resize(row * static_cast<size_t>(count));
   for (int k = 0; k < count; k++)
      apply_rule(s.rule, first + k * stride, s.w, s.values.data() + row * static_cast<size_t>(k));
   return s.out->rows(s.out->context, s.values.data(), count);
}

// Gathers a streamed picture into a DecodedPicture.
Reason gather_begin(void *context, const DecodedPicture &head)
{
   DecodedPicture &out = *static_cast<DecodedPicture *>(context);
   out = head;
   out.pixels.reserve(static_cast<size_t>(head.w) * static_cast<size_t>(head.h) * static_cast<size_t>(head.channels));
   return Reason::None;
}

Reason gather_rows(void *context, const uint8_t *values, int count)
{
   DecodedPicture &out = *static_cast<DecodedPicture *>(context);
   out.pixels.insert(out.pixels.end(), values,
                     values + static_cast<size_t>(out.w) * static_cast<size_t>(out.channels) * static_cast<size_t>(count));
   return Reason::None;
}

}  // namespace

bool read_picture_file(int fd, const std::string &ext, PictureFile *file)
{
   file->ext = ext;
   file->bytes.clear();
   // Only as much as the reader can take, where the file tells; to its
   // end otherwise.
   off_t end = -1;
   struct stat st;
   const PictureFormat *format = find_format(ext);
   if (fstat(fd, &st) == 0 && st.st_size > 0) {
      const long long extent = format && format->extent ? format->extent(fd, st.st_size) : st.st_size;
      if (extent < st.st_size)
         end = static_cast<off_t>(extent);
      file->bytes.reserve(static_cast<size_t>(extent));
   }
   uint8_t chunk[65536];
   for (off_t at = 0; end < 0 || at < end;) {
      const size_t want = end < 0 ? sizeof chunk : std::min(sizeof chunk, static_cast<size_t>(end - at));
      const ssize_t n = pread(fd, chunk, want, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return false;
      if (n == 0)
         return true;
      file->bytes.insert(file->bytes.end(), chunk, chunk + n);
      at += n;
   }
   return true;
}

bool decode_picture_from(const PictureFile &file, PictureRole role, const RGB *start,
                         DecodedPicture *out, Reason *reason)
{
   const PictureFormat *format = find_format(file.ext);
   if (!format) {
      *reason = Reason::Unsupported;
      return false;
   }
   // On the heap, where a reader writing past its end meets a guard page
   // in the decoder process.
   std::vector<RGB> palette(start, start + 256);
   FilePalette stored;
   BITMAP *picture = read_with_library(*format, file, role, palette.data(), reason,
                                       role != PictureRole::Repeat ? &stored : nullptr);
   if (!picture)
      return false;
   const bool formatGrey = format->holdsGreyLevels && format->holdsGreyLevels(file.bytes.data(), file.bytes.size());
   ValueRule rule;
   if (!is_memory_bitmap(picture) || !settle(role, picture->w, picture->h, bitmap_color_depth(picture), formatGrey,
                                             stored, palette.data(), start, out, &rule)) {
      destroy_bitmap(picture);
      *reason = Reason::Damaged;
      return false;
   }
   // Grown row by row rather than cleared first and written over.
   const size_t w = static_cast<size_t>(picture->w);
   const size_t row = w * static_cast<size_t>(out->channels);
   try {
      out->pixels.clear();
      out->pixels.reserve(row * static_cast<size_t>(picture->h));
      for (int y = 0; y < picture->h; y++) {
         out->pixels.resize(out->pixels.size() + row);
         apply_rule(rule, picture->line[y], w, out->pixels.data() + out->pixels.size() - row);
      }
   } catch (const std::bad_alloc &) {
      destroy_bitmap(picture);
      *reason = Reason::Memory;
      return false;
   }
   destroy_bitmap(picture);
   return true;
}

StreamOutcome stream_picture(int fd, const std::string &ext, PictureRole role, const RGB *start,
                             const PictureSink &sink, Reason *reason)
{
   const PictureFormat *format = find_format(ext);
   struct stat st;
   if (!format || !format->stream || fstat(fd, &st) != 0)
      return StreamOutcome::NotTaken;
   StreamOutcome outcome = StreamOutcome::Failed;
   const int conversion = set_conversion_for(role);
   try {
      std::vector<RGB> palette(start, start + 256);
      FilePalette stored;
      Streamed s{role, start, palette.data(), &stored, role != PictureRole::Repeat && holds_grey_levels(*format, fd),
                 &sink, ValueRule(), 0, 1, std::vector<uint8_t>()};
      const RowSink rows = {&s, streamed_begin, streamed_rows};
      *reason = Reason::None;
      outcome = format->stream(fd, st.st_size, reader_role(role), palette.data(),
                               role != PictureRole::Repeat ? &stored : nullptr, rows, reason);
   } catch (const std::bad_alloc &) {
      *reason = Reason::Memory;
   }
   set_color_conversion(conversion);
   return outcome;
}

// Palette components are 6-bit, so a component of 0xFF marks an entry the
// reader has not written.
bool decode_picture(const std::string &path, PictureRole role, DecodedPicture *out,
                    Reason *reason)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      *reason = Reason::Damaged;
      return false;
   }
   PALETTE unwritten;
   for (RGB &entry : unwritten) {
      entry.r = entry.g = entry.b = 0xFF;
      entry.filler = 0;
   }
   const PictureSink gather = {out, gather_begin, gather_rows};
   const StreamOutcome streamed = stream_picture(fd, file_extension(path), role, unwritten, gather, reason);
   if (streamed != StreamOutcome::NotTaken) {
      close(fd);
      return streamed == StreamOutcome::Done;
   }
   PictureFile file;
   bool read = false;
   try {
      read = read_picture_file(fd, file_extension(path), &file);
   } catch (const std::bad_alloc &) {
      close(fd);
      *reason = Reason::Memory;
      return false;
   }
   close(fd);
   if (!read) {
      *reason = Reason::Damaged;
      return false;
   }
   return decode_picture_from(file, role, unwritten, out, reason);
}
