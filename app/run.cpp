#include "app/run.h"

#include <allegro.h>
#include <loadpng.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/animation.h"
#include "app/display_watch.h"
#include "app/frame_threads.h"
#include "app/failure.h"
#include "app/input_clash.h"
#include "app/methods.h"
#include "app/playback.h"
#include "app/settings.h"
#include "app/straight_rows.h"
#include "process/library_config.h"
#include "process/standard_streams.h"
#include "pictures/formats.h"
#include "pictures/load.h"
#include "pictures/quantise.h"
#include "pictures/save.h"
#include "pictures/standard_streams.h"
#include "stereo/dots.h"
#include "stereo/linked.h"
#include "stereo/stage.h"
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

// A run, as its phases fill it in.
struct Run {
   RunSettings settings;
   const SynthesisMethod *method = nullptr;
   const ColourMode *colours = nullptr;
   BITMAP *display = nullptr;  // the screen, or null in a batch run
   PALETTE palette = {};
   BITMAP *depth = nullptr;
   BITMAP *repeat = nullptr;
   BITMAP *texture = nullptr;  // as read; the layout holds it mapped onto the scene
   StripLayout layout;
   int width = 0;  // the stereogram's, as the method makes it
   int band = 0;   // guide rows above it
   int below = 0;  // and below it
   int guideSize = 0;  // the marks' size; 0 from the separation
   std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
   Stage stage;
   StraightFile straight;  // in place of the stage where straight_rows_fit
   bool isStraight = false;
   // With --frames: the depth frames and the animation written from them.
   FrameSequence sequence;
   AnimationOutput animation;
   int deepestWarned = -1;  // the largest depth value a warning has named
   // A true-colour GIF's 256 colours, made from its first frame.
   GifColours gifColours;
   mutable std::atomic<long long> linksCut{0};  // by the texture, on every thread
};

// Turns each depth value v into round(v * scale / 255), after replacing it by
// 255 - v when asked to.
// Oversampled, the layout scales them instead, to 1/oversample pixel.
void adjust_depth(BITMAP *depth, const RunSettings &settings)
{
   const int scale = settings.oversample > 1 ? -1 : settings.depthScale;
   if (!settings.invert && scale < 0)
      return;
   std::vector<uint8_t> table(256);
   for (int v = 0; v < 256; v++)
      table[v] = static_cast<uint8_t>(v);
   scale_depth_values(table, settings.invert, scale);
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

// The name of depth picture k, for the warnings: "" for a single picture.
std::string picture_name(const Run &run, int k)
{
   return run.settings.frames ? frame_name(run.sequence.name, run.sequence.run.first + k) : "";
}

void warn_about_depth(Run *run, BITMAP *depth, int k)
{
   if (run->method->warn_about_depth)
      run->method->warn_about_depth(run->layout, depth, picture_name(*run, k), &run->deepestWarned);
}

// The generator each picture's dots start from.
Dots run_dots(const RunSettings &settings)
{
   return settings.hasSeed ? seeded_dots(settings.seed) : Dots();
}

int view_height(const Run &run)
{
   return run.band + run.depth->h + run.below;
}

Failure no_memory(const Run &run)
{
   return failed("Error: not enough memory for a " + std::to_string(run.width) + " x " +
                 std::to_string(view_height(run)) + " picture\n");
}

// The bands of guide marks, above and below the stereogram as asked.
void draw_bands(const Run &run, BITMAP *view)
{
   const int far = run.layout.stripWidth;
   if (run.band)
      draw_guides(view, run.width, far, run.palette, 0, run.guideSize);
   if (run.below)
      draw_guides(view, run.width, far, run.palette, run.band + run.depth->h, run.guideSize);
}

/* ---- the phases ---- */

// Why a single picture cannot be written to `path` in `format`, told before
// anything is read or built: "" when it can.
std::string single_output_refusal(const std::string &path, const std::string &format)
{
   std::string reason;
   if (!writable_format(format, &reason))
      return format == "gif" ? reason + "; use --frames to write an animation" : reason;
   NumberedName numbered;
   if (holds_number(path) && parse_numbered_name(path, &numbered, &reason))
      return "a numbered name is for the frames of an animation; use --frames to write an animation";
   return save_refusal(path);
}

// What the output name, its format and the delay ask for, before anything
// starts: an output that cannot be written is refused at once.
bool check_output(Run *run, Failure *failure)
{
   const RunSettings &settings = run->settings;
   const std::string &path = settings.outputPath;
   std::string reason;
   if (settings.frames) {
      if (!parse_animation_output(path, output_format(settings), &run->animation, &reason)) {
         *failure = failed("Error: " + reason + "\n");
         return false;
      }
      reason = run->animation.gif ? save_refusal(path) : save_together_refusal(frame_name(run->animation.name, 0));
   } else {
      reason = single_output_refusal(path, output_format(settings));
   }
   if (!reason.empty()) {
      *failure = failed_writing(path, reason);
      return false;
   }
   if (settings.delayGiven && settings.batch && !run->animation.gif)
      warn("--delay is how long a GIF shows each frame, and numbered pictures keep no time, so it "
           "changes nothing in a batch run");
   // The GIF writer keeps the delay to the nearest hundredth, 5 ms rounding
   // up: below that a delay becomes none at all.
   if (settings.delayGiven && run->animation.gif && settings.delayMs > 0 && settings.delayMs < 5)
      warn("a GIF keeps its delays in hundredths of a second, so --delay " +
           std::to_string(settings.delayMs) +
           " becomes a delay of 0, which viewers may show at a pace of their own; give at least 5");
   return true;
}

// The library and, unless in batch, the display and the keyboard.
bool start_library(Run *run, Failure *failure)
{
   if (run->settings.batch) {
      use_no_library_config();
      if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
         *failure = failed("Error: the library could not be started\n");
         return false;
      }
      set_color_depth(8);
   } else {
      if (!start_display(run->colours->bits == 32)) {
         *failure = Failure();  // said as the display was tried
         return false;
      }
      set_close_button_callback(on_close_button);
      run->display = screen;
   }
   register_png_file_type();
   return true;
}

