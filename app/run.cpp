#include "app/run.h"

#include <allegro.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/depth_map.h"
#include "app/display_watch.h"
#include "app/library_config.h"
#include "app/picture_io.h"
#include "app/settings.h"
#include "stereo/dots.h"
#include "stereo/synthesis.h"

#ifndef DWEAVER_VERSION
#define DWEAVER_VERSION "unknown"
#endif

namespace {

volatile int closeRequested = 0;

void on_close_button()
{
   closeRequested = 1;
}

// Polls rather than blocking in readkey(), so the window's close button, or
// the window's end, can end the wait too.
void wait_for_key()
{
   fflush(stdout);
   for (int tick = 0; !keypressed() && !closeRequested; tick++) {
      if (tick % 10 == 0 && display_window_gone())
         return;
      rest(10);
   }
   if (keypressed())
      readkey();
}

// A batch run has no keyboard: nothing to wait for.
void finish(bool batch, int status)
{
   if (batch) {
      fflush(stdout);
   } else {
      set_lost_status(status);
      wait_for_key();
   }
}

void report_load_failure(const std::string &path, const std::string &reason)
{
   printf("Error opening file %s\n", path.c_str());
   fflush(stdout);
   fprintf(stderr, "dweaver: %s: %s\n", path.c_str(), reason.c_str());
}

// Turns each depth value v into round(v * scale / 255), after replacing it by
// 255 - v when asked to.
void adjust_depth(BITMAP *depth, const RunOptions &options)
{
   if (!options.invert && options.depthScale < 0)
      return;
   std::vector<uint8_t> table(256);
   for (int v = 0; v < 256; v++)
      table[v] = static_cast<uint8_t>(v);
   scale_depth_values(table, options.invert, options.depthScale);
   for (int y = 0; y < depth->h; y++)
      for (int x = 0; x < depth->w; x++)
         depth->line[y][x] = table[depth->line[y][x]];
}

}  // namespace

int run_dweaver(int argc, char **argv)
{
   /* arguments */
   RunOptions options;
   std::vector<const char *> args;
   std::string error;
   bool showUsage = false;
   if (!split_arguments(argc - 1, argv + 1, &options, &args, &error, &showUsage)) {
      fputs(error.c_str(), stdout);
      if (showUsage)
         print_usage();
      return 1;
   }
   if (options.help) {
      print_usage();
      print_options();
      return 0;
   }
   if (options.version) {
      printf("dweaver %s\n", DWEAVER_VERSION);
      return 0;
   }
   if (args.empty() || args.size() > 5) {
      print_usage();
      return 0;
   }
   const RunSettings settings = parse_positional(static_cast<int>(args.size()), args.data());
   if (settings.columns < 1 || settings.rows < 1) {
      printf("Error: (Columns) and (Rows) must be 1 or more\n");
      return 1;
   }

   /* start the library and, unless in batch, the display */
   if (options.batch) {
      use_no_library_config();
      if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
         printf("Error: the library could not be started\n");
         return 1;
      }
      set_color_depth(8);
   } else {
      if (!start_display())
         return 1;
      set_close_button_callback(on_close_button);
   }
   register_png_file_type();

   /* load */
   PALETTE palette = {};
   std::string reason;
   BITMAP *depth = load_picture(settings.depthPath, PictureRole::Depth, palette, &reason);
   if (!depth) {
      report_load_failure(settings.depthPath, reason);
      finish(options.batch, 1);
      return 1;
   }
   BITMAP *repeat = nullptr;
   if (settings.hasRepeat) {
      repeat = load_picture(settings.repeatPath, PictureRole::Repeat, palette, &reason);
      if (!repeat) {
         report_load_failure(settings.repeatPath, reason);
         finish(options.batch, 1);
         return 1;
      }
   } else if (settings.hasSeed) {
      seed_dots(settings.seed);
   }
   adjust_depth(depth, options);

   /* synthesise */
   const int stripWidth = depth->w / settings.columns;
   const int stripHeight = depth->h / settings.rows;
   std::vector<unsigned char> dots(static_cast<size_t>(stripWidth) + 1);
   // The surface the stereogram is built on: the display, or in batch a
   // memory bitmap large enough for the whole result.
   BITMAP *surface = screen;
   if (options.batch) {
      surface = create_bitmap_ex(8, depth->w + stripWidth, depth->h);
      if (!surface) {
         printf("Error: not enough memory for a %d x %d picture\n", depth->w + stripWidth,
                depth->h);
         return 1;
      }
      clear_to_color(surface, 0);
   } else {
      set_palette(palette);
   }
   blit(depth, surface, 0, 0, 0, 0, depth->w, depth->h);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, depth->w + stripWidth, depth->h);
   synthesise_rows(depth, view, surface, repeat, stripWidth, stripHeight, settings.rows,
                   dots.data());

   /* save */
   int status = 0;
   if (!save_picture(settings.outputPath, view, palette, &reason)) {
      printf("Error writing file %s\n", settings.outputPath.c_str());
      fprintf(stderr, "dweaver: %s: %s\n", settings.outputPath.c_str(), reason.c_str());
      status = 1;
   }

   /* wait */
   finish(options.batch, status);
   return status;
}
