#include "app/run.h"

#include <allegro.h>
#include <loadpng.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/depth_map.h"
#include "app/display_watch.h"
#include "app/huge_pages.h"
#include "app/picture_io.h"
#include "app/settings.h"
#include "stereo/dots.h"
#include "stereo/fast_rows.h"
#include "stereo/linked.h"
#include "stereo/synthesis.h"
#include "stereo/viewing.h"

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

void warn(const std::string &text)
{
   fprintf(stderr, "dweaver: warning: %s\n", text.c_str());
}

// Argument 3 is a seed unless it begins with a letter; a user who meant a
// picture there is told.
void warn_if_seed_names_a_picture(int count, const char *const *args)
{
   if (count < 3)
      return;
   const std::string arg = args[2];
   const char first = arg[0];
   if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))
      return;
   struct stat st;
   if (!is_readable_format(file_extension(arg)) || stat(arg.c_str(), &st) != 0 ||
       !S_ISREG(st.st_mode))
      return;
   warn(arg + " is read as the seed " + std::to_string(convert_number(arg.c_str())) +
        ", not as a picture, as it does not begin with a letter; use --pattern " + arg +
        " to repeat it");
}

// Runs the rules allow but whose picture cannot be seen.
void warn_about_layout(BITMAP *depth, int stripWidth, int stripHeight, const RunSettings &settings)
{
   if (stripWidth == 0) {
      warn("the strip is 0 pixels wide (" + std::to_string(settings.columns) +
           " columns on a picture " + std::to_string(depth->w) +
           " pixels wide), so the stereogram shows no depth; use fewer columns");
   } else {
      const int deepest = largest_value(depth);
      if (deepest >= stripWidth)
         warn("depth values reach " + std::to_string(deepest) + " but the strip is only " +
              std::to_string(stripWidth) +
              " pixels wide, so parts of the picture will not show; try --depth " +
              std::to_string(std::max(1, stripWidth / 3)));
   }
   if (settings.hasRepeat && stripHeight == 0)
      warn("the strip is 0 rows high (" + std::to_string(settings.rows) + " rows on a picture " +
           std::to_string(depth->h) + " pixels high), so no pattern is drawn; use fewer rows");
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
   RunSettings settings = parse_positional(static_cast<int>(args.size()), args.data());
   if (!apply_named_arguments(options, static_cast<int>(args.size()), &settings, &error)) {
      fputs(error.c_str(), stdout);
      return 1;
   }
   if (settings.columns < 1 || settings.rows < 1) {
      printf("Error: (Columns) and (Rows) must be 1 or more\n");
      return 1;
   }

   warn_if_seed_names_a_picture(static_cast<int>(args.size()), args.data());

   /* start the library and, unless in batch, the display */
   if (options.batch) {
      if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
         printf("Error: the library could not be started\n");
         return 1;
      }
      set_color_depth(8);
   } else {
      if (allegro_init() != 0) {
         printf("***Error: VESA not detected!\n");
         return 1;
      }
      install_keyboard();
      if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0) {
         printf("***Error: VESA not detected!\n");
         return 1;
      }
      set_close_button_callback(on_close_button);
      watch_display();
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
   if (options.crossEyed)
      reverse_depth(depth, options.linked);

   /* synthesise */
   const int stripWidth = depth->w / settings.columns;
   const int stripHeight = depth->h / settings.rows;
   if (options.linked && (stripWidth < 1 || stripHeight < 1)) {
      printf("Error: with --linked, (Columns) and (Rows) must not exceed the depth picture's "
             "width and height\n");
      finish(options.batch, 1);
      return 1;
   }
   // The linked method adds no strip; the guides add a band of rows on top.
   const int outWidth = options.linked ? depth->w : depth->w + stripWidth;
   const int band = options.guides ? guide_band_height(stripWidth) : 0;
   std::vector<unsigned char> dots(static_cast<size_t>(stripWidth) + 1);
   // The surface the stereogram is built on: the display, or in batch a
   // memory bitmap large enough for the whole result.
   BITMAP *surface = screen;
   if (options.batch) {
      surface = create_bitmap_ex(8, outWidth, depth->h + band);
      if (!surface) {
         printf("Error: not enough memory for a %d x %d picture\n", outWidth, depth->h + band);
         return 1;
      }
      prefer_huge_pages(surface->dat, static_cast<size_t>(outWidth) * (depth->h + band));
      clear_to_color(surface, 0);
   } else {
      set_palette(palette);
   }
   blit(depth, surface, 0, 0, 0, band, depth->w, depth->h);
   BITMAP *view = create_sub_bitmap(surface, 0, 0, outWidth, depth->h + band);
   if (!options.linked)
      warn_about_layout(depth, stripWidth, stripHeight, settings);
   if (view->w < outWidth || view->h < depth->h + band)
      warn("the stereogram is " + std::to_string(outWidth) + " x " +
           std::to_string(depth->h + band) + " but the display holds " + std::to_string(view->w) +
           " x " + std::to_string(view->h) +
           ", so the file holds only the part that fits; --batch writes the whole");
   BITMAP *stereogram = view;
   if (band) {
      draw_guides(view, outWidth, stripWidth, palette);
      stereogram = create_sub_bitmap(surface, 0, band, outWidth, depth->h);
   }
   if (options.linked)
      synthesise_linked(depth, stereogram, repeat, stripWidth, stripHeight, options.field);
   else
      synthesise_rows(depth, stereogram, stereogram, repeat, stripWidth, stripHeight,
                      settings.rows, dots.data());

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