// The depth values as the options ask for them.
void prepare_depth(BITMAP *depth, const Run &run)
{
   adjust_depth(depth, run.settings);
   if (run.settings.crossEyed)
      reverse_depth(depth, run.method->fullRange);
}

// The depth picture (with --frames, the first frame), then the repeat
// picture or the seed; then the depth values as the options ask for them.
bool load_pictures(Run *run, Failure *failure)
{
   const RunSettings &settings = run->settings;
   std::string reason;
   if (settings.frames) {
      run->depth = open_sequence(settings.depthPath, run->palette, &run->sequence, failure);
      if (!run->depth)
         return false;
      const std::string clash = output_among_frames(run->animation, run->sequence);
      if (!clash.empty()) {
         *failure = failed("Error: the output " + clash + " is one of the depth frames, which it would replace\n");
         return false;
      }
   }
   const std::string replaced = output_replacing_input(settings, run->animation, run->sequence);
   if (!replaced.empty()) {
      *failure = failed(replaced);
      return false;
   }
   if (!settings.frames) {
      run->depth = load_picture(settings.depthPath, PictureRole::Depth, run->palette, &reason);
      if (!run->depth) {
         *failure = failed_opening(settings.depthPath, reason);
         return false;
      }
   }
   if (settings.hasRepeat) {
      run->repeat = load_picture(settings.repeatPath, run->colours->pattern, run->palette, &reason);
      if (!run->repeat) {
         *failure = failed_opening(settings.repeatPath, reason);
         return false;
      }
   }
   if (settings.hasTexture) {
      run->texture = load_picture(settings.texturePath, PictureRole::Colour, run->palette, &reason);
      if (!run->texture) {
         *failure = failed_opening(settings.texturePath, reason);
         return false;
      }
   }
   // Dots of a style of their own come with a palette of their own.
   if (settings.dots >= 0 && !settings.hasRepeat && run->colours->paletted)
      dot_palette(run->palette);
   // A true-colour pattern leaves the palette as it was.
   if (settings.frames && settings.hasRepeat && run->colours->pattern == PictureRole::Repeat) {
      // Each frame is held to the run's palette, the pattern's colours in it.
      memcpy(run->sequence.colours, run->palette, sizeof(PALETTE));
      run->sequence.pattern = settings.repeatPath;
   }
   prepare_depth(run->depth, *run);
   return true;
}

