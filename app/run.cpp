#include "app/run.h"

#include <allegro.h>
#include <loadpng.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/animation.h"
#include "app/display_watch.h"
#include "app/playback.h"
#include "app/settings.h"
#include "pictures/library_config.h"
#include "pictures/formats.h"
#include "pictures/load.h"
#include "pictures/save.h"
#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/stage.h"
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

// Whether the key wait of a display run is over: a key, the close button,
// or the window's end (asked every tenth time: it is a round trip to the
// server).
bool wait_ended()
{
   static int tick = 0;
   return keypressed() || closeRequested || (++tick % 10 == 0 && display_window_gone());
}

// Polls rather than blocking in readkey(), so the window's close button, or
// the window's end, can end the wait too.
void wait_for_key()
{
   fflush(stdout);
   while (!wait_ended())
      pause_ms(10);
   if (keypressed())
      readkey();
}

// Every failure goes out here: the message on standard output and, when a
// file is to blame, the reason on standard error. The status is 1.
int fail(const std::string &message, const std::string &path = std::string(),
         const std::string &reason = std::string())
{
   fputs(message.c_str(), stdout);
   fflush(stdout);
   if (!path.empty() || !reason.empty())
      fprintf(stderr, "dweaver: %s: %s\n", path.c_str(), reason.c_str());
   return 1;
}

// A picture that could not be read, or the output that could not be
// written, with the reason.
int fail_opening(const std::string &path, const std::string &reason)
{
   return fail("Error opening file " + path + "\n", path, reason);
}

int fail_writing(const std::string &path, const std::string &reason)
{
   return fail("Error writing file " + path + "\n", path, reason);
}

void warn(const std::string &text)
{
   fprintf(stderr, "dweaver: warning: %s\n", text.c_str());
}

// A run, as its phases fill it in.
struct Run {
   RunSettings settings;
   BITMAP *display = nullptr;  // the screen, or null in a batch run
   PALETTE palette = {};
   BITMAP *depth = nullptr;
   BITMAP *repeat = nullptr;
   StripLayout layout;
   int width = 0;  // the stereogram's: the linked method adds no strip
   int band = 0;   // guide rows above it
   Stage stage;
   // With --frames: the depth frames and the animation written from them.
   FrameSequence sequence;
   AnimationOutput animation;
   int deepestWarned = -1;  // the largest depth value a warning has named
};

// Turns each depth value v into round(v * scale / 255), after replacing it by
// 255 - v when asked to.
void adjust_depth(BITMAP *depth, const RunSettings &settings)
{
   if (!settings.invert && settings.depthScale < 0)
      return;
   std::vector<uint8_t> table(256);
   for (int v = 0; v < 256; v++)
      table[v] = static_cast<uint8_t>(v);
   scale_depth_values(table, settings.invert, settings.depthScale);
   for (int y = 0; y < depth->h; y++)
      for (int x = 0; x < depth->w; x++)
         depth->line[y][x] = table[depth->line[y][x]];
}

