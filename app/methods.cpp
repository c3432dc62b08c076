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

/* ---- the copy method ---- */

int copy_width(int depthWidth, const StripLayout &layout)
{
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
   const int deepest = largest_value(depth);
   if (deepest < stripWidth || deepest <= *deepestWarned)
      return;
   *deepestWarned = deepest;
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
   Dots dots = start;
   return synthesise_rows(depth, stereogram, layout, &dots, done);
}

/* ---- the linked method ---- */

int linked_width(int depthWidth, const StripLayout &)
{
   return depthWidth;
}

std::string linked_refusal(const RunSettings &settings, const StripLayout &layout, const BITMAP *depth)
{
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

bool linked_synthesise(BITMAP *depth, BITMAP *stereogram, const StripLayout &layout,
                       const RunSettings &settings, const Dots &start, const RowsDone &done,
                       long long *linksCut)
{
   long long cut = 0;
   // The frames of an animation are on threads of their own already.
   const int jobs = settings.frames ? 1 : settings.jobs > 0 ? settings.jobs : available_cores();
   const bool made = synthesise_linked(depth, stereogram, layout, settings.field, start, done, &cut, jobs);
   *linksCut += cut;
   return made;
}

const SynthesisMethod kCopy = {copy_width, copy_refusal, false, copy_warn_about_depth,
                               copy_warn_about_layout, copy_synthesise};

const SynthesisMethod kLinked = {linked_width, linked_refusal, true, nullptr, linked_warn_about_layout,
                                 linked_synthesise};

const ColourMode kPaletted = {8, PictureRole::Repeat, true};
const ColourMode kTrueColour = {32, PictureRole::Colour, false};

}  // namespace

const SynthesisMethod &synthesis_method(const RunSettings &settings)
{
   return settings.linked ? kLinked : kCopy;
}

const ColourMode &colour_mode(const RunSettings &settings)
{
   return settings.trueColour ? kTrueColour : kPaletted;
}