// The strip and the stereogram's size.
bool lay_out(Run *run, Failure *failure)
{
   const RunSettings &settings = run->settings;
   run->layout = strip_layout(run->depth, settings.columns, settings.rows, run->repeat);
   if (const int far = far_separation(settings))
      run->layout.stripWidth = far;
   const StripStart starts[] = {StripStart::Left, StripStart::Centre, StripStart::Right};
   run->layout.start = settings.start < 0 ? StripStart::Usual : starts[settings.start];
   run->layout.tileable = settings.tileable;
   run->layout.oversample = settings.oversample;
   if (settings.oversample > 1)
      run->layout.depthScale = settings.depthScale;
   const std::string refused = run->method->refusal(settings, run->layout, run->depth);
   if (!refused.empty()) {
      *failure = failed(refused);
      return false;
   }
   const bool paletted = run->colours->paletted;
   run->layout.keepAspect = settings.patternScale == 1;
   if (settings.dots >= 0 || !paletted)
      run->layout.dots = dot_values(settings.dots < 0 ? DotStyle::Palette : static_cast<DotStyle>(settings.dots + 1),
                                    !paletted, run->palette);
   if (run->texture) {
      // Mapped onto the scene as wide as the rows are worked.
      const int w = run->depth->w * settings.oversample;
      run->layout.texture = map_texture(run->texture, w, run->depth->h, paletted ? run->palette : nullptr);
      if (!run->layout.texture) {
         *failure = failed("Error: not enough memory for a " + std::to_string(w) + " x " +
                           std::to_string(run->depth->h) + " texture\n");
         return false;
      }
   }
   run->width = run->method->width(run->depth->w, run->layout);
   run->guideSize = settings.guideSize;
   const int band = !settings.guides      ? 0
                    : settings.guideSize ? 3 * settings.guideSize
                                         : guide_band_height(run->layout.stripWidth);
   run->band = settings.guidesAt != 1 ? band : 0;
   run->below = settings.guidesAt != 0 ? band : 0;
   return true;
}

std::string pixels_text(double n)
{
   char text[32];
   snprintf(text, sizeof text, "%g pixel%s", n, n == 1 ? "" : "s");
   return text;
}

// With --verbose, the geometry before the work; with any of the geometry
// options, a warning when it shows fewer than 16 depth planes.
bool tell_geometry(Run *run, Failure *)
{
   const RunSettings &settings = run->settings;
   if (!settings.geometry)
      return true;
   const Separations g = run->method->separations(settings, run->layout, run->depth->w);
   if (settings.verbose) {
      char why[96];
      if (settings.planesGiven)
         snprintf(why, sizeof why, "--planes");
      else if (far_separation(settings))
         snprintf(why, sizeof why, "%g inches x %d dpi / 2, rounded", settings.eyeSeparation,
                  static_cast<int>(settings.dpi));
      else
         snprintf(why, sizeof why, "%d / %d column%s", run->depth->w, static_cast<int>(settings.columns),
                  settings.columns == 1 ? "" : "s");
      const int n = settings.oversample;
      tell("far separation: " + pixels_text(g.far) + " (" + why + ")");
      tell("near separation: " + pixels_text(g.near));
      tell("depth planes: " + std::to_string(g.planes) +
           (g.steps > 1 ? " (separations in steps of 1/" + std::to_string(g.steps) + " pixel)" : ""));
      tell("ideal pattern width: " + pixels_text(run->layout.stripWidth) +
           (n > 1 ? " (" + pixels_text(n * run->layout.stripWidth) + " before averaging)" : ""));
      tell("output size: " + std::to_string(run->width) + " x " + std::to_string(view_height(*run)));
   }
   if (settings.oversample > 1 && g.steps == 1)
      warn("--oversample gives the copy method no finer depth without --depth, as each depth value shifts by a "
           "whole pixel; with --depth the shifts go in steps of 1/" + std::to_string(settings.oversample) + " pixel");
   if (g.planes < 16)
      warn("only " + std::to_string(g.planes) + (g.planes == 1 ? " depth plane" : " depth planes") +
           " can show (the separations run from " +
           pixels_text(g.far) + " down to " + pixels_text(g.near) + "), so slopes will look stepped" +
           (g.more.empty() ? "" : "; " + g.more));
   return true;
}