// Argument 3 is a seed unless it begins with a letter; a user who meant a
// picture there is told.
void warn_if_seed_names_a_picture(const RunSettings &settings)
{
   if (settings.third.empty() || !settings.hasSeed)
      return;
   const std::string &arg = settings.third;
   struct stat st;
   if (!find_format(file_extension(arg)) || stat(arg.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return;
   warn(arg + " is read as the seed " + std::to_string(settings.seed) +
        ", not as a picture, as it does not begin with a letter; use --pattern " + arg +
        " to repeat it");
}

// "1 pixel", "5 pixels".
std::string count_of(long long n, const char *one)
{
   return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Depth values that reach the strip width, each time a picture (`in`, when
// one of several) reaches further than any warned about before.
void warn_about_depth(Run &run, const std::string &in)
{
   const int stripWidth = run.layout.stripWidth;
   const int deepest = largest_value(run.depth);
   if (deepest < stripWidth || deepest <= run.deepestWarned)
      return;
   run.deepestWarned = deepest;
   warn("depth values reach " + std::to_string(deepest) + (in.empty() ? "" : " in " + in) +
        " but the strip is only " + count_of(stripWidth, "pixel") +
        " wide, so parts of the picture will not show; try --depth " +
        std::to_string(stripWidth >= 3 ? stripWidth / 3 : stripWidth - 1));
}

// Runs the rules allow but whose picture cannot be seen.
void warn_about_layout(Run &run)
{
   const RunSettings &settings = run.settings;
   BITMAP *depth = run.depth;
   const int stripWidth = run.layout.stripWidth;
   if (settings.linked) {
      // Near and far separations the same: nothing stands out.
      if (linked_separation(stripWidth, settings.field, 0) == linked_separation(stripWidth, settings.field, 255))
         warn("the strip is only " + count_of(stripWidth, "pixel") + " wide (" +
              count_of(settings.columns, "column") + " on a picture " + count_of(depth->w, "pixel") +
              " wide), so the near and far planes lie the same distance apart and the stereogram "
              "shows no depth; use fewer columns");
      return;
   }
   if (stripWidth == 0) {
      warn("the strip is 0 pixels wide (" + count_of(settings.columns, "column") + " on a picture " +
           count_of(depth->w, "pixel") + " wide), so the stereogram shows no depth; use fewer columns");
   } else {
      warn_about_depth(run, settings.frames ? frame_name(run.sequence.name, run.sequence.run.first) : "");
   }
   if (settings.hasRepeat && run.layout.stripHeight == 0)
      warn("the strip is 0 rows high (" + count_of(settings.rows, "row") + " on a picture " +
           count_of(depth->h, "pixel") + " high), so no pattern is drawn; use fewer rows");
}

/* ---- the phases ---- */

// The library and, unless in batch, the display and the keyboard.
bool start_library(Run *run)
{
   if (run->settings.batch) {
      use_no_library_config();
      if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
         fail("Error: the library could not be started\n");
         return false;
      }
      set_color_depth(8);
   } else {
      if (!start_display())
         return false;
      set_close_button_callback(on_close_button);
      run->display = screen;
   }
   register_png_file_type();
   return true;
}

// The depth values as the options ask for them.
void prepare_depth(BITMAP *depth, const RunSettings &settings)
{
   adjust_depth(depth, settings);
   if (settings.crossEyed)
      reverse_depth(depth, settings.linked);
}

// The depth picture (with --frames, the first frame), then the repeat
// picture or the seed; then the depth values as the options ask for them.
bool load_pictures(Run *run)
{
   const RunSettings &settings = run->settings;
   std::string reason;
   if (settings.frames) {
      AnimationFailure failure;
      run->depth = open_sequence(settings.depthPath, run->palette, &run->sequence, &failure);
      if (!run->depth) {
         fail_opening(failure.path, failure.reason);
         return false;
      }
      const std::string clash = output_among_frames(run->animation, run->sequence);
      if (!clash.empty()) {
         fail("Error: the output " + clash + " is one of the depth frames, which it would replace\n");
         return false;
      }
   } else {
      run->depth = load_picture(settings.depthPath, PictureRole::Depth, run->palette, &reason);
      if (!run->depth) {
         fail_opening(settings.depthPath, reason);
         return false;
      }
   }
   if (settings.hasRepeat) {
      run->repeat = load_picture(settings.repeatPath, PictureRole::Repeat, run->palette, &reason);
      if (!run->repeat) {
         fail_opening(settings.repeatPath, reason);
         return false;
      }
   } else if (settings.hasSeed) {
      seed_dots(settings.seed);
   }
   if (settings.frames && settings.hasRepeat) {
      // Each frame is held to the run's palette, the pattern's colours in it.
      memcpy(run->sequence.colours, run->palette, sizeof(PALETTE));
      run->sequence.pattern = settings.repeatPath;
   }
   prepare_depth(run->depth, settings);
   return true;
}

std::string no_memory_message(const Run &run)
{
   return "Error: not enough memory for a " + std::to_string(run.width) + " x " +
          std::to_string(run.depth->h + run.band) + " picture\n";
}

// The strip and the stereogram's size.
bool lay_out(Run *run)
{
   const RunSettings &settings = run->settings;
   run->layout = strip_layout(run->depth, settings.columns, settings.rows, run->repeat);
   if (settings.linked && (run->layout.stripWidth < 1 || run->layout.stripHeight < 1)) {
      const std::string which =
          run->layout.stripWidth < 1
              ? count_of(settings.columns, "column") + " on a picture " + count_of(run->depth->w, "pixel") + " wide"
              : count_of(settings.rows, "row") + " on a picture " + count_of(run->depth->h, "pixel") + " high";
      fail("Error: with --linked, (Columns) and (Rows) must not exceed the depth picture's "
           "width and height (" + which + ")\n");
      return false;
   }
   run->width = settings.linked ? run->depth->w : run->depth->w + run->layout.stripWidth;
   run->band = settings.guides ? guide_band_height(run->layout.stripWidth) : 0;
   return true;
}

// The surface the stereogram is built on: the display, or in batch a memory
// bitmap large enough for the whole result.
bool set_up(Run *run)
{
   if (run->display)
      set_palette(run->palette);
   if (!set_up_stage(run->depth, run->width, run->band, run->display, &run->stage)) {
      fail(no_memory_message(*run));
      return false;
   }
   const BITMAP *view = run->stage.view;
   warn_about_layout(*run);
   if (view->w < run->width || view->h < run->depth->h + run->band)
      warn("the stereogram is " + std::to_string(run->width) + " x " +
           std::to_string(run->depth->h + run->band) + " but only " + std::to_string(view->w) + " x " +
           std::to_string(view->h) +
           " of it fits on the display, so the file holds only that part; --batch writes the whole");
   if (run->band)
      draw_guides(run->stage.view, run->width, run->layout.stripWidth, run->palette);
   return true;
}

// Returns false when there was no memory to work in.
bool synthesise(Run *run)
{
   BITMAP *stereogram = run->stage.stereogram;
   if (run->settings.linked)
      return synthesise_linked(run->depth, stereogram, run->layout, run->settings.field);
   return synthesise_rows(run->depth, stereogram, run->layout);
}

bool save(Run *run)
{
   const std::string &path = run->settings.outputPath;
   std::string reason;
   if (!save_picture(path, run->stage.view, run->palette, &reason)) {
      fail_writing(path, reason);
      return false;
   }
   return true;
}

// A batch run has no keyboard: nothing to wait for.
int finish(const Run &run, int status)
{
   if (run.display) {
      set_lost_status(status);
      wait_for_key();
   } else {
      fflush(stdout);
   }
   return status;
}

// Frame k > 0 of an animation, made on the stage as a run of its own would
// make it from that depth frame: a cleared surface and the generator
// restarted from the seed or from its initial state.
bool next_frame(Run *run, int k, AnimationFailure *failure)
{
   destroy_bitmap(run->depth);
   run->depth = load_frame(run->sequence, k, failure);
   if (!run->depth)
      return false;
   prepare_depth(run->depth, run->settings);
   if (!run->settings.linked && run->layout.stripWidth > 0)
      warn_about_depth(*run, frame_name(run->sequence.name, run->sequence.run.first + k));
   if (run->settings.hasSeed)
      seed_dots(run->settings.seed);
   else
      restart_dots();
   reset_stage(&run->stage, run->depth, run->band);
   if (run->band)
      draw_guides(run->stage.view, run->width, run->layout.stripWidth, run->palette);
   if (!synthesise(run)) {
      failure->message = no_memory_message(*run);
      return false;
   }
   return true;
}

// A frame that could not be read or made, or files that could not be
// written.
int fail_animation(const AnimationFailure &failure)
{
   if (!failure.message.empty())
      return fail(failure.message);
   if (failure.writing)
      return fail_writing(failure.path, failure.reason);
   return fail_opening(failure.path, failure.reason);
}

// The frames after the first and the animation's files. In batch each frame
// is written as it is made; on a display the frames are all made, then
// played in a loop until a key, then written. Returns the status.
int animate(Run *run)
{
   const int count = run->sequence.run.count;
   AnimationFailure failure;
   std::vector<BITMAP *> shown;
   FrameMaker make;
   if (!run->display) {
      make = [run](int k, AnimationFailure *f) -> BITMAP * {
         return k == 0 || next_frame(run, k, f) ? run->stage.view : nullptr;
      };
   } else {
      for (int k = 0; k < count; k++) {
         if (k > 0 && !next_frame(run, k, &failure))
            return finish(*run, fail_animation(failure));
         shown.push_back(copy_frame(run->stage.view));
         if (!shown.back())
            return finish(*run, fail("Error: not enough memory for the frames\n"));
      }
      fflush(stdout);
      play_frames(shown, run->settings.delayMs, wait_ended);
      if (keypressed())
         readkey();
      make = [&shown](int k, AnimationFailure *) { return shown[static_cast<size_t>(k)]; };
   }
   if (write_animation(run->animation, count, run->sequence.run.first, run->palette,
                       run->settings.delayMs, make, &failure)) {
      fflush(stdout);
      // Said once every frame has been read and written.
      fprintf(stderr, "dweaver: %s\n", describe_frames(run->sequence.name, run->sequence.run).c_str());
      return 0;
   }
   // On a display the message is waited on, as after any failure.
   return finish(*run, fail_animation(failure));
}

}  // namespace

int run_dweaver(int argc, char **argv)
{
   Run run;
   std::string error;
   bool showUsage = false;
   if (!parse_command_line(argc - 1, argv + 1, &run.settings, &error, &showUsage)) {
      fail(error);
      if (showUsage)
         print_usage();
      return 1;
   }
   switch (run.settings.request) {
   case Request::Help:
      print_usage();
      print_options();
      return 0;
   case Request::Version:
      printf("dweaver %s\n", DWEAVER_VERSION);
      return 0;
   case Request::Usage:
      print_usage();
      return 0;
   case Request::Run:
      break;
   }
   warn_if_seed_names_a_picture(run.settings);
   if (run.settings.frames && !parse_animation_output(run.settings.outputPath, &run.animation, &error))
      return fail("Error: " + error + "\n");
   if (run.settings.delayGiven && run.settings.batch && !run.animation.gif)
      warn("--delay is how long a GIF shows each frame, and numbered pictures keep no time, so it "
           "changes nothing in a batch run");

   if (!start_library(&run))
      return 1;
   if (!load_pictures(&run) || !lay_out(&run))
      return finish(run, 1);
   if (!set_up(&run))
      return 1;
   if (!synthesise(&run))
      return finish(run, fail(no_memory_message(run)));
   // An animation's display run has had its key wait while the frames played.
   if (run.settings.frames)
      return animate(&run);
   return finish(run, save(&run) ? 0 : 1);
}
