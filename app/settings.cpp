/*
 * Turns the command line into a RunSettings, refuses contradictory requests and prints the help.
 * One table of options drives the reading, the messages and the help text, with member pointers
 * telling where a value lands. parse_command_line() reads the options first and sets the other
 * arguments aside, then checks that nothing is given both by name and by place, then fills in the
 * positional values, and finally derives settings that depend on several of them. Given remembers
 * which options appeared, since a setting alone cannot show whether it was typed or is a default.
 */
#include "app/settings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/formats.h"
#include "pictures/gif_writer.h"
#include "pictures/standard_streams.h"

// Reads a number leniently, for the positional arguments: leading white space and one sign are
// skipped, reading stops at the first character that is not a digit, and text without a number
// gives 0. So "12x" is 12 and "abc" is 0. Values beyond 32 bits are clamped, not refused;
// parse_number() is the strict counterpart used for the named options.
int32_t convert_number(const char *text)
{
   const char *p = text;
   // A space, or one of the five control characters from tab to carriage return.
   while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
      p++;
   bool negative = false;
   if (*p == '+' || *p == '-')
      negative = *p++ == '-';
   // The negative side reaches one further than the positive, so the limit depends on the sign.
   const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
   int64_t value = 0;
   for (; *p >= '0' && *p <= '9'; p++) {
      value = value * 10 + (*p - '0');
      // Stopping at the limit also keeps the 64-bit value from overflowing on a long run of
      // digits: "9999999999" ends as 2147483647.
      if (value > limit) {
         value = limit;
         break;
      }
   }
   // The negation is done in 64 bits, where 2147483648 fits; the result then fits the 32-bit type
   // exactly.
   return static_cast<int32_t>(negative ? -value : value);
}

// Compares ranges directly, so neither the locale nor bytes outside ASCII can change the answer.
static bool is_ascii_letter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Fills settings from the arguments that are not options. The caller guarantees 1 to 5 of them, as
// args[0] is read without a check. Fields whose argument is absent are left alone, which preserves
// a value already stored by --columns, --rows, --pattern or --seed.
static void parse_positional(int count, const char *const *args, RunSettings *settings)
{
   RunSettings &s = *settings;
   s.depthPath = args[0];
   if (count >= 2)
      s.outputPath = args[1];
   if (count >= 3) {
      s.third = args[2];
      // The first character decides what the third argument is: "cat.png" is a picture, while "42"
      // is a seed. "2cats.png" is a seed too, of 2, which is why --pattern exists for such names.
      if (is_ascii_letter(args[2][0])) {
         s.hasRepeat = true;
         s.repeatPath = args[2];
      } else {
         s.hasSeed = true;
         s.seed = convert_number(args[2]);
      }
   }
   if (count >= 4)
      s.columns = convert_number(args[3]);
   if (count >= 5)
      s.rows = convert_number(args[4]);
}

// The caller picks the stream. The defaults are written out by hand here, so changing one means
// changing this text as well.
void print_usage(FILE *to)
{
   fputs("\nSyntax: dweaver <Image> (Out File) (Repeated Image) (Columns) (Rows)\n\n"
         "<Image>: picture to stereogramalize (?!)\n"
         "(Out File) (opt.): filename to output stereogram as (default: OUT.BMP)\n"
         "(Repeated Image) (opt.): picture to repeat for foreground (or a num for a SIRD)\n"
         "(Columns) (opt.): number of columns (default: 12)\n"
         "(Rows) (opt.): number of rows (default: 6)\n\n"
         "-----------------------------------------------\n",
         to);
}