// With --verbose, once the output is out.
void tell_time(const Run &run)
{
   if (!run.settings.verbose)
      return;
   const double seconds =
       std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
   char text[64];
   snprintf(text, sizeof text, "time taken: %.3f s", seconds);
   tell(text);
}

// The surface the stereogram is built on: the display, or in batch a memory
// bitmap large enough for the whole result.
bool set_up(Run *run, Failure *failure)
{
   if (run->display)
      set_palette(run->palette);
   // A true-colour stage shows the depth picture in the run's colours.
   select_palette(run->palette);
   run->isStraight =
       straight_rows_fit(run->settings, run->colours->bits, run->band + run->below, run->layout, run->palette);
   if (run->isStraight ? !start_straight_file(run->depth, run->layout, &run->straight)
                       : !set_up_stage(run->depth, run->width, run->band, run->display, &run->stage,
                                       run->colours->bits, run->below)) {
      *failure = no_memory(*run);
      return false;
   }
   warn_about_depth(run, run->depth, 0);
   run->method->warn_about_layout(run->settings, run->layout, run->depth);
   if (run->isStraight)
      return true;
   const BITMAP *view = run->stage.view;
   if (view->w < run->width || view->h < view_height(*run))
      warn("the stereogram is " + std::to_string(run->width) + " x " +
           std::to_string(view_height(*run)) + " but only " + std::to_string(view->w) + " x " +
           std::to_string(view->h) +
           " of it fits on the display, so the file holds only that part; --batch writes the whole");
   draw_bands(*run, run->stage.view);
   return true;
}

// A single picture that takes long tells its rows on the terminal, from a
// second after the rows start; the frames of an animation are told one by
// one instead.
RowsDone row_progress(int rows)
{
   using Clock = std::chrono::steady_clock;
   const Clock::time_point start = Clock::now();
   auto shown = std::make_shared<Clock::time_point>(start);
   return [start, shown, rows](int done) {
      const Clock::time_point now = Clock::now();
      if (now - start < std::chrono::seconds(1) || now - *shown < std::chrono::milliseconds(100))
         return;
      *shown = now;
      show_progress("row " + std::to_string(done) + " of " + std::to_string(rows));
   };
}

// The rows written straight into the file are built as it is written.
bool synthesise(Run *run, Failure *failure)
{
   if (run->isStraight)
      return true;
   long long cut = 0;
   const bool made = run->method->synthesise(run->depth, run->stage.stereogram, run->layout, run->settings,
                                             run_dots(run->settings),
                                             run->settings.frames ? nullptr : row_progress(run->depth->h), &cut);
   run->linksCut += cut;
   end_progress();
   if (made)
      return true;
   *failure = no_memory(*run);
   return false;
}

bool save(Run *run, Failure *failure)
{
   const std::string &path = run->settings.outputPath;
   std::string reason;
   const bool saved =
       run->isStraight
           ? save_file(path,
                       [run](int fd) {
                          const std::string why = write_straight_file(
                              fd, run->depth, run_dots(run->settings),
                              run->settings.jobs > 0 ? run->settings.jobs : available_cores(),
                              row_progress(run->depth->h), &run->straight, run->palette);
                          end_progress();
                          return why;
                       },
                       &reason)
           : save_picture(path, run->stage.view, run->palette, &reason, output_format(run->settings));
   if (!saved) {
      *failure = failed_writing(path, reason);
      return false;
   }
   return true;
}

// How many links the texture cut where its colour changes, once the output
// is out.
void note_links_cut(const Run &run)
{
   if (run.texture)
      (run.settings.verbose ? tell : note)("the texture cut " + std::to_string(run.linksCut.load()) +
                                          " links, where its colour changes between the two scene points a link "
                                          "would join");
}

// The end of a run: on a display, the key wait. A batch run has no keyboard.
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

