#include "app/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pictures/formats.h"

int32_t convert_number(const char *text)
{
   const char *p = text;
   while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
      p++;
   bool negative = false;
   if (*p == '+' || *p == '-')
      negative = *p++ == '-';
   const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
   int64_t value = 0;
   for (; *p >= '0' && *p <= '9'; p++) {
      value = value * 10 + (*p - '0');
      if (value > limit) {
         value = limit;
         break;
      }
   }
   return static_cast<int32_t>(negative ? -value : value);
}

static bool is_ascii_letter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static void parse_positional(int count, const char *const *args, RunSettings *settings)
{
   RunSettings &s = *settings;
   s.depthPath = args[0];
   if (count >= 2)
      s.outputPath = args[1];
   if (count >= 3) {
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

void print_usage()
{
   fputs("\nSyntax: dweaver <Image> (Out File) (Repeated Image) (Columns) (Rows)\n\n"
         "<Image>: picture to stereogramalize (?!)\n"
         "(Out File) (opt.): filename to output stereogram as (default: OUT.BMP)\n"
         "(Repeated Image) (opt.): picture to repeat for foreground (or a num for a SIRD)\n"
         "(Columns) (opt.): number of columns (default: 12)\n"
         "(Rows) (opt.): number of rows (default: 6)\n\n"
         "-----------------------------------------------\n",
         stdout);
}

static bool is_option(const char *arg)
{
   return arg[0] == '-' && arg[1] == '-' && is_ascii_letter(arg[2]);
}

// A depth scale is a whole number from 0 to 255, nothing else.
static bool parse_depth_scale(const char *text, int *value)
{
   if (!*text || strlen(text) > 3)
      return false;
   int v = 0;
   for (const char *p = text; *p; p++) {
      if (*p < '0' || *p > '9')
         return false;
      v = v * 10 + (*p - '0');
   }
   if (v > 255)
      return false;
   *value = v;
   return true;
}

// A seed given by name: an optional sign and decimal digits, nothing else,
// within the 32-bit range.
static bool parse_seed(const char *text, int32_t *value)
{
   const char *p = text;
   const bool negative = *p == '-';
   if (*p == '+' || *p == '-')
      p++;
   if (!*p)
      return false;
   int64_t v = 0;
   for (; *p; p++) {
      if (*p < '0' || *p > '9')
         return false;
      v = v * 10 + (*p - '0');
      if (v > INT64_C(2147483648))
         return false;
   }
   if (negative)
      v = -v;
   if (v > INT32_MAX)
      return false;
   *value = static_cast<int32_t>(v);
   return true;
}

// The value of an option given as "--name=VALUE" or "--name VALUE".
static const char *option_value(size_t nameLength, int count, const char *const *args, int *i)
{
   const char *arg = args[*i];
   if (arg[nameLength] == '=')
      return arg + nameLength + 1;
   return *i + 1 < count ? args[++*i] : nullptr;
}

// A field is a decimal fraction from 0.1 to 0.9 ("0.25", ".5").
static bool parse_field(const char *text, double *value)
{
   if (strlen(text) > 12)
      return false;
   int64_t digits = 0, scale = 1;
   bool point = false, any = false;
   for (const char *p = text; *p; p++) {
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
   const double v = static_cast<double>(digits) / static_cast<double>(scale);
   if (!any || v < 0.1 || v > 0.9)
      return false;
   *value = v;
   return true;
}

namespace {

// What --pattern, --seed, --columns and --rows give, until the positional
// arguments are known.
struct NamedThird {
   bool hasPattern = false;
   std::string patternPath;
   bool hasSeed = false;
   int32_t seed = 0;
   int32_t columns = 0;  // 0: not given
   int32_t rows = 0;
};

}  // namespace

static bool split_options(int count, const char *const *args, RunSettings *options, NamedThird *named,
                          std::vector<const char *> *positional, std::string *error, bool *showUsage)
{
   *showUsage = false;
   bool fieldGiven = false;
   if (count == 1 && strcmp(args[0], "-h") == 0) {
      options->request = Request::Help;
      return true;
   }
   for (int i = 0; i < count; i++) {
      const char *arg = args[i];
      if (!is_option(arg)) {
         positional->push_back(arg);
         continue;
      }
      if (strcmp(arg, "--help") == 0) {
         options->request = Request::Help;
      } else if (strcmp(arg, "--version") == 0) {
         if (options->request != Request::Help)
            options->request = Request::Version;
      } else if (strcmp(arg, "--batch") == 0) {
         options->batch = true;
      } else if (strcmp(arg, "--invert") == 0) {
         options->invert = true;
      } else if (strcmp(arg, "--pattern") == 0 || strncmp(arg, "--pattern=", 10) == 0) {
         const char *value = option_value(9, count, args, &i);
         if (!value || !*value) {
            *error = "Error: --pattern needs the name of a picture file\n";
            return false;
         }
         named->hasPattern = true;
         named->patternPath = value;
      } else if (strcmp(arg, "--seed") == 0 || strncmp(arg, "--seed=", 7) == 0) {
         const char *value = option_value(6, count, args, &i);
         if (!value || !parse_seed(value, &named->seed)) {
            *error = "Error: --seed needs a whole number from -2147483648 to 2147483647";
            *error += value ? std::string(", not \"") + value + "\"\n" : "\n";
            return false;
         }
         named->hasSeed = true;
      } else if (strcmp(arg, "--columns") == 0 || strncmp(arg, "--columns=", 10) == 0 ||
                 strcmp(arg, "--rows") == 0 || strncmp(arg, "--rows=", 7) == 0) {
         const bool columns = arg[2] == 'c';
         const char *name = columns ? "--columns" : "--rows";
         const char *value = option_value(strlen(name), count, args, &i);
         int32_t n = 0;
         if (!value || !parse_seed(value, &n) || n < 1) {
            *error = std::string("Error: ") + name + " needs a whole number from 1 to 2147483647";
            *error += value ? std::string(", not \"") + value + "\"\n" : "\n";
            return false;
         }
         (columns ? named->columns : named->rows) = n;
      } else if (strcmp(arg, "--depth") == 0 || strncmp(arg, "--depth=", 8) == 0) {
         const char *value = option_value(7, count, args, &i);
         if (!value || !parse_depth_scale(value, &options->depthScale)) {
            *error = std::string("Error: --depth needs a whole number from 0 to 255, not \"") +
                     (value ? value : "") + "\"\n";
            if (!value)
               *error = "Error: --depth needs a whole number from 0 to 255\n";
            return false;
         }
      } else if (strcmp(arg, "--linked") == 0) {
         options->linked = true;
      } else if (strcmp(arg, "--guides") == 0) {
         options->guides = true;
      } else if (strcmp(arg, "--cross-eyed") == 0) {
         options->crossEyed = true;
      } else if (strcmp(arg, "--frames") == 0) {
         options->frames = true;
      } else if (strcmp(arg, "--delay") == 0 || strncmp(arg, "--delay=", 8) == 0) {
         const char *value = option_value(7, count, args, &i);
         int32_t ms = 0;
         if (!value || !parse_seed(value, &ms) || ms < 0 || ms > 655354) {
            *error = "Error: --delay needs a whole number of milliseconds from 0 to 655354";
            *error += value ? std::string(", not \"") + value + "\"\n" : "\n";
            return false;
         }
         options->delayMs = ms;
         options->delayGiven = true;
      } else if (strcmp(arg, "--field") == 0 || strncmp(arg, "--field=", 8) == 0) {
         const char *value = option_value(7, count, args, &i);
         if (!value || !parse_field(value, &options->field)) {
            *error = value ? std::string("Error: --field needs a number from 0.1 to 0.9, not \"") +
                                 value + "\"\n"
                           : "Error: --field needs a number from 0.1 to 0.9\n";
            return false;
         }
         fieldGiven = true;
      } else {
         *error = std::string("Error: unknown option ") + arg + "\n";
         *showUsage = true;
         return false;
      }
   }
   if (options->linked && options->depthScale >= 0) {
      *error = "Error: --depth does not go with --linked, which scales depth values 0..255 itself\n";
      return false;
   }
   if (options->delayGiven && !options->frames) {
      *error = "Error: --delay goes only with --frames\n";
      return false;
   }
   if (fieldGiven && !options->linked) {
      *error = "Error: --field goes only with --linked\n";
      return false;
   }
   return true;
}

static bool apply_named_third(const NamedThird &named, int positionalCount, RunSettings *settings,
                              std::string *error)
{
   if (named.hasPattern && named.hasSeed) {
      *error = "Error: --pattern and --seed cannot both be given\n";
      return false;
   }
   if ((named.hasPattern || named.hasSeed) && positionalCount >= 3) {
      *error = std::string("Error: ") + (named.hasPattern ? "--pattern" : "--seed") +
               " and (Repeated Image) cannot both be given\n";
      return false;
   }
   if (named.columns && positionalCount >= 4) {
      *error = "Error: --columns and (Columns) cannot both be given\n";
      return false;
   }
   if (named.rows && positionalCount >= 5) {
      *error = "Error: --rows and (Rows) cannot both be given\n";
      return false;
   }
   if (named.columns)
      settings->columns = named.columns;
   if (named.rows)
      settings->rows = named.rows;
   if (named.hasPattern) {
      settings->hasRepeat = true;
      settings->repeatPath = named.patternPath;
   } else if (named.hasSeed) {
      settings->hasSeed = true;
      settings->seed = named.seed;
   }
   return true;
}

bool parse_command_line(int count, const char *const *args, RunSettings *settings,
                        std::string *error, bool *showUsage)
{
   *settings = RunSettings();
   NamedThird named;
   std::vector<const char *> positional;
   if (!split_options(count, args, settings, &named, &positional, error, showUsage))
      return false;
   if (settings->request != Request::Run)
      return true;
   if (positional.empty() || positional.size() > 5) {
      settings->request = Request::Usage;
      return true;
   }
   const int n = static_cast<int>(positional.size());
   parse_positional(n, positional.data(), settings);
   if (n >= 3)
      settings->third = positional[2];
   if (!apply_named_third(named, n, settings, error))
      return false;
   if (settings->columns < 1 || settings->rows < 1) {
      *error = "Error: (Columns) and (Rows) must be 1 or more\n";
      return false;
   }
   return true;
}

void print_options()
{
   fputs("Options:\n"
         "  --batch      no display and no key wait: write the whole stereogram and end\n"
         "  --pattern FILE  repeat this picture in the strip, whatever its name begins with\n"
         "  --seed N     seed the random dots with N (-2147483648 to 2147483647)\n"
         "  --columns N, --rows N\n"
         "               (Columns) and (Rows) by name, with --pattern or --seed too\n"
         "  --depth N    scale depth values from 0..255 to 0..N (N from 0 to 255; not\n"
         "               with --linked)\n"
         "  --invert     use 255 - v for each depth value v (for maps where black is near)\n"
         "  --linked     link the two pixels each scene point shows to the two eyes, and\n"
         "               leave hidden points free: no smears, no echoes, the output as\n"
         "               wide as the depth picture, depth scaled from 0..255 by itself\n"
         "  --field F    with --linked: the near plane's distance in front of the far\n"
         "               plane, a fraction of the viewing distance, 0.1 to 0.9 (1/3)\n"
         "  --guides     two marks above the stereogram, one far-plane separation apart:\n"
         "               converge until they look like three\n"
         "  --cross-eyed for viewing with crossed eyes: depth turned round\n"
         "  --frames     <Image> names numbered depth frames (walk-%03d.png), read from\n"
         "               0 or 1 up to the first missing; (Out File) is a .gif or a\n"
         "               numbered name (out-%03d.png) for one stereogram per frame\n"
         "  --delay MS   with --frames: milliseconds between frames (100)\n"
         "  --help, -h   show this text\n"
         "  --version    show the version\n",
         stdout);
   printf("Pictures are read as %s and written as\n%s, chosen by the file name's extension.\n",
          format_list(FormatUse::Read).c_str(), format_list(FormatUse::Write).c_str());
}
