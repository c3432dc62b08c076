// The command line: the positional arguments, the options, and what they
// mean, in one record filled by one parser from one table of options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the command line asks for.
enum class Request { Run, Help, Version, Usage };

struct RunSettings {
   Request request = Request::Run;

   // The positional arguments: <Image> (Out File) (Repeated Image) (Columns)
   // (Rows). Argument 3 is a picture when it begins with an ASCII letter,
   // otherwise a seed; --pattern and --seed give it by name.
   std::string depthPath;
   std::string outputPath = "OUT.BMP";
   bool hasRepeat = false;
   std::string repeatPath;
   bool hasSeed = false;
   int32_t seed = 0;
   int32_t columns = 12;
   int32_t rows = 6;
   std::string third;  // argument 3 as given, when it was given positionally

   // The options: arguments that begin with "--" and a letter, anywhere on
   // the command line ("-h" too, when it is the only argument).
   bool batch = false;
   bool invert = false;
   int32_t depthScale = -1;  // 0 to 255; -1 keeps depth values as they are
   bool linked = false;      // the linked synthesis instead of the copy method
   double field = 1.0 / 3;   // with linked: the near plane's place, 0.1 to 0.9
   bool guides = false;
   bool crossEyed = false;
   // Argument 1 names numbered depth frames; the output is an animation.
   bool frames = false;
   int32_t delayMs = 100;  // between frames: 0 to 655354
   bool delayGiven = false;
   int32_t jobs = 0;       // threads to build frames on; 0: one for each core
   bool quiet = false;     // no progress and no warnings on standard error
   // Built and written in 24-bit colour, the pattern in its own colours.
   bool trueColour = false;
   int32_t patternScale = 0;  // 0: stretched to the strip; 1: keeping its aspect
   int32_t dots = -1;         // -1 as before; 0 black and white, 1 grey, 2 colour
   bool hasTexture = false;   // with linked: a picture mapped onto the scene
   std::string texturePath;
   std::string format;     // the output's format by extension; "": by its name
};

// What follows an option's name.
enum class OptionValue {
   None,      // nothing: the option is a flag
   Text,      // any text but the empty one
   Whole,     // an optional sign and decimal digits
   Digits,    // decimal digits alone, no more of them than the largest value has
   Fraction,  // decimal digits with at most one point in them ("0.25", ".5")
   Choice,    // one of the option's words, its place in their list the value
};

// One option: "--name", or with a value "--name VALUE" or "--name=VALUE".
// Its value goes to the one field its kind names; `given`, when there is
// one, is set as it is given.
struct Option {
   const char *name;
   OptionValue value;
   const char *what;  // what a value must be ("a whole number"), for the refusal
   double low, high;  // the range a number must lie in
   bool RunSettings::*flag;  // a flag's field, or the field that tells a value was given
   int32_t RunSettings::*number;
   double RunSettings::*fraction;
   std::string RunSettings::*text;
   Request request;  // what a flag asks for instead of a run (Request::Run: nothing)
   int position;     // the positional argument it stands for (3 to 5), or 0
   const char *const *choices;  // a choice's words, null-terminated
   const char *alone;  // another name, taken only as the only argument ("-h"), or null
   const char *help;   // its lines in --help's list, or null where another's cover it
   bool picture;       // its value names a picture to read ("-": standard input)
};

// Every option, in the order --help lists them.
const std::vector<Option> &command_line_options();

// Decimal conversion as atoi does it (leading white space, an optional sign,
// digits up to the first non-digit, none giving 0), saturating at the limits
// of a signed 32-bit integer instead of overflowing.
int32_t convert_number(const char *text);

// Fills `settings` from the arguments after the program's name. Returns
// false with a message (one line, with its line feed) for an unknown option,
// a bad value, an option that takes a value given twice, options that do
// not go together, or columns or rows below 1; `showUsage` tells whether
// the usage text follows the message. No positional argument, or more than
// five, asks for the usage text.
bool parse_command_line(int count, const char *const *args, RunSettings *settings,
                        std::string *error, bool *showUsage);

// Whether the arguments give "-" as (Out File), as far as they can be read
// (an unknown option taken as a flag): the picture is then to go to
// standard output, and every message to standard error, refusals of the
// command line included.
bool names_standard_output(int count, const char *const *args);

// The extension of the format the output is written in: --format's
// (lower case, without a leading dot), else the output name's; for "-",
// png, or with --frames gif.
std::string output_format(const RunSettings &settings);

void print_usage(FILE *to);
void print_options();
