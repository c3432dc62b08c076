#include "app/run.h"

#include <allegro.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/picture_io.h"
#include "app/settings.h"
#include "stereo/dots.h"
#include "stereo/synthesis.h"

namespace {

volatile int closeRequested = 0;

void on_close_button()
{
   closeRequested = 1;
}

// Polls rather than blocking in readkey(), so the window's close button can
// end the wait too.
void wait_for_key()
{
   fflush(stdout);
   while (!keypressed() && !closeRequested)
      rest(10);
   if (keypressed())
      readkey();
}

void report_load_failure(const std::string &path, const std::string &reason)
{
   printf("Error opening file %s\n", path.c_str());
   fflush(stdout);
   fprintf(stderr, "dweaver: %s: %s\n", path.c_str(), reason.c_str());
}

}  // namespace

int run_dweaver(int argc, char **argv)
{
   /* arguments */
   if (argc < 2 || argc > 6) {
      print_usage();
      return 0;
   }
   const RunSettings settings = parse_positional(argc - 1, argv + 1);
   if (settings.columns < 1 || settings.rows < 1) {
      printf("Error: (Columns) and (Rows) must be 1 or more\n");
      return 1;
   }

   /* start the display */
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

   /* load */
   PALETTE palette = {};
   std::string reason;
   BITMAP *depth = load_picture(settings.depthPath, PictureRole::Depth, palette, &reason);
   if (!depth) {
      report_load_failure(settings.depthPath, reason);
      wait_for_key();
      return 1;
   }
   BITMAP *repeat = nullptr;
   if (settings.hasRepeat) {
      repeat = load_picture(settings.repeatPath, PictureRole::Repeat, palette, &reason);
      if (!repeat) {
         report_load_failure(settings.repeatPath, reason);
         wait_for_key();
         return 1;
      }
   } else if (settings.hasSeed) {
      seed_dots(settings.seed);
   }

   /* synthesise */
   const int stripWidth = depth->w / settings.columns;
   const int stripHeight = depth->h / settings.rows;
   std::vector<unsigned char> dots(static_cast<size_t>(stripWidth) + 1);
   set_palette(palette);
   blit(depth, screen, 0, 0, 0, 0, depth->w, depth->h);
   BITMAP *view = create_sub_bitmap(screen, 0, 0, depth->w + stripWidth, depth->h);
   synthesise_rows(depth, view, screen, repeat, stripWidth, stripHeight, settings.rows,
                   dots.data());

   /* save */
   int status = 0;
   if (!save_picture(settings.outputPath, view, palette, &reason)) {
      printf("Error writing file %s\n", settings.outputPath.c_str());
      fprintf(stderr, "dweaver: %s: %s\n", settings.outputPath.c_str(), reason.c_str());
      status = 1;
   }

   /* wait */
   wait_for_key();
   return status;
}