// Frame k > 0 of an animation on a stage of its own, as a run of its own
// would make it from that depth frame, with a generator of its own. It runs
// on the frame threads: it reads the run and changes nothing in it.
bool build_frame(const Run &run, int k, Stage *stage, BITMAP **depth, Failure *failure)
{
   BITMAP *frame = load_frame(run.sequence, k, failure);
   if (!frame)
      return false;
   prepare_depth(frame, run);
   reset_stage(stage, frame);
   long long cut = 0;
   if (!run.method->synthesise(frame, stage->stereogram, run.layout, run.settings, run_dots(run.settings),
                               nullptr, &cut)) {
      destroy_bitmap(frame);
      *failure = no_memory(run);
      return false;
   }
   run.linksCut += cut;
   if (stage->indexed)
      map_to_gif_colours(run.gifColours, stage->view, stage->indexed);
   *depth = frame;
   return true;
}

// A stage for the frame threads, cut as the run's own is, its band of guides
// drawn once.
bool frame_stage(const Run &run, Stage *stage)
{
   if (!set_up_stage_like(run.stage, run.depth, run.width, run.band, stage, run.below))
      return false;
   draw_bands(run, stage->view);
   if (run.stage.indexed) {
      stage->indexed = create_bitmap_ex(8, stage->view->w, stage->view->h);
      if (!stage->indexed) {
         release_stage(stage);
         return false;
      }
   }
   return true;
}

// Every path out of animate stops the frame threads first.
struct FramesStopped {
   FrameThreads *threads;
   ~FramesStopped() { stop_frames(threads); }
};

// The frames after the first and the animation's files. The frames are
// built ahead on the frame threads (every core unless --jobs says fewer),
// and each is warned about and told on the terminal as it is handed over,
// in order. In batch each frame is written as it is handed over; on a
// display the frames are all made, each shown as it comes, then played in
// a loop until a key, then written. Returns the status.
int animate(Run *run)
{
   const int count = run->sequence.run.count, delayMs = run->settings.delayMs;
   const bool gif = run->animation.gif;
   const Failure noMemory = failed("Error: not enough memory for the frames\n");
   auto told = [count](int k) { show_progress("frame " + std::to_string(k + 1) + " of " + std::to_string(count)); };
   // Frame 0, which frame 1 is encoded after; on a display, a copy in memory.
   std::vector<BITMAP *> shown;
   BITMAP *first = run->stage.view;
   if (run->display) {
      shown.push_back(copy_frame(first));
      if (!shown.back())
         return finish(*run, report(noMemory));
      first = shown.back();
   }
   // A GIF of true-colour frames: one palette from the first frame (and the
   // texture's colours), which every frame is brought to.
   BITMAP *gifFirst = first;
   if (gif && run->colours->bits == 32) {
      std::vector<BITMAP *> sources = {first};
      if (run->layout.texture)
         sources.push_back(run->layout.texture);
      run->gifColours = median_cut(sources);
      run->stage.indexed = create_bitmap_ex(8, first->w, first->h);
      if (!run->stage.indexed)
         return finish(*run, report(noMemory));
      map_to_gif_colours(run->gifColours, first, run->stage.indexed);
      gifFirst = run->stage.indexed;
   }
   FrameThreads threads;
   FramesStopped stopped{&threads};
   const FrameBuilder build = [run](int k, Stage *stage, BITMAP **depth, Failure *f) {
      return build_frame(*run, k, stage, depth, f);
   };
   const int jobs = run->settings.jobs > 0 ? run->settings.jobs : available_cores();
   if (count > 1 && !start_frames(&threads, count, jobs, build, [run](Stage *s) { return frame_stage(*run, s); },
                                  gifFirst, gif, delayMs))
      return finish(*run, report(noMemory));
   // Encoded here while the threads build the frames after it.
   std::vector<GifFrame> encoded(gif ? 1 : 0);
   std::vector<std::string> unencoded(encoded.size());
   if (gif)
      gif_encode_frame(nullptr, gifFirst, delayMs, &encoded[0], &unencoded[0]);
   told(0);

   Failure failure;
   FrameMaker make;
   if (!run->display) {
      make = [&](int k, MadeFrame *frame, Failure *f) {
         if (k == 0) {
            frame->picture = gifFirst;
            frame->gif = gif && unencoded[0].empty() ? &encoded[0] : nullptr;
            frame->gifReason = gif ? unencoded[0] : "";
            return true;
         }
         FrameSlot *slot = take_frame(&threads, k);
         if (slot->failed) {
            *f = slot->failure;
            return false;
         }
         warn_about_depth(run, slot->depth, k);
         told(k);
         frame->picture = slot->stage.indexed ? slot->stage.indexed : slot->stage.view;
         frame->gif = gif && slot->gifReason.empty() ? &slot->gif : nullptr;
         frame->gifReason = slot->gifReason;
         return true;
      };
   } else {
      for (int k = 1; k < count; k++) {
         FrameSlot *slot = take_frame(&threads, k);
         if (slot->failed)
            return finish(*run, report(slot->failure));
         warn_about_depth(run, slot->depth, k);
         told(k);
         BITMAP *view = slot->stage.view;
         blit(view, run->stage.view, 0, 0, 0, 0, view->w, view->h);
         shown.push_back(copy_frame(view));
         if (!shown.back())
            return finish(*run, report(noMemory));
         if (gif) {
            encoded.push_back(std::move(slot->gif));
            unencoded.push_back(slot->gifReason);
         }
      }
      stop_frames(&threads);
      end_progress();
      fflush(stdout);
      play_frames(shown, delayMs, wait_ended);
      if (keypressed())
         readkey();
      make = [&](int k, MadeFrame *frame, Failure *) {
         const size_t at = static_cast<size_t>(k);
         frame->picture = shown[at];
         frame->gif = gif && unencoded[at].empty() ? &encoded[at] : nullptr;
         frame->gifReason = gif ? unencoded[at] : "";
         return true;
      };
   }
   if (!write_animation(run->animation, count, run->sequence.run.first, run->palette, delayMs, make, &failure,
                        run->stage.indexed ? run->gifColours.rgb : nullptr))
      // On a display the message is waited on, as after any failure.
      return finish(*run, report(failure));
   fflush(stdout);
   // Said once every frame has been read and written.
   note(describe_frames(run->sequence.name, run->sequence.run));
   note_links_cut(*run);
   tell_time(*run);
   return 0;
}

}  // namespace