namespace {

// Two dashes and a letter make an option. A lone "-" (a standard stream) and "-5" (a number)
// therefore stay positional. The tests run left to right and stop at the terminator, so short
// strings are not read past their end.
bool is_option(const char *arg)
{
   return arg[0] == '-' && arg[1] == '-' && is_ascii_letter(arg[2]);
}

/* ---- the options ---- */

Option option(const char *name, OptionValue value, const char *what, const char *help)
{
   // Starts from an empty Option: later code tests flag, help, alone and position to learn whether
   // an entry has them, so what a builder does not set must read as absent.
   Option o = {};
   o.name = name;
   o.value = value;
   o.what = what;
   o.help = help;
   return o;
}

// The field is set by apply_flag(), as an entry of kind None has no value for take_value() to
// store.
Option flag(const char *name, bool RunSettings::*field, const char *help)
{
   Option o = option(name, OptionValue::None, nullptr, help);
   o.flag = field;
   return o;
}

// A flag that asks for something other than a run.
Option request(const char *name, Request request, const char *alone, const char *help)
{
   // `alone` is a second spelling, such as "-h", that counts when it is the sole argument; beside
   // others it is treated as positional.
   Option o = option(name, OptionValue::None, nullptr, help);
   o.request = request;
   o.alone = alone;
   return o;
}

// `given`, where not null, is set once a value has been accepted. `position` is the positional
// argument this option replaces, counted from 1, or 0 for none; check_positions() uses it to
// refuse both at once.
Option text(const char *name, const char *what, std::string RunSettings::*field,
            bool RunSettings::*given, int position, const char *help)
{
   Option o = option(name, OptionValue::Text, what, help);
   o.text = field;
   o.flag = given;
   o.position = position;
   return o;
}

// A text option whose value names a picture to read.
Option picture(const char *name, const char *what, std::string RunSettings::*field,
               bool RunSettings::*given, int position, const char *help)
{
   Option o = text(name, what, field, given, position, help);
   o.picture = true;
   return o;
}

// The bounds are doubles because fractions share the same members; a double holds any 32-bit
// integer exactly, so nothing is lost for whole numbers.
Option number(const char *name, OptionValue value, const char *what, double low, double high,
              int32_t RunSettings::*field, bool RunSettings::*given, int position, const char *help)
{
   Option o = option(name, value, what, help);
   o.low = low;
   o.high = high;
   o.number = field;
   o.flag = given;
   o.position = position;
   return o;
}

// What is stored is the index of the matching word in `choices`, a list that must end in a null
// pointer.
Option choice(const char *name, const char *what, const char *const *choices, int32_t RunSettings::*field,
              const char *help)
{
   Option o = option(name, OptionValue::Choice, what, help);
   o.choices = choices;
   o.number = field;
   return o;
}

Option fraction(const char *name, const char *what, double low, double high,
                double RunSettings::*field, const char *help)
{
   Option o = option(name, OptionValue::Fraction, what, help);
   o.low = low;
   o.high = high;
   o.fraction = field;
   return o;
}

Option pair(const char *name, const char *what, double low, double high, int32_t RunSettings::*first,
            int32_t RunSettings::*second, bool RunSettings::*given, const char *help)
{
   // The first number goes in the ordinary number field, and only the second needs a member of its
   // own. Position 0 means that no positional argument stands for the pair.
   Option o = number(name, OptionValue::Pair, what, low, high, first, given, 0, help);
   o.second = second;
   return o;
}

// The option, telling it was given.
Option given(Option o, bool RunSettings::*flag)
{
   // For choice() and fraction(), which take no such field themselves. It replaces a flag set
   // earlier, as an option has room for one.
   o.flag = flag;
   return o;
}

// Marks an option whose mere presence sets settings->geometry, even if its value equals the
// default.
Option geometric(Option o)
{
   o.geometry = true;
   return o;
}

// The value may be left out. read_options() then sets the flag and leaves the number field at its
// default.
Option optional(Option o)
{
   o.optional = true;
   return o;
}

}  // namespace

// The position of a word in these lists is the number kept in the settings, so reordering one
// changes what the stored number means. The null at the end stops the searches.
const char *const kPatternScales[] = {"stretch", "keep", nullptr};
const char *const kDotStyles[] = {"bw", "grey", "colour", nullptr};
// "center" is "centre" (folded once the options are read).
const char *const kStarts[] = {"left", "centre", "right", "center", nullptr};
// A bare --guides does not look anything up here; guidesAt then keeps its default.
const char *const kGuidePlaces[] = {"top", "bottom", "both", nullptr};

