#include "app/straight_rows.h"

#include <cstring>
#include <new>

#include "pictures/formats/bmp.h"
#include "pictures/descriptor_sink.h"
#include "pictures/formats.h"
#include "pictures/write_all.h"
#include "process/huge_pages.h"

bool straight_rows_fit(const RunSettings &settings, int bits, int band, const StripLayout &layout,
                       const RGB *palette)
{
   const std::string format = output_format(settings);
   const std::string ext = format.empty() ? file_extension(settings.outputPath) : format;
   if (!settings.batch || settings.frames || settings.linked || bits != 8 || band != 0 || ext != "bmp" ||
       (layout.pattern && layout.keepAspect))
      return false;
   for (int i = 0; i < 256; i++)
      if (palette[i].r > 63 || palette[i].g > 63 || palette[i].b > 63)
         return false;
   return true;
}

bool start_straight_file(BITMAP *depth, const StripLayout &layout, StraightFile *file)
{
   end_straight_file(file);
   if (!start_copy_rows(layout, depth->w, &file->rows))
      return false;
   file->w = file->rows.width;
   file->h = depth->h;
   file->size = bmp_rows_size(file->w, file->h);
   // Not cleared: every byte is written once.
   file->bytes.reset(new (std::nothrow) unsigned char[file->size]);
   if (!file->bytes) {
      end_straight_file(file);
      return false;
   }
   prefer_huge_pages(file->bytes.get(), file->size);
   return true;
}

void end_straight_file(StraightFile *file)
{
   end_copy_rows(&file->rows);
   file->bytes.reset();
   file->size = 0;
}

void build_straight_rows(BITMAP *depth, const Dots &start, const RowsDone &done, StraightFile *file)
{
   Dots dots = start;
   const size_t padding = bmp_rows_stride(file->w) - static_cast<size_t>(file->w);
   for (int y = 0; y < file->h; y++) {
      unsigned char *row = file->bytes.get() + bmp_row_offset(file->w, file->h, y);
      copy_row_straight(file->rows, depth->line[y], y, &dots, row);
      memset(row + file->w, 0, padding);
      if (done)
         done(y + 1);
   }
}

std::string write_straight_file(int fd, StraightFile *file, const RGB *palette)
{
   bmp_rows_header(file->w, file->h, palette, file->bytes.get());
   const int err = write_all(fd, file->bytes.get(), file->size);
   return err ? write_failure(err) : "";
}