int run_dweaver(int argc, char **argv)
{
   Run run;
   note_closed_standard_streams();
   /* arguments */
   if (names_standard_output(argc - 1, argv + 1))
      messages_to_standard_error();
   std::string error;
   bool showUsage = false;
   if (!parse_command_line(argc - 1, argv + 1, &run.settings, &error, &showUsage)) {
      report(failed(error));
      if (showUsage)
         print_usage(message_stream());
      return 1;
   }
   switch (run.settings.request) {
   case Request::Help:
      print_usage(stdout);
      print_options();
      return 0;
   case Request::Version:
      printf("dweaver %s\n", DWEAVER_VERSION);
      return 0;
   case Request::Usage:
      print_usage(message_stream());
      return 0;
   case Request::Run:
      break;
   }
   if (run.settings.quiet)
      keep_quiet();
   run.method = &synthesis_method(run.settings);
   run.colours = &colour_mode(run.settings);
   warn_if_seed_names_a_picture(run.settings);
   Failure failure;
   if (!check_output(&run, &failure) || !start_library(&run, &failure))
      return report(failure);

   /* load, lay out, synthesise; once the display is up every failure waits
      for the key, so its message can be read */
   if (!load_pictures(&run, &failure) || !lay_out(&run, &failure) || !tell_geometry(&run, &failure) ||
       !set_up(&run, &failure) || !synthesise(&run, &failure))
      return finish(run, report(failure));

   /* save, or the animation's frames and files; then the key. Standard
      output, which its reader may hold up, is written after the key: on a
      display lost before then nothing has gone out, and the status is 1 */
   if (run.settings.frames)
      return animate(&run);
   if (run.display && is_standard_stream(run.settings.outputPath)) {
      finish(run, 1);
      return save(&run, &failure) ? 0 : report(failure);
   }
   if (!save(&run, &failure))
      return finish(run, report(failure));
   note_links_cut(run);
   tell_time(run);
   return finish(run, 0);
}