const std::vector<Option> &command_line_options()
{
   using S = RunSettings;
   const OptionValue whole = OptionValue::Whole;
   // Built once, on the first call, and never changed after, so addresses and indexes of entries
   // stay valid for the whole run; Given and read_options() depend on that. The order is also the
   // order of the help. An entry with null help is described by a neighbour's text, as --rows is
   // by that of --columns.
   static const std::vector<Option> options = {
      flag("--batch", &S::batch,
           "  --batch      no display and no key wait: write the whole stereogram and end\n"),
      picture("--pattern", "the name of a picture file", &S::repeatPath, &S::hasRepeat, 3,
              "  --pattern FILE  repeat this picture in the strip, whatever its name begins with\n"),
      number("--seed", whole, "a whole number", INT32_MIN, INT32_MAX, &S::seed, &S::hasSeed, 3,
             "  --seed N     seed the random dots with N (-2147483648 to 2147483647)\n"),
      number("--columns", whole, "a whole number", 1, INT32_MAX, &S::columns, nullptr, 4,
             "  --columns N, --rows N\n"
             "               (Columns) and (Rows) by name, with --pattern or --seed too\n"),
      number("--rows", whole, "a whole number", 1, INT32_MAX, &S::rows, nullptr, 5, nullptr),
      number("--depth", OptionValue::Digits, "a whole number", 0, 255, &S::depthScale, nullptr, 0,
             "  --depth N    scale depth values from 0..255 to 0..N (N from 0 to 255; not\n"
             "               with --linked)\n"),
      flag("--invert", &S::invert,
           "  --invert     use 255 - v for each depth value v (for maps where black is near)\n"),
      flag("--linked", &S::linked,
           "  --linked     link the two pixels each scene point shows to the two eyes, and\n"
           "               leave hidden points free: no smears, no echoes, the output as\n"
           "               wide as the depth picture, depth scaled from 0..255 by itself\n"),
      fraction("--field", "a number", 0.1, 0.9, &S::field,
               "  --field F    with --linked: the near plane's distance in front of the far\n"
               "               plane, a fraction of the viewing distance, 0.1 to 0.9 (1/3)\n"),
      optional(given(choice("--guides", "top, bottom or both", kGuidePlaces, &S::guidesAt,
                            "  --guides [top|bottom|both]\n"
                            "               two marks above the stereogram (or below, or both), one\n"
                            "               far-plane separation apart: converge until they look like three\n"),
                     &S::guides)),
      number("--guide-size", OptionValue::Digits, "a whole number of pixels", 1, 100, &S::guideSize, nullptr, 0,
             "  --guide-size N  with --guides: the marks N pixels square (default: an eighth\n"
             "               of the far separation, 2 to 16)\n"),
      flag("--cross-eyed", &S::crossEyed,
           "  --cross-eyed for viewing with crossed eyes: depth turned round\n"),
      flag("--frames", &S::frames,
           "  --frames     <Image> names numbered depth frames (walk-%03d.png), read from\n"
           "               0 or 1 up to the first missing; (Out File) is a .gif or a\n"
           "               numbered name (out-%03d.png) for one stereogram per frame\n"),
      number("--delay", whole, "a whole number of milliseconds", 0, kGifMaxDelayMs, &S::delayMs,
             &S::delayGiven, 0, "  --delay MS   with --frames: milliseconds between frames (100)\n"),
      number("--jobs", OptionValue::Digits, "a whole number", 1, INT32_MAX, &S::jobs, nullptr, 0,
             "  --jobs N     build at most N frames at once, each on a thread of its own,\n"
             "               or a batch run's rows on N threads (default: one for each core)\n"),
      text("--format", "a picture format's extension", &S::format, nullptr, 0,
           "  --format EXT write (Out File) in the format of this extension (png, ppm, ...),\n"
           "               whatever its name; - as (Out File) is standard output, png\n"
           "               unless this names another\n"),
      flag("--quiet", &S::quiet,
           "  --quiet      no progress or warnings on standard error; errors still show\n"),
      flag("--true-colour", &S::trueColour,
           "  --true-colour, --true-color\n"
           "               build and write the stereogram in 24-bit colour, the pattern in\n"
           "               its own colours, resampled smoothly\n"),
      flag("--true-color", &S::trueColour, nullptr),
      choice("--pattern-scale", "stretch or keep", kPatternScales, &S::patternScale,
             "  --pattern-scale stretch|keep\n"
             "               the pattern stretched to the strip (stretch), or scaled to its\n"
             "               width alone and tiled down the picture (keep)\n"),
      choice("--dots", "bw, grey or colour", kDotStyles, &S::dots,
             "  --dots bw|grey|colour\n"
             "               random dots in black and white, grey levels or colours\n"),
      picture("--texture", "the name of a picture file", &S::texturePath, &S::hasTexture, 0,
           "  --texture FILE  with --linked: paint this picture onto the scene\n"),
      geometric(number("--dpi", OptionValue::Digits, "a whole number", 1, 10000, &S::dpi, &S::dpiGiven, 0,
                       "  --dpi N, --eye-separation X\n"
                       "               the far separation round(X x N / 2) pixels, for a picture\n"
                       "               shown at N pixels an inch to eyes X inches apart (100, 2.56)\n")),
      geometric(given(fraction("--eye-separation", "a number of inches", 0.5, 10, &S::eyeSeparation, nullptr),
                      &S::eyeSeparationGiven)),
      geometric(pair("--planes", "two separations NEAR,FAR in pixels", 1, 16384, &S::nearPlane, &S::farPlane,
                     &S::planesGiven,
                     "  --planes NEAR,FAR  with --linked: the near and far planes' separations in\n"
                     "               pixels, NEAR below FAR\n")),
      geometric(number("--oversample", OptionValue::Digits, "a whole number", 1, 8, &S::oversample, nullptr, 0,
                       "  --oversample N  with --true-colour: compute the stereogram N times wider and\n"
                       "               average it down: N times the depth planes (1 to 8)\n")),
      geometric(choice("--start", "left, centre or right", kStarts, &S::start,
                       "  --start left|centre|right\n"
                       "               where the undistorted strip sits (default: left for the copy\n"
                       "               method, centre with --linked)\n")),
      geometric(flag("--tileable", &S::tileable,
                     "  --tileable   with --linked: the picture repeats without a seam side by side\n")),
      geometric(flag("--verbose", &S::verbose,
                     "  --verbose    the separations, depth planes and sizes before the work, the\n"
                     "               time taken after it\n")),
      request("--help", Request::Help, "-h", "  --help, -h   show this text\n"),
      request("--version", Request::Version, nullptr, "  --version    show the version\n"),
   };
   return options;
}

