/*
 * Reads a run of numbered depth frames and writes the frames made from them, as one GIF or as a
 * set of numbered pictures. open_sequence records the run's size, its starting palette and the
 * palette that loading the first frame gives; load_frame then holds a frame against that record.
 * write_animation pulls frames through the caller's FrameMaker and hands them to one of two
 * writers. Errors travel in a Failure: when the maker has filled it, the writers return false
 * without replacing what it says.
 */
#include "app/animation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "pictures/gif_writer.h"
#include "pictures/formats.h"
#include "pictures/load.h"
#include "pictures/save.h"

namespace {

// Returns a null pointer constant, so a function that gives a BITMAP * can record the failure and
// leave in one statement.
std::nullptr_t fail_opening(Failure *failure, const std::string &path, const std::string &reason)
{
   *failure = failed_opening(path, reason);
   return nullptr;
}

bool fail_writing(Failure *failure, const std::string &path, const std::string &reason)
{
   *failure = failed_writing(path, reason);
   return false;
}

// Compares the components one by one, not the raw bytes, so a difference in RGB's filler does not
// count.
bool same_colours(const RGB *a, const RGB *b)
{
   for (int i = 0; i < 256; i++)
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return false;
   return true;
}

std::string size_text(int w, int h)
{
   return std::to_string(w) + " x " + std::to_string(h);
}

/* ---- the GIF ---- */

// Each frame is encoded after the one before: where frames come unencoded,
// a copy of the one before is kept to encode the next after.
bool write_gif(const AnimationOutput &output, int count, const RGB *palette, const uint8_t (*colours)[3],
               int delayMs, const FrameMaker &make, Failure *failure)
{
   bool frameFailed = false;
   // The text returned is the outcome: empty when the GIF is complete, otherwise the reason for
   // save_file to fail. The lambda sets frameFailed so that the code after save_file can tell the
   // maker's failure from a writing failure.
   const FileWriter write = [&](int fd) -> std::string {
      GifWriter *writer = nullptr;
      BITMAP *before = nullptr;
      std::string reason, unencoded;
      // A put or add that fails only leaves the loop; its reason is collected from gif_close
      // below.
      for (int k = 0; k < count && unencoded.empty(); k++) {
         MadeFrame frame;
         if (!make(k, &frame, failure)) {
            frameFailed = true;
            break;
         }
         BITMAP *picture = frame.picture;
         // The GIF can only be opened once the first frame has arrived, because its size comes
         // from that picture.
         if (!writer) {
            writer = colours ? gif_open_colours(fd, picture->w, picture->h, colours, delayMs, &reason)
                             : gif_open(fd, picture->w, picture->h, palette, delayMs, &reason);
            if (!writer)
               return reason;
         }
         unencoded = frame.gifReason;
         if (!unencoded.empty())
            break;
         // These bytes were encoded against the preceding frame already, so no copy of the picture
         // is needed.
         if (frame.gif) {
            if (!gif_put_frame(writer, *frame.gif))
               break;
            continue;
         }
         // `before` is still null for the first frame, which has nothing to be encoded against.
         if (!gif_add_frame(writer, before, picture))
            break;
         // Allocated once and reused, which relies on every frame having the same size.
         if (!before)
            before = create_bitmap_ex(8, picture->w, picture->h);
         if (!before) {
            unencoded = "the GIF could not be made: Failed to allocate required memory";
            break;
         }
         // The copy is needed because the caller may draw over `picture` as soon as the next frame
         // is asked for.
         blit(picture, before, 0, 0, 0, 0, picture->w, picture->h);
      }
      if (before)
         destroy_bitmap(before);
      // Without a writer, either the first frame failed or `count` was zero. The text for a failed
      // frame only makes save_file fail; it is not reported, since `failure` already holds the
      // maker's reason.
      if (!writer)
         return frameFailed ? "a frame could not be made" : "the animation has no frames";
      // An opened writer is closed however the loop ended, before the outcome is chosen. A failed
      // frame comes first, then an encoding reason, then what closing reports.
      const bool closed = gif_close(writer, &reason);
      if (frameFailed)
         return "a frame could not be made";
      if (!unencoded.empty())
         return unencoded;
      return closed ? "" : reason;
   };
   std::string reason;
   if (save_file(output.path, write, &reason))
      return true;
   return frameFailed ? false : fail_writing(failure, output.path, reason);
}

/* ---- numbered pictures ---- */

bool write_numbered(const AnimationOutput &output, int count, int firstNumber, const RGB *palette,
                    const FrameMaker &make, Failure *failure)
{
   // All names are built before any frame is made: firstNumber 5 and count 3 give the numbers 5, 6
   // and 7.
   std::vector<std::string> targets;
   for (int k = 0; k < count; k++)
      targets.push_back(frame_name(output.name, firstNumber + k));
   size_t at = 0;
   std::string reason;
   // The MadeFrame ends with this call, but the bitmap it points to stays the caller's and is not
   // destroyed here.
   const PictureSource source = [&](size_t k) -> BITMAP * {
      MadeFrame frame;
      return make(static_cast<int>(k), &frame, failure) ? frame.picture : nullptr;
   };
   if (save_pictures_together(targets, source, palette, &at, &reason, output.format))
      return true;
   // An empty reason is a frame that could not be made: `make` said why.
   return reason.empty() ? false : fail_writing(failure, targets[at], reason);
}

}  // namespace

