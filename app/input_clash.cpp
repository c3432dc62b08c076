#include "app/input_clash.h"

#include <sys/stat.h>

#include <vector>

#include "app/frame_names.h"

namespace {

// Whether writing `output` would replace the regular file `input`: the
// same file, through any links, by device and inode.
bool replaces(const std::string &output, const std::string &input)
{
   struct stat in, out;
   return stat(input.c_str(), &in) == 0 && S_ISREG(in.st_mode) && stat(output.c_str(), &out) == 0 &&
          in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

std::string refusal(const std::string &output, const char *input)
{
   return "Error: the output " + output + " is the " + input + ", which it would replace\n";
}

}  // namespace

std::string output_replacing_input(const RunSettings &settings, const AnimationOutput &animation,
                                   const FrameSequence &sequence)
{
   std::vector<std::string> outputs;
   if (!settings.frames || animation.gif) {
      outputs.push_back(settings.outputPath);
   } else {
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