namespace {

// Options that go only with another, or not with it, in the order they are
// checked once every option is read.
struct OptionRule {
   const char *option;
   const char *other;
   bool together;    // goes only with `other`; otherwise not with it
   const char *why;  // said after "does not go with ..."
};

// The first broken rule is the one reported. Names here must be spelled as in the table, since
// Given::named() answers false for a name it cannot find. An alias needs no rule of its own:
// --true-color satisfies the rule that asks for --true-colour, because both set the same field.
const OptionRule kRules[] = {
   {"--depth", "--linked", false, ", which scales depth values 0..255 itself"},
   {"--delay", "--frames", true, ""},
   {"--field", "--linked", true, ""},
   {"--texture", "--linked", true, ""},
   {"--planes", "--linked", true, ", as the copy method's near plane is the far one less --depth"},
   {"--planes", "--dpi", false, ", as both set the far separation"},
   {"--planes", "--eye-separation", false, ", as both set the far separation"},
   {"--planes", "--field", false, ", as both set the near plane"},
   {"--planes", "--columns", false, ", as both set the far separation"},
   {"--dpi", "--columns", false, ", as both set the far separation"},
   {"--eye-separation", "--columns", false, ", as both set the far separation"},
   {"--oversample", "--true-colour", true,
    ", as averaging gives colours between the dots' and the pattern's that 256 colours cannot hold"},
   {"--tileable", "--linked", true,
    ", as the copy method copies every row outward from its strip, and a row that wraps round would have to "
    "copy the strip too"},
   {"--guide-size", "--guides", true, ""},
};

// The options that set the far separation, which (Columns) sets too.
const char *const kSeparationOptions[] = {"--planes", "--dpi", "--eye-separation"};

// What the options given name positionally, for the messages.
const char *const kPositional[] = {"<Image>", "(Out File)", "(Repeated Image)", "(Columns)", "(Rows)"};

// Decimal digits, after a sign where `sign` allows one, and no more digits
// than `most` (0: any number of them) where the value lies in the 32-bit range.
bool parse_number(const char *text, bool sign, size_t most, int64_t *value)
{
   // Strict where convert_number() is lenient: no white space, no trailing text, and an empty
   // string or a lone sign is refused. `*value` is written only on success.
   const char *p = text;
   const bool negative = sign && *p == '-';
   if (sign && (*p == '+' || *p == '-'))
      p++;
   // The digits are counted after the sign, and leading zeros count too: with `most` at 3, "007"
   // passes and "0255" does not.
   if (!*p || (most && strlen(p) > most))
      return false;
   int64_t v = 0;
   for (; *p; p++) {
      if (*p < '0' || *p > '9')
         return false;
      v = v * 10 + (*p - '0');
      // Leaves the loop before 64 bits can overflow. It lets 2147483648 through, which is needed
      // for the negative end; without a minus sign that value is refused by the range check in
      // take_value().
      if (v > INT64_C(2147483648))
         return false;
   }
   *value = negative ? -v : v;
   return true;
}

// A decimal fraction ("0.25", ".5"), of at most 12 characters so that its
// digits fit in 64 bits.
bool parse_fraction(const char *text, double *value)
{
   // Signs and exponents are not accepted, and the limit applies to the whole text, point
   // included.
   if (strlen(text) > 12)
      return false;
   // The point is dropped from the digits and remembered in the scale: "0.25" gives 25 and 100.
   // Both are exact in a double, so the one division rounds just once, and "0.1" equals the
   // constant 0.1 used as a lower bound.
   int64_t digits = 0, scale = 1;
   bool point = false, any = false;
   for (const char *p = text; *p; p++) {
      // A second point falls through to the refusal below.
      if (*p == '.' && !point) {
         point = true;
      } else if (*p >= '0' && *p <= '9') {
         digits = digits * 10 + (*p - '0');
         if (point)
            scale *= 10;
         any = true;
      } else {
         return false;
      }
   }
   // Catches an empty string and a lone ".".
   if (!any)
      return false;
   *value = static_cast<double>(digits) / static_cast<double>(scale);
   return true;
}

// Puts `value` in the option's field; false when it is not one the option
// takes.
bool take_value(const Option &o, const char *value, RunSettings *settings)
{
   // The field and the flag are written after the value has passed its checks, so a refused value
   // leaves the settings as they were.
   int64_t n = 0;
   double f = 0;
   switch (o.value) {
   case OptionValue::None:
      return true;
   case OptionValue::Text:
      if (!*value)
         return false;
      settings->*o.text = value;
      break;
   case OptionValue::Whole:
   case OptionValue::Digits: {
      // Digits takes no sign and no more digits than its upper bound has: 3 for a bound of 255.
      // Whole takes a sign and any number of leading zeros.
      const bool digits = o.value == OptionValue::Digits;
      const size_t most = digits ? std::to_string(static_cast<int64_t>(o.high)).size() : 0;
      if (!parse_number(value, !digits, most, &n) || n < o.low || n > o.high)
         return false;
      settings->*o.number = static_cast<int32_t>(n);
      break;
   }
   case OptionValue::Fraction:
      if (!parse_fraction(value, &f) || f < o.low || f > o.high)
         return false;
      settings->*o.fraction = f;
      break;
   case OptionValue::Choice: {
      int32_t k = 0;
      // The match is exact, case included. Ending on the null entry means the word is not in the
      // list.
      while (o.choices[k] && strcmp(o.choices[k], value) != 0)
         k++;
      if (!o.choices[k])
         return false;
      settings->*o.number = k;
      break;
   }
   case OptionValue::Pair: {
      const char *comma = strchr(value, ',');
      const size_t most = std::to_string(static_cast<int64_t>(o.high)).size();
      int64_t first = 0, second = 0;
      // Checking the low bound on the first number and the high bound on the second is enough,
      // because the first must be below the second. "80,120" passes; "120,80", "80,80" and "80"
      // are refused. A second comma fails as a character that is not a digit.
      if (!comma || !parse_number(std::string(value, comma).c_str(), false, most, &first) ||
          !parse_number(comma + 1, false, most, &second) || first < o.low || second > o.high || first >= second)
         return false;
      settings->*o.number = static_cast<int32_t>(first);
      settings->*o.second = static_cast<int32_t>(second);
      break;
   }
   }
   if (o.flag)
      settings->*o.flag = true;
   return true;
}

// Gives the part of a refusal that states the limits. Text and Choice have none: a choice already
// lists its words in `what`.
std::string range_text(const Option &o)
{
   if (o.value == OptionValue::Text || o.value == OptionValue::Choice)
      return "";
   if (o.value == OptionValue::Fraction) {
      char text[64];
      snprintf(text, sizeof text, " from %g to %g", o.low, o.high);
      return text;
   }
   // The bounds are stored as doubles; converting them first prints 255 and not 255.000000.
   return " from " + std::to_string(static_cast<int64_t>(o.low)) + " to " +
          std::to_string(static_cast<int64_t>(o.high)) + (o.value == OptionValue::Pair ? ", NEAR below FAR" : "");
}

// The refusal of a value that is missing (null) or not one the option takes.
std::string refusal(const Option &o, const char *value)
{
   // For example, --columns 0 gives: Error: --columns needs a whole number from 1 to 2147483647,
   // not "0". A text value is not quoted back, since it is refused just for being empty or
   // missing.
   std::string text = std::string("Error: ") + o.name + " needs " + o.what + range_text(o);
   if (value && o.value != OptionValue::Text)
      text += std::string(", not \"") + value + "\"";
   return text + "\n";
}

// The option `arg` names, by its name alone or as "--name=VALUE" (then
// `*value` is what follows the '='); null for none.
const Option *find_option(const char *arg, const char **value)
{
   // `*value` is left untouched when the name stands alone, so callers set it to null beforehand.
   // An empty value after '=' is not null and goes on to be refused.
   for (const Option &o : command_line_options()) {
      const size_t n = strlen(o.name);
      if (strncmp(arg, o.name, n) != 0)
         continue;
      // What follows the prefix must end the name, so "--pattern-scale" is not taken for
      // "--pattern".
      if (arg[n] == '\0')
         return &o;
      // A flag with a value, such as "--batch=1", matches nothing and is reported as an unknown
      // option.
      if (arg[n] == '=' && o.value != OptionValue::None) {
         *value = arg + n + 1;
         return &o;
      }
   }
   return nullptr;
}

// Handles what is given without a value: flags, requests and an optional value left out.
void apply_flag(const Option &o, RunSettings *settings)
{
   if (o.flag)
      settings->*o.flag = true;
   // --help wins over --version, wherever each stands.
   if (o.request == Request::Help || (o.request != Request::Run && settings->request != Request::Help))
      settings->request = o.request;
}

// Which options were given, by their place in the table.
struct Given {
   // `valued` is copied from `at` to get the same size, so it must stay declared after it.
   std::vector<bool> at = std::vector<bool>(command_line_options().size());
   std::vector<bool> valued = at;  // given with a value

