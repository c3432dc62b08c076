// The command line: the positional arguments and what they mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunSettings {
   std::string depthPath;
   std::string outputPath = "OUT.BMP";
   bool hasRepeat = false;
   std::string repeatPath;
   bool hasSeed = false;
   int32_t seed = 0;
   int32_t columns = 12;
   int32_t rows = 6;
};

// Decimal conversion as atoi does it (leading white space, an optional sign,
// digits up to the first non-digit, none giving 0), saturating at the limits
// of a signed 32-bit integer instead of overflowing.
int32_t convert_number(const char *text);

// Fills settings from the positional arguments (argument 1 first); count is
// 1 to 5.
RunSettings parse_positional(int count, const char *const *args);

void print_usage();

// The options: arguments that begin with "--" and a letter, anywhere on the
// command line ("-h" too, when it is the only argument).
struct RunOptions {
   bool help = false;
   bool version = false;
   bool batch = false;
   bool invert = false;
   int depthScale = -1;  // 0 to 255; -1 keeps depth values as they are
   // Argument 3's meaning given by name: any path is a pattern picture,
   // and a seed is a whole number in the 32-bit range.
   bool hasPattern = false;
   std::string patternPath;
   bool hasSeed = false;
   int32_t seed = 0;
   bool linked = false;  // the linked synthesis instead of the copy method
   double field = 1.0 / 3;  // with linked: the near plane's place, 0.1 to 0.9
   bool guides = false;
   bool crossEyed = false;
   // Argument 1 names numbered depth frames; the output is an animation.
   bool frames = false;
   int delayMs = 100;  // between frames: 0 to 655354
   bool delayGiven = false;
};

// Splits the arguments after the program name into options and positional
// arguments. Returns false with a message (one line, with its line feed) for
// an unknown option or a bad value; `showUsage` tells whether the usage text
// follows the message.
bool split_arguments(int count, const char *const *args, RunOptions *options,
                     std::vector<const char *> *positional, std::string *error, bool *showUsage);

void print_options();

// Puts --pattern or --seed in the place of argument 3. False with a message
// (one line, with its line feed) when they are given together or beside a
// positional argument 3.
bool apply_named_arguments(const RunOptions &options, int positionalCount, RunSettings *settings,
                           std::string *error);
