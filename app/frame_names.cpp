/*
 * Splits a file name holding one printf-style number into the text around the number and its
 * width, then works with that parsed form. frame_name rebuilds a name from it, and find_frames
 * probes such names one number after another to learn where a sequence starts and ends. The
 * probing goes through a function passed in, of which look_up_frame is the one that asks the file
 * system. describe_frames turns the result into a sentence.
 */
#include "app/frame_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char kExample[] = " (as walk-%03d.png or f%d.bmp)";

bool refuse(std::string *reason, const std::string &text)
{
   *reason = text + kExample;
   return false;
}

// The whole printf directive that begins at name[at], '%' to its
// conversion, as printf would read it: flags, width, precision, length.
std::string directive_at(const std::string &name, size_t at)
{
   size_t j = at + 1;
   const auto skip = [&](const char *set) {
      while (j < name.size() && std::strchr(set, name[j]))
         j++;
   };
   skip("-+ #0'");
   skip("*0123456789");
   if (j < name.size() && name[j] == '.') {
      j++;
      skip("*0123456789");
   }
   skip("hlLqjzt");
   // "%5.2f.png" yields "%5.2f"; a name that ends before any conversion letter yields all that is
   // left of it.
   return name.substr(at, j < name.size() ? j + 1 - at : std::string::npos);
}

}  // namespace

bool holds_number(const std::string &name)
{
   for (size_t i = 0; i < name.size(); i++) {
      if (name[i] != '%')
         continue;
      // Steps over both halves of "%%", so "a%%d" holds no number, while a single '%' at the very
      // end does count.
      if (i + 1 < name.size() && name[i + 1] == '%')
         i++;
      else
         return true;
   }
   return false;
}

bool parse_numbered_name(const std::string &name, NumberedName *out, std::string *reason)
{
   // Filled apart from *out, which keeps its old value when the name is refused.
   NumberedName parsed;
   bool found = false;
   std::string text;
   for (size_t i = 0; i < name.size(); i++) {
      if (name[i] != '%') {
         text += name[i];
         continue;
      }
      if (i + 1 < name.size() && name[i + 1] == '%') {
         text += '%';
         i++;
         continue;
      }
      size_t j = i + 1;
      int width = 0;
      if (j < name.size() && name[j] == '0') {
         j++;
         const size_t digits = j;
         // Digits stop being added once the width passes 10, so a long run of them cannot
         // overflow: "%0123d" stops at 12 and is refused below. "%0d" is refused for having no
         // digits after the zero.
         for (; j < name.size() && name[j] >= '0' && name[j] <= '9'; j++)
            if (width <= 10)
               width = width * 10 + (name[j] - '0');
         if (j == digits || width < 1 || width > 10)
            return refuse(reason, "a frame number is %d or %0Nd with N from 1 to 10, not " +
                                      name.substr(i, j + 1 - i));
      }
      if (j >= name.size() || name[j] != 'd')
         return refuse(reason, "the only directive a frame name may hold is %d or %0Nd, not " +
                                   directive_at(name, i));
      if (found)
         return refuse(reason, "a frame name holds one number, not two");
      found = true;
      parsed.before = text;
      parsed.width = width;
      text.clear();
      // Leaves i on the 'd', which the loop's own step then passes; text now gathers what follows
      // the number.
      i = j;
   }
   if (!found)
      return refuse(reason, "a frame name must hold a number");
   parsed.after = text;
   *out = parsed;
   return true;
}

std::string frame_name(const NumberedName &name, int number)
{
   std::string digits = std::to_string(number);
   // Pads but never cuts: with width 3, 7 becomes "007" and 1234 stays "1234".
   if (static_cast<int>(digits.size()) < name.width)
      digits.insert(0, static_cast<size_t>(name.width) - digits.size(), '0');
   return name.before + digits + name.after;
}

FrameRun find_frames(const NumberedName &name,
                     const std::function<FrameLookup(const std::string &path)> &look_up)
{
   FrameRun run;
   FrameLookup found = look_up(frame_name(name, 0));
   if (found != FrameLookup::Missing) {
      run.first = 0;
   } else {
      found = look_up(frame_name(name, 1));
      if (found == FrameLookup::Missing)
         return run;
      run.first = 1;
   }
   int n = run.first;
   // A failed lookup is counted as a frame and ends the loop. The bound on n keeps n + 1 here, and
   // n + 2 after a gap, within an int.
   while (found == FrameLookup::There && n < INT_MAX - 1) {
      found = look_up(frame_name(name, n + 1));
      if (found != FrameLookup::Missing)
         n++;
      else
         break;
   }
   // With frames 0, 1, 2 and 4 present, n stops at 2: count is 3, missing is 3 and laterExists is
   // true.
   run.count = n - run.first + 1;
   run.missing = n + 1;
   run.laterExists = found == FrameLookup::Missing && look_up(frame_name(name, n + 2)) != FrameLookup::Missing;
   return run;
}

FrameLookup look_up_frame(const std::string &path)
{
   struct stat st;
   if (stat(path.c_str(), &st) == 0)
      return FrameLookup::There;
   // ENOTDIR means that part of the path is not a folder, so no such file can exist. As stat
   // follows links, a link to nothing is Missing as well.
   return errno == ENOENT || errno == ENOTDIR ? FrameLookup::Missing : FrameLookup::Failed;
}

std::string describe_frames(const NumberedName &name, const FrameRun &run)
{
   if (run.first < 0)
      return "no frames: neither " + frame_name(name, 0) + " nor " + frame_name(name, 1) +
             " exists";
   std::string text = std::to_string(run.count) + (run.count == 1 ? " frame" : " frames") +
                      " read, " + frame_name(name, run.first);
   if (run.count > 1)
      text += " to " + frame_name(name, run.first + run.count - 1);
   text += "; " + frame_name(name, run.missing) + " does not exist";
   if (run.laterExists)
      text += ", so " + frame_name(name, run.missing + 1) + " and any after it are not read";
   return text;
}