   // The option `name`, or another name of it (a flag of the same field).
   bool named(const char *name) const
   {
      const std::vector<Option> &options = command_line_options();
      const Option *named = nullptr;
      for (const Option &o : options)
         if (strcmp(o.name, name) == 0)
            named = &o;
      // Two entries count as the same option when neither takes a value and both set the same
      // field. Options with values are compared by identity alone, and so are requests, which have
      // no field.
      for (size_t k = 0; k < options.size(); k++)
         if (at[k] && (&options[k] == named || (named && named->value == OptionValue::None &&
                                                 options[k].value == OptionValue::None && named->flag &&
                                                 options[k].flag == named->flag)))
            return true;
      return false;
   }
};

// An option without choices has a null list, for which the answer is false.
bool is_choice_of(const Option &o, const char *arg)
{
   for (const char *const *c = o.choices; c && *c; c++)
      if (strcmp(*c, arg) == 0)
         return true;
   return false;
}

// Stores option values in the settings, marks them in `given` and collects the remaining arguments
// in order. On failure it sets `*error` and returns false; `*showUsage` becomes true just for an
// unknown option. The settings may be partly filled by then.
bool read_options(int count, const char *const *args, RunSettings *settings, Given *given,
                  std::vector<const char *> *positional, std::string *error, bool *showUsage)
{
   *showUsage = false;
   // Returns before anything is marked in `given`; the request set here is enough for
   // parse_command_line() to stop.
   if (count == 1)
      for (const Option &o : command_line_options())
         if (o.alone && strcmp(args[0], o.alone) == 0) {
            apply_flag(o, settings);
            return true;
         }
   for (int i = 0; i < count; i++) {
      const char *arg = args[i];
      if (!is_option(arg)) {
         positional->push_back(arg);
         continue;
      }
      const char *value = nullptr;
      const Option *o = find_option(arg, &value);
      if (!o) {
         *error = std::string("Error: unknown option ") + arg + "\n";
         *showUsage = true;
         return false;
      }
      // Works because find_option() points into the same vector, making the difference the entry's
      // index.
      const size_t k = static_cast<size_t>(o - command_line_options().data());
      // An optional value is the next argument only when that is one of its
      // words: a picture's name has its extension, so none is one.
      if (o->optional && !value && i + 1 < count && is_choice_of(*o, args[i + 1]))
         value = args[++i];
      // A value given twice leaves which one was meant in doubt; an optional
      // one left out twice says no more than once.
      if (o->value != OptionValue::None && given->at[k] && (!o->optional || value || given->valued[k])) {
         *error = std::string("Error: ") + o->name + " can be given only once\n";
         return false;
      }
      given->at[k] = true;
      given->valued[k] = value != nullptr;
      if (o->geometry)
         settings->geometry = true;
      if (o->value == OptionValue::None || (o->optional && !value)) {
         apply_flag(*o, settings);
         continue;
      }
      // A required value is the next argument whatever it looks like, so "--seed -5" works. As the
      // last argument, an option without its value reaches the refusal with null.
      if (!value && i + 1 < count)
         value = args[++i];
      if (!value || !take_value(*o, value, settings)) {
         *error = refusal(*o, value);
         return false;
      }
   }
   // Checked after the loop so that the order of options does not matter: "--guide-size 8
   // --guides" is as good as the reverse.
   for (const OptionRule &rule : kRules) {
      if (!given->named(rule.option) || given->named(rule.other) == rule.together)
         continue;
      *error = std::string("Error: ") + rule.option + (rule.together ? " goes only with " : " does not go with ") +
               rule.other + rule.why + "\n";
      return false;
   }
   return true;
}

// Standard input holds one picture: no more than one role may read it.
bool check_standard_input(const RunSettings &settings, const Given &given, std::string *error)
{
   // Collects the names for the message. The positional third argument needs no check:
   // parse_positional() takes a bare "-" there as a number, not a picture.
   std::vector<std::string> readers;
   if (is_standard_stream(settings.depthPath))
      readers.push_back(kPositional[0]);
   const std::vector<Option> &options = command_line_options();
   // `given.at` is tested before the path, so the path of a picture option that was not used is
   // not considered.
   for (size_t k = 0; k < options.size(); k++)
      if (options[k].picture && given.at[k] && is_standard_stream(settings.*options[k].text))
         readers.push_back(options[k].name);
   if (readers.size() < 2)
      return true;
   *error = "Error: " + readers[0] + " and " + readers[1] +
            " cannot both be read from standard input (-): it holds one picture\n";
   return false;
}

// Options that stand for a positional argument: one each, and not beside it.
bool check_positions(const Given &given, int positionalCount, std::string *error)
{
   const std::vector<Option> &options = command_line_options();
   // Finds two options standing for the same argument, such as --pattern and --seed, both for the
   // third. Position 0 means none and must not match itself.
   for (size_t a = 0; a < options.size(); a++)
      for (size_t b = a + 1; b < options.size(); b++)
         if (options[a].position && options[a].position == options[b].position && given.at[a] &&
             given.at[b]) {
            *error = std::string("Error: ") + options[a].name + " and " + options[b].name +
                     " cannot both be given\n";
            return false;
         }
   // An argument is present when there are at least as many positional ones as its number:
   // --columns stands for the fourth, so it goes with three positional arguments but not with
   // four. kPositional counts from 0, hence the minus one.
   for (size_t k = 0; k < options.size(); k++)
      if (options[k].position && given.at[k] && positionalCount >= options[k].position) {
         *error = std::string("Error: ") + options[k].name + " and " + kPositional[options[k].position - 1] +
                  " cannot both be given\n";
         return false;
      }
   return true;
}

}  // namespace