// Works on a local FrameSequence and copies it out at the end, so `*sequence` is unchanged on
// failure. `pattern` in it is left empty for the caller to set.
BITMAP *open_sequence(const std::string &pattern, RGB *palette, FrameSequence *sequence,
                      Failure *failure)
{
   FrameSequence s;
   std::string reason;
   if (!parse_numbered_name(pattern, &s.name, &reason))
      return fail_opening(failure, pattern, reason);
   s.run = find_frames(s.name, look_up_frame);
   if (s.run.first < 0)
      return fail_opening(failure, pattern, describe_frames(s.name, s.run));
   // Must come before load_picture, which changes `palette` in place; load_frame needs the palette
   // as it was.
   memcpy(s.start, palette, sizeof(PALETTE));
   const std::string path = frame_name(s.name, s.run.first);
   BITMAP *first = load_picture(path, PictureRole::Depth, palette, &reason);
   if (!first)
      return fail_opening(failure, path, reason);
   memcpy(s.colours, palette, sizeof(PALETTE));
   s.w = first->w;
   s.h = first->h;
   *sequence = s;
   return first;
}

// Loads over a private copy of the starting palette, so palette entries that a file leaves alone
// compare equal with the first frame's.
BITMAP *load_frame(const FrameSequence &sequence, int index, Failure *failure)
{
   const std::string path = frame_name(sequence.name, sequence.run.first + index);
   PALETTE palette;
   memcpy(palette, sequence.start, sizeof palette);
   std::string reason;
   BITMAP *frame = load_picture(path, PictureRole::Depth, palette, &reason);
   if (!frame)
      return fail_opening(failure, path, reason);
   // The pattern picture is loaded only for its effect on `palette`, and its bitmap is dropped at
   // once. Whoever sets `pattern` must also have that effect in `colours`, or the comparison below
   // would reject the frames.
   if (!sequence.pattern.empty()) {
      BITMAP *pattern = load_picture(sequence.pattern, PictureRole::Repeat, palette, &reason);
      if (!pattern) {
         destroy_bitmap(frame);
         return fail_opening(failure, sequence.pattern, reason);
      }
      destroy_bitmap(pattern);
   }
   const std::string first = frame_name(sequence.name, sequence.run.first);
   if (frame->w != sequence.w || frame->h != sequence.h)
      reason = "the frame is " + size_text(frame->w, frame->h) + ", but the first frame, " +
               first + ", is " + size_text(sequence.w, sequence.h);
   else if (!same_colours(palette, sequence.colours))
      reason = "the frame's colours differ from the first frame's (" + first +
               "): all frames are made with one palette";
   // An empty reason means the frame matches. Size is tested before colours, so a frame that
   // differs in both is reported for its size.
   if (!reason.empty()) {
      destroy_bitmap(frame);
      return fail_opening(failure, path, reason);
   }
   return frame;
}

// The number is looked for first, so a numbered name with the extension gif is judged as numbered
// pictures, not as one animated GIF. `*output` is written only on success.
bool parse_animation_output(const std::string &path, const std::string &ext, AnimationOutput *output,
                            std::string *reason)
{
   AnimationOutput out;
   out.path = path;
   out.format = ext;
   if (holds_number(path)) {
      if (!parse_numbered_name(path, &out.name, reason))
         return false;
      // `after` is the text behind the number: for out-%03d/a.png it is /a.png, whose slash shows
      // that the number is in a directory name.
      if (out.name.after.find('/') != std::string::npos) {
         *reason = "the number of an output frame must be in its file name, not a directory";
         return false;
      }
      const PictureFormat *format = find_format(ext);
      if (!format || !format->write) {
         *reason = "numbered frames can only be written as " + format_list(FormatUse::Write);
         return false;
      }
   } else if (ext == "gif") {
      out.gif = true;
   } else {
      *reason = "an animation is written as a .gif, or as numbered pictures (out-%03d.png)";
      return false;
   }
   *output = out;
   return true;
}

bool write_animation(const AnimationOutput &output, int count, int firstNumber,
                     const RGB *palette, int delayMs, const FrameMaker &make,
                     Failure *failure, const uint8_t (*gifColours)[3])
{
   // firstNumber has no effect on a GIF, and delayMs and gifColours have none on numbered
   // pictures.
   if (output.gif)
      return write_gif(output, count, palette, gifColours, delayMs, make, failure);
   return write_numbered(output, count, firstNumber, palette, make, failure);
}

std::string output_among_frames(const AnimationOutput &output, const FrameSequence &sequence)
{
   if (output.gif)
      return "";
   // All the frames are gathered before any output is looked at, because an output may be the same
   // file as a frame with a different number. Device and inode identify a file whatever its name.
   std::set<std::pair<dev_t, ino_t>> frames;
   for (int k = 0; k < sequence.run.count; k++) {
      struct stat st;
      // stat follows links, so a symbolic link counts as the file it leads to. A name that cannot
      // be examined is passed over.
      if (stat(frame_name(sequence.name, sequence.run.first + k).c_str(), &st) == 0)
         frames.insert({st.st_dev, st.st_ino});
   }
   for (int k = 0; k < sequence.run.count; k++) {
      // Outputs are taken to carry the frames' own numbers, so the answer holds for
      // write_animation when its firstNumber is run.first.
      const std::string out = frame_name(output.name, sequence.run.first + k);
      struct stat st;
      if (stat(out.c_str(), &st) == 0 && frames.count({st.st_dev, st.st_ino}))
         return out;
   }
   return "";
}
