/*
 * Checks whether a run's output would overwrite a picture that the run reads. It lists the output
 * names, one file or one per frame, and compares each with the input pictures by device and inode,
 * so different spellings and links are seen through. The first clash found gives the message.
 */
#include "app/input_clash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/frame_names.h"
#include "pictures/standard_streams.h"
#include "process/standard_streams.h"

namespace {

// The file `name` stands for: "-" for the standard stream `fd`.
bool file_of(const std::string &name, int fd, struct stat *st)
{
   if (is_standard_stream(name))
      return !standard_stream_closed(fd) && fstat(fd, st) == 0;
   // An output that does not exist yet fails here and so clashes with nothing.
   return stat(name.c_str(), st) == 0;
}

// Whether writing `output` would replace the regular file `input`: the
// same file, through any links, by device and inode.
bool replaces(const std::string &output, const std::string &input)
{
   struct stat in, out;
   // Only a regular file can be replaced: a terminal or /dev/null serving as both input and output
   // is no clash.
   return file_of(input, STDIN_FILENO, &in) && S_ISREG(in.st_mode) && file_of(output, STDOUT_FILENO, &out) &&
          in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::string refusal(const std::string &output, const char *input)
{
   const std::string name = is_standard_stream(output) ? "standard output" : output;
   return "Error: the output " + name + " is the " + input + ", which it would replace\n";
}

}  // namespace

std::string output_replacing_input(const RunSettings &settings, const AnimationOutput &animation,
                                   const FrameSequence &sequence)
{
   std::vector<std::string> outputs;
   if (!settings.frames || animation.gif) {
      outputs.push_back(settings.outputPath);
   } else {
      // Outputs take the numbers of the frames read, so a run starting at 1 writes from 1.
      for (int k = 0; k < sequence.run.count; k++)
         outputs.push_back(frame_name(animation.name, sequence.run.first + k));
   }
   for (const std::string &output : outputs) {
      if (!settings.frames && replaces(output, settings.depthPath))
         return refusal(output, "depth picture");
      if (settings.hasRepeat && replaces(output, settings.repeatPath))
         return refusal(output, "repeated picture");
   }
   return "";
}