// Returns false with `*error` set when the command line is refused. True does not by itself mean a
// run: the caller must look at settings->request, which may ask for the help, the version or the
// usage.
bool parse_command_line(int count, const char *const *args, RunSettings *settings,
                        std::string *error, bool *showUsage)
{
   *settings = RunSettings();
   Given given;
   std::vector<const char *> positional;
   if (!read_options(count, args, settings, &given, &positional, error, showUsage))
      return false;
   // A request needs no picture, so the positional arguments are not looked at.
   if (settings->request != Request::Run)
      return true;
   // No picture, or more arguments than there are places. Past this point parse_positional() can
   // rely on 1 to 5.
   if (positional.empty() || positional.size() > 5) {
      settings->request = Request::Usage;
      return true;
   }
   const int n = static_cast<int>(positional.size());
   // Must come before parse_positional(), which would otherwise overwrite a value given by name
   // without a word.
   if (!check_positions(given, n, error))
      return false;
   // The rules in kRules see --columns but not a fourth positional argument, so that case is
   // checked here.
   for (const char *name : kSeparationOptions)
      if (n >= 4 && given.named(name)) {
         *error = std::string("Error: ") + name + " does not go with (Columns), as both set the far separation\n";
         return false;
      }
   parse_positional(n, positional.data(), settings);
   // The named forms have passed a range check already; this catches positional ones, where "0"
   // and "abc" both arrive as 0.
   if (settings->columns < 1 || settings->rows < 1) {
      *error = "Error: (Columns) and (Rows) must be 1 or more\n";
      return false;
   }
   // Small values can round to nothing: 0.5 inches at 1 dpi is 0.25 pixels, which gives 0. Since
   // far_separation() also uses 0 for "not set", it must not leave here as a result.
   if ((settings->dpiGiven || settings->eyeSeparationGiven) && far_separation(*settings) < 1) {
      char text[160];
      snprintf(text, sizeof text,
               "Error: eyes %g inches apart at %d dpi give a far separation below one pixel\n",
               settings->eyeSeparation, static_cast<int>(settings->dpi));
      *error = text;
      return false;
   }
   // Index 3 is "center", the second spelling of index 1, so later code has three values to deal
   // with.
   if (settings->start == 3)
      settings->start = 1;
   // The near plane that lies nearPlane / farPlane as far apart as the far
   // one: s(1) / s(0) = 2 (1 - mu) / (2 - mu).
   if (settings->planesGiven) {
      // Solving that for mu gives the line below. With 80,120 the ratio r is 2/3 and the field is
      // (2/3) / (4/3) = 0.5. take_value() has ensured near below far, so r lies between 0 and 1
      // and the divisor is above 1. The cast avoids an integer division, which would give 0.
      const double r = static_cast<double>(settings->nearPlane) / settings->farPlane;
      settings->field = 2 * (1 - r) / (2 - r);
   }
   // Comes last because the depth picture's name is known only once the positional arguments are
   // stored.
   return check_standard_input(*settings, given, error);
}

