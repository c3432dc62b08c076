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
       (layout.pattern && layout.keepAspect) || layout.oversample > 1 ||
       (layout.start != StripStart::Usual && layout.start != StripStart::Left))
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
   // Some megabytes of rows at a time; every byte of them is written before
   // it goes out, so the pieces are not cleared.
   const size_t stride = bmp_rows_stride(file->w);
   file->pieceRows = static_cast<int>(std::clamp<size_t>((size_t{4} << 20) / stride, 1, static_cast<size_t>(file->h)));
   const size_t bytes = stride * static_cast<size_t>(file->pieceRows);
   file->piece.reset(new (std::nothrow) unsigned char[bytes]);
   if (!file->piece) {
      end_straight_file(file);
      return false;
   }
   prefer_huge_pages(file->piece.get(), bytes);
   // Without a second piece each is written before the next is built.
   if (file->pieceRows < file->h) {
      file->spare.reset(new (std::nothrow) unsigned char[bytes]);
      if (file->spare)
         prefer_huge_pages(file->spare.get(), bytes);
   }
   return true;
}

void end_straight_file(StraightFile *file)
{
   end_copy_rows(&file->rows);
   file->piece.reset();
   file->spare.reset();
   file->pieceRows = 0;
}

namespace {

// Rows `first` up to `end`, their dots drawn from `dots` as it stands at
// row `first`, into the piece whose rows end at `high`, bottom-up.
void build_band(BITMAP *depth, Dots dots, int first, int end, int high, StraightFile *file,
                std::atomic<int> *built, const RowsDone &done)
{
   const size_t stride = bmp_rows_stride(file->w);
   const size_t padding = stride - static_cast<size_t>(file->w);
   for (int y = first; y < end; y++) {
      unsigned char *row = file->piece.get() + stride * static_cast<size_t>(high - 1 - y);
      copy_row_straight(file->rows, depth->line[y], y, &dots, row);
      memset(row + file->w, 0, padding);
      const int count = ++*built;
      if (done)
         done(count);
   }
}

// Rows `low` up to `high` into the piece, in bands on up to `jobs` threads.
void build_piece(BITMAP *depth, const Dots &start, int jobs, int low, int high, StraightFile *file,
                 std::atomic<int> *built, const RowsDone &done)
{
   // A thread for each quarter million pixels at least: fewer would cost
   // more to start than they save.
   const long long pixels = static_cast<long long>(file->w) * (high - low);
   const int bands = static_cast<int>(std::clamp<long long>(pixels >> 18, 1, std::max(1, std::min(jobs, high - low))));
   const uint64_t drawsPerRow = file->rows.layout.pattern ? 0 : static_cast<uint64_t>(file->rows.layout.stripWidth);
   const auto band_start = [&](int k) { return low + static_cast<int>(static_cast<long long>(high - low) * k / bands); };
   const auto dots_at = [&](int y) { return dots_after(start, drawsPerRow * static_cast<uint64_t>(y)); };
   std::vector<std::thread> threads;
   // This thread makes the first band and tells the rows made; a band whose
   // thread cannot be started is made here too.
   for (int k = 1; k < bands; k++) {
      const int first = band_start(k), end = band_start(k + 1);
      try {
         threads.emplace_back(build_band, depth, dots_at(first), first, end, high, file, built, RowsDone());
      } catch (const std::system_error &) {
         build_band(depth, dots_at(first), first, end, high, file, built, RowsDone());
      }
   }
   build_band(depth, dots_at(low), low, band_start(1), high, file, built, done);
   for (std::thread &t : threads)
      t.join();
}

}  // namespace

std::string write_straight_file(int fd, BITMAP *depth, const Dots &dots, int jobs, const RowsDone &done,
                                StraightFile *file, const RGB *palette)
{
   unsigned char header[kBmpRowsStart];
   bmp_rows_header(file->w, file->h, palette, header);
   int err = write_all(fd, header, sizeof header);
   const size_t stride = bmp_rows_stride(file->w);
   std::atomic<int> built{0};
   // Each piece goes out on a thread of its own while the next is built;
   // the first failure stops the rest.
   std::thread writer;
   int writerErr = 0;
   const auto wait_writer = [&] {
      if (writer.joinable()) {
         writer.join();
         err = writerErr;
      }
   };
   // The file holds the bottom row first.
   for (int high = file->h; high > 0 && !err; high -= file->pieceRows) {
      const int low = std::max(0, high - file->pieceRows);
      build_piece(depth, dots, jobs, low, high, file, &built, done);
      wait_writer();
      if (err)
         break;
      const size_t bytes = stride * static_cast<size_t>(high - low);
      if (!file->spare) {
         err = write_all_early(fd, file->piece.get(), bytes);
         continue;
      }
      try {
         writer = std::thread([&writerErr, fd, data = file->piece.get(), bytes] {
            writerErr = write_all_early(fd, data, bytes);
         });
      } catch (const std::system_error &) {
         err = write_all_early(fd, file->piece.get(), bytes);
      }
      std::swap(file->piece, file->spare);
   }
   wait_writer();
   return err ? write_failure(err) : "";
}
