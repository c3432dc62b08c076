/*
 * Supplies the two ways of making a stereogram, copying and linking, each as a table of functions,
 * and the two colour modes. synthesis_method and colour_mode pick an entry from the settings, and
 * the rest of the program can then work through the table without asking which method is in use.
 * Besides drawing, each method gives the picture's width, refuses or warns about layouts, and
 * counts the depth planes it can show. Where that count is below 16, both fill in advice by trying
 * other settings through the same plane-counting functions until one reaches 16.
 */
#include "app/methods.h"

#include "app/failure.h"
#include "app/frame_threads.h"
#include "stereo/linked.h"
#include "stereo/synthesis.h"
#include "stereo/viewing.h"

namespace {

// "1 pixel", "5 pixels".
std::string count_of(long long n, const char *one)
{
   return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

std::string columns_on(const RunSettings &settings, const BITMAP *depth)
{
   return count_of(settings.columns, "column") + " on a picture " + count_of(depth->w, "pixel") + " wide";
}

// How to reach 16 planes with a far separation of `far` or more, found by
// `planes` (of a far separation): "" when none up to 4 x the width does.
std::string wider_separation(const RunSettings &settings, int far, int depthWidth, int (*planes)(const RunSettings &, int))
{
   // Goes up one pixel at a time, so the advice names the smallest separation that is enough; the
   // limit ends the search when no width helps.
   for (int f = far + 1; f <= 4 * depthWidth; f++) {
      if (planes(settings, f) < 16)
         continue;
      std::string how = settings.planesGiven ? "--planes" : far_separation(settings) ? "a larger --dpi" : "";
      // Whole-number division: on a picture 640 pixels wide, a separation of 100 suggests
      // --columns 6, while one above 640 would give 0 columns, so a wider picture is advised
      // instead.
      if (how.empty())
         how = depthWidth / f >= 1 ? "--columns " + std::to_string(depthWidth / f) : "a wider picture";
      return "a far separation of " + std::to_string(f) + " pixels (" + how + ") gives " +
             std::to_string(planes(settings, f));
   }
   return "";
}

// How to reach 16 planes by oversampling more, or "".
std::string more_oversampling(const RunSettings &settings, int far, int (*planes)(const RunSettings &, int, int))
{
   // Starts just above the present setting and returns the first factor that reaches 16 planes.
   // --true-colour is put in front when the run does not use it yet.
   for (int n = settings.oversample + 1; n <= 8; n++)
      if (planes(settings, far, n) >= 16)
         return std::string(settings.trueColour ? "" : "--true-colour ") + "--oversample " + std::to_string(n) +
                " gives " + std::to_string(planes(settings, far, n));
   return "";
}

/* ---- the copy method ---- */

int copy_width(int depthWidth, const StripLayout &layout)
{
   // The result is one strip wider than the depth picture: 640 pixels with a strip of 80 make 720.
   return depthWidth + layout.stripWidth;
}

std::string copy_refusal(const RunSettings &, const StripLayout &, const BITMAP *)
{
   return "";
}

void copy_warn_about_depth(const StripLayout &layout, BITMAP *depth, const std::string &name,
                           int *deepestWarned)
{
   const int stripWidth = layout.stripWidth;
   // A strip 0 pixels wide has a warning of its own.
   if (stripWidth == 0)
      return;
   // Oversampled, the picture holds the values before --depth.
   const int n = layout.oversample;
   // The oversampled shift is counted in fine columns; dividing by n brings it back to picture
   // pixels, rounded down, to compare with the strip.
   const int deepest = n > 1 ? copy_shift(layout, largest_value(depth)) / n : largest_value(depth);
   // The caller's deepestWarned carries over from one call to the next, so a later picture warns
   // again only if it reaches deeper than those already warned about.
   if (deepest < stripWidth || deepest <= *deepestWarned)
      return;
   *deepestWarned = deepest;
   // The advice is a third of the strip, 30 for a strip of 90; strips of 2 and 1 pixels get 1 and
   // 0.
   warn("depth values reach " + std::to_string(deepest) + (name.empty() ? "" : " in " + name) +
        " but the strip is only " + count_of(stripWidth, "pixel") +
        " wide, so parts of the picture will not show; try --depth " +
        std::to_string(stripWidth >= 3 ? stripWidth / 3 : stripWidth - 1));
}

void copy_warn_about_layout(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth)
{
   if (layout.stripWidth == 0)
      warn("the strip is 0 pixels wide (" + columns_on(settings, depth) +
           "), so the stereogram shows no depth; use fewer columns");
   if (layout.pattern && layout.stripHeight == 0)
      warn("the strip is 0 rows high (" + count_of(settings.rows, "row") + " on a picture " +
           count_of(depth->h, "pixel") + " high), so no pattern is drawn; use fewer rows");
}

bool copy_synthesise(BITMAP *depth, BITMAP *stereogram, const StripLayout &layout, const RunSettings &,
                     const Dots &start, const RowsDone &done, long long *)
{
   // The rows work on a copy, so the caller's starting dots stay as they were for another picture.
   Dots dots = start;
   return synthesise_rows(depth, stereogram, layout, &dots, done);
}

// The copy method's separations are the strip width less each depth value's
// shift: those of 1 or more count.
Separations copy_geometry(int far, int oversample, int depthScale)
{
   StripLayout layout;
   layout.oversample = oversample;
   layout.depthScale = depthScale;
   Separations g;
   g.far = far;
   // Starting at -1 lets a first shift of 0 count as a plane.
   int last = -1, deepest = 0;
   for (int v = 0; v < 256; v++) {
      const int shift = copy_shift(layout, v);
      // Shift and limit are both in fine columns. Stopping at the first value that reaches the
      // limit, and comparing only with the last shift, relies on shifts that do not fall as the
      // depth value rises.
      if (shift >= oversample * far)
         break;
      g.planes += shift != last;
      last = deepest = shift;
   }
   // Back in picture pixels, possibly with a fraction: far 80 and a deepest shift of 57 at
   // oversample 2 give 80 - 28.5 = 51.5.
   g.near = far - static_cast<double>(deepest) / oversample;
   // Without --depth each value shifts by a whole pixel, however wide the
   // rows are worked.
   g.steps = depthScale < 0 ? 1 : oversample;
   return g;
}

int copy_planes_at(const RunSettings &settings, int far)
{
   return copy_geometry(far, settings.oversample, settings.depthScale).planes;
}

int copy_planes_oversampled(const RunSettings &settings, int far, int oversample)
{
   return copy_geometry(far, oversample, settings.depthScale).planes;
}

Separations copy_separations(const RunSettings &settings, const StripLayout &layout, int depthWidth)
{
   const int far = layout.stripWidth;
   Separations g = copy_geometry(far, settings.oversample, settings.depthScale);
   if (g.planes >= 16)
      return g;
   // More depth first, where the strip has room for it.
   for (int d = settings.depthScale + 1; settings.depthScale >= 0 && d < 256 && g.more.empty(); d++) {
      const int planes = copy_geometry(far, settings.oversample, d).planes;
      if (planes >= 16)
         g.more = "--depth " + std::to_string(d) + " gives " + std::to_string(planes);
   }
   // Left out without --depth, where each value moves by a whole pixel and finer columns would add
   // no planes.
   if (g.more.empty() && settings.depthScale >= 0)
      g.more = more_oversampling(settings, far, copy_planes_oversampled);
   if (g.more.empty())
      g.more = wider_separation(settings, far, depthWidth, copy_planes_at);
   return g;
}

/* ---- the linked method ---- */

int linked_width(int depthWidth, const StripLayout &)
{
   return depthWidth;
}

std::string linked_refusal(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth)
{
   const int far = layout.stripWidth;
   if (far_separation(settings) && far >= depth->w)
      return "Error: with --linked, the far separation (" + count_of(far, "pixel") +
             ") must be less than the depth picture's width (" + count_of(depth->w, "pixel") + ")\n";
   // A flat row links round a seam only where a whole number of far
   // separations fills it: otherwise its links join every pixel to every
   // other.
   if (layout.tileable && far >= 1 && depth->w % far != 0) {
      // Searches outwards from far, trying the smaller candidate first at each distance. For a
      // width of 640 and a far separation of 100, the first to divide evenly is 80, given as
      // --columns 8. The f >= 1 test must come before the remainder, which would otherwise divide
      // by zero.
      std::string divisor;
      for (int d = 1; d < depth->w; d++)
         for (const int f : {far - d, far + d})
            if (divisor.empty() && f >= 1 && f < depth->w && depth->w % f == 0)
               divisor = std::to_string(f) + " (" +
                         (far_separation(settings) ? "--planes NEAR," + std::to_string(f)
                                                   : "--columns " + std::to_string(depth->w / f)) +
                         ")";
      return "Error: --tileable needs a far separation that goes into the picture's width a whole number of "
             "times, so that the repeats meet at the seam: " + std::to_string(depth->w) + " is not a multiple of " +
             std::to_string(far) + (divisor.empty() ? "" : "; the nearest that is would be " + divisor) + "\n";
   }
   // A strip of 0 columns skips the seam test above, which needs far to be at least 1, and is
   // refused here.
   if (layout.stripWidth >= 1 && layout.stripHeight >= 1)
      return "";
   const std::string which = layout.stripWidth < 1 ? columns_on(settings, depth)
                                                   : count_of(settings.rows, "row") + " on a picture " +
                                                         count_of(depth->h, "pixel") + " high";
   return "Error: with --linked, (Columns) and (Rows) must not exceed the depth picture's "
          "width and height (" + which + ")\n";
}

void linked_warn_about_layout(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth)
{
   // Near and far separations the same: nothing stands out.
   const int stripWidth = layout.stripWidth;
   if (linked_separation(stripWidth, settings.field, 0) == linked_separation(stripWidth, settings.field, 255))
      warn("the strip is only " + count_of(stripWidth, "pixel") + " wide (" + columns_on(settings, depth) +
           "), so the near and far planes lie the same distance apart and the stereogram "
           "shows no depth; use fewer columns");
}

int linked_planes_oversampled(const RunSettings &settings, int far, int oversample)
{
   // Oversampling widens the far separation in fine columns, 80 pixels at 2 being 160, which
   // leaves room for more distinct separations.
   return linked_planes(oversample * far, settings.field);
}

int linked_planes_at(const RunSettings &settings, int far)
{
   return linked_planes_oversampled(settings, far, settings.oversample);
}

Separations linked_separations(const RunSettings &settings, const StripLayout &layout, int depthWidth)
{
   const int far = layout.stripWidth, n = settings.oversample;
   Separations g;
   g.far = far;
   // Worked out in fine columns and divided as a double to keep the fraction: 101 columns at n = 2
   // are 50.5 pixels.
   g.near = static_cast<double>(linked_separation(n * far, settings.field, 255)) / n;
   g.planes = linked_planes_at(settings, far);
   g.steps = n;
   // More oversampling is proposed first, since it leaves the far separation alone; a wider one is
   // sought only when no factor up to 8 is enough.
   if (g.planes < 16)
      g.more = more_oversampling(settings, far, linked_planes_oversampled);
   if (g.planes < 16 && g.more.empty())
      g.more = wider_separation(settings, far, depthWidth, linked_planes_at);
   return g;
}

bool linked_synthesise(BITMAP *depth, BITMAP *stereogram, const StripLayout &layout,
                       const RunSettings &settings, const Dots &start, const RowsDone &done,
                       long long *linksCut)
{
   long long cut = 0;
   // The frames of an animation are on threads of their own already.
   const int jobs = settings.frames ? 1 : settings.jobs > 0 ? settings.jobs : available_cores();
   // The count goes into a local and is then added, so linksCut gathers a total over several
   // pictures, including one whose synthesis failed. The caller must set it beforehand and may not
   // pass null.
   const bool made = synthesise_linked(depth, stereogram, layout, settings.field, start, done, &cut, jobs);
   *linksCut += cut;
   return made;
}

const SynthesisMethod kCopy = {copy_width,       copy_refusal,     false, copy_warn_about_depth, copy_warn_about_layout,
                               copy_synthesise, copy_separations, "left"};

// This method has no warning about depth values, so a caller must test that entry for null before
// calling through it.
const SynthesisMethod kLinked = {linked_width,      linked_refusal,     true,    nullptr, linked_warn_about_layout,
                                 linked_synthesise, linked_separations, "centre"};

const ColourMode kPaletted = {8, PictureRole::Repeat, true};
const ColourMode kTrueColour = {32, PictureRole::Colour, false};

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const SynthesisMethod &synthesis_method(const RunSettings &settings)
{
   return settings.linked ? kLinked : kCopy;
}

const ColourMode &colour_mode(const RunSettings &settings)
{
   return settings.trueColour ? kTrueColour : kPaletted;
}