// Finds the second positional argument without storing or checking anything, so it also answers
// for a command line that parse_command_line() would refuse. In "--seed 5 in.png -" the 5 is
// skipped as a value and "-" is the second, so the answer is true.
bool names_standard_output(int count, const char *const *args)
{
   int positional = 0;
   for (int i = 0; i < count; i++) {
      if (!is_option(args[i])) {
         if (++positional == 2)
            return is_standard_stream(args[i]);
         continue;
      }
      const char *value = nullptr;
      const Option *o = find_option(args[i], &value);
      // Must skip values just as read_options() does, or a value would be counted as an argument.
      // An unknown option is taken to have none.
      if (o && o->value != OptionValue::None && !value &&
          (!o->optional || (i + 1 < count && is_choice_of(*o, args[i + 1]))))
         i++;
   }
   return false;
}

// An explicit format wins over the file name. It is reduced to a bare lower-case extension, ".PNG"
// becoming "png", but not checked against the known formats here.
std::string output_format(const RunSettings &settings)
{
   if (settings.format.empty())
      return is_standard_stream(settings.outputPath) ? (settings.frames ? "gif" : "png")
                                                     : file_extension(settings.outputPath);
   std::string ext = settings.format[0] == '.' ? settings.format.substr(1) : settings.format;
   for (char &c : ext)
      if (c >= 'A' && c <= 'Z')
         c = static_cast<char>(c - 'A' + 'a');
   return ext;
}

// The distance in pixels between repeats at the far plane, or 0 when no option sets it. 0 cannot
// be confused with a result: the far plane of a pair is at least 2, and parse_command_line()
// refuses a computed value below 1.
int far_separation(const RunSettings &settings)
{
   if (settings.planesGiven)
      return settings.farPlane;
   if (!settings.dpiGiven && !settings.eyeSeparationGiven)
      return 0;
   // The inches are decimals, so a half is meant as one: a hair above it
   // keeps the rounding up.
   return static_cast<int>(std::floor(settings.eyeSeparation * settings.dpi / 2 + 0.5 + 1e-9));
}

void print_options()
{
   fputs("Options:\n", stdout);
   // Entries without help are skipped, as a neighbouring entry's text covers them.
   for (const Option &o : command_line_options())
      if (o.help)
         fputs(o.help, stdout);
   // The lists are asked for when printing, so the help follows the formats that format_list()
   // reports. The temporary strings live until printf() returns.
   printf("Pictures are read as\n  %s\nand written as\n  %s,\n"
          "chosen by the file name's extension or --format; - is standard input or output.\n",
          format_list(FormatUse::Read).c_str(), format_list(FormatUse::Write).c_str());
}
