#include "app/straight_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

// Rows `first` up to `end`, their dots drawn from `dots` as it stands at
// row `first`.
void build_band(BITMAP *depth, Dots dots, int first, int end, StraightFile *file, std::atomic<int> *built,
                const RowsDone &done)
{
   const size_t padding = bmp_rows_stride(file->w) - static_cast<size_t>(file->w);
   for (int y = first; y < end; y++) {
      unsigned char *row = file->bytes.get() + bmp_row_offset(file->w, file->h, y);
      copy_row_straight(file->rows, depth->line[y], y, &dots, row);
      memset(row + file->w, 0, padding);
      const int count = ++*built;
      if (done)
         done(count);
   }
}

}  // namespace

void build_straight_rows(BITMAP *depth, const Dots &start, int jobs, const RowsDone &done, StraightFile *file)
{
   // A thread for each quarter million pixels at least: fewer would cost
   // more to start than they save.
   const long long pixels = static_cast<long long>(file->w) * file->h;
   const int bands = static_cast<int>(std::clamp<long long>(pixels >> 18, 1, std::max(1, std::min(jobs, file->h))));
   const uint64_t drawsPerRow = file->rows.layout.pattern ? 0 : static_cast<uint64_t>(file->rows.layout.stripWidth);
   const auto band_start = [&](int k) { return static_cast<int>(static_cast<long long>(file->h) * k / bands); };
   std::atomic<int> built{0};
   std::vector<std::thread> threads;
   // This thread makes the first band and tells the rows made; a band whose
   // thread cannot be started is made here too.
   for (int k = 1; k < bands; k++) {
      const int first = band_start(k), end = band_start(k + 1);
      const Dots dots = dots_after(start, drawsPerRow * static_cast<uint64_t>(first));
      try {
         threads.emplace_back(build_band, depth, dots, first, end, file, &built, RowsDone());
      } catch (const std::system_error &) {
         build_band(depth, dots, first, end, file, &built, RowsDone());
      }
   }
   build_band(depth, start, 0, band_start(1), file, &built, done);
   for (std::thread &t : threads)
      t.join();
}

std::string write_straight_file(int fd, StraightFile *file, const RGB *palette)
{
   bmp_rows_header(file->w, file->h, palette, file->bytes.get());
   const int err = write_all_early(fd, file->bytes.get(), file->size);
   return err ? write_failure(err) : "";
}
