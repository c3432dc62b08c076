/*
 * Gives the command-line parser lists of arguments and compares the settings, error text and usage
 * flag that come back with expected values, largely held in tables. The settings tests go through
 * parse(), which fills a new RunSettings on each call, so no row depends on the one before it. The
 * number conversion, the output format and the standard output check are also called directly. One
 * test instead reads README.md and the manual page from the source tree and looks up the parser's
 * own options there. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/test_files.h"

// Blanks in front are skipped, one sign may follow, and digits are read up to the first other
// character. Text with no digit at that place gives 0 and no error, so a caller cannot tell "abc"
// from "0".
TEST(ConvertNumber, BehavesAsAtoiWithinRangeAndSaturatesBeyond)
{
   // In "- 4" the blank after the sign ends the number, hence 0, and "0012" is decimal 12, not
   // octal 10. 2147483648 is one above INT_MAX and must give INT_MAX, not wrap to a negative
   // value. The longest row of nines does not fit in 64 bits either, so reading into a wider
   // integer first would not be enough to pass.
   const struct {
      const char *text;
      int32_t value;
   } cases[] = {
      {"7", 7},          {"-5", -5},         {"+12", 12},       {"  \t\n42x", 42},
      {"abc", 0},        {"", 0},            {"-", 0},          {"./tile.bmp", 0},
      {"3.9", 3},        {"- 4", 0},         {"0012", 12},      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},              {"2147483648", INT_MAX},
      {"99999999999", INT_MAX},              {"-99999999999", INT_MIN},
      {"99999999999999999999999999", INT_MAX},
   };
   for (const auto &c : cases)
      EXPECT_EQ(convert_number(c.text), c.value) << '"' << c.text << '"';
}

// The command line as the program reads it.
struct Parsed {
   bool ok;
   RunSettings settings;
   // Compared character for character, the newline at its end included, so a change of wording in
   // the parser has to be made in the tables too.
   std::string error;
   // Expected to be true only for an unknown option; a known option with a bad value, or a clash
   // between options, gives its error alone.
   bool showUsage;
};

// `args` starts at the first real argument, with no program name before it. The vector has no null
// pointer at its end, unlike main's argv, so the parser has to go by the count.
Parsed parse(const std::vector<const char *> &args)
{
   Parsed p;
   p.ok = parse_command_line(static_cast<int>(args.size()), args.data(), &p.settings, &p.error,
                             &p.showUsage);
   return p;
}

// The first character of the third argument decides what it is: an ASCII letter makes it the name
// of a repeated picture, anything else a seed.
TEST(CommandLine, DefaultsAndTheFirstCharacterRule)
{
   Parsed p = parse({"face.bmp"});
   ASSERT_TRUE(p.ok);
   // A reference into `p`, which the loop below assigns anew, so the defaults have to be checked
   // through it before that loop starts.
   const RunSettings &s = p.settings;
   EXPECT_EQ(s.request, Request::Run);
   EXPECT_EQ(s.depthPath, "face.bmp");
   EXPECT_EQ(s.outputPath, "OUT.BMP");
   EXPECT_FALSE(s.hasRepeat);
   EXPECT_FALSE(s.hasSeed);
   EXPECT_EQ(s.columns, 12);
   EXPECT_EQ(s.rows, 6);

   // "./tile.bmp" begins with a dot, so it is read as a number and gives seed 0, although it looks
   // like a path. The accented name begins with byte 0xC3, which is no ASCII letter, and also
   // becomes seed 0. "Z" alone is enough to name a picture.
   const struct {
      const char *third;
      bool repeat;
      // Compared only where `repeat` is false; the 0 in the other rows is just a filler.
      int32_t seed;
   } cases[] = {
      {"tile.bmp", true, 0}, {"C:\\TILES\\A.PCX", true, 0}, {"7", false, 7},
      {"-5", false, -5},     {"./tile.bmp", false, 0},      {"\xc3\xa9t\xc3\xa9.bmp", false, 0},
      {"_x.bmp", false, 0},  {"Z", true, 0},
   };
   for (const auto &c : cases) {
      p = parse({"d.bmp", "o.pcx", c.third, "8", "4"});
      ASSERT_TRUE(p.ok) << c.third;
      EXPECT_EQ(p.settings.hasRepeat, c.repeat) << c.third;
      // Exactly one of the two flags is set once a third argument is there; without one, as
      // checked above, both are false.
      EXPECT_EQ(p.settings.hasSeed, !c.repeat) << c.third;
      if (c.repeat)
         EXPECT_EQ(p.settings.repeatPath, c.third);
      else
         EXPECT_EQ(p.settings.seed, c.seed) << c.third;
      // The argument's own text is kept whichever way it was understood.
      EXPECT_EQ(p.settings.third, c.third);
      EXPECT_EQ(p.settings.outputPath, "o.pcx");
      EXPECT_EQ(p.settings.columns, 8);
      EXPECT_EQ(p.settings.rows, 4);
   }
}

TEST(CommandLine, OptionsStandAnywhereAmongThePositionalArguments)
{
   // --depth takes the 40 after it, so the positional arguments are face.bmp, out.bmp, -5 and 8.
   // The 8 is therefore the fourth and sets the columns; were 40 counted as positional, the
   // columns would be 40.
   const Parsed p = parse({"--batch", "face.bmp", "out.bmp", "-5", "--invert", "--depth", "40", "8"});
   ASSERT_TRUE(p.ok);
   const RunSettings &s = p.settings;
   EXPECT_TRUE(s.batch);
   EXPECT_TRUE(s.invert);
   EXPECT_EQ(s.depthScale, 40);
   EXPECT_EQ(s.request, Request::Run);
   EXPECT_EQ(s.depthPath, "face.bmp");
   EXPECT_TRUE(s.hasSeed);
   EXPECT_EQ(s.seed, -5);  // a seed, not an option
   EXPECT_EQ(s.columns, 8);
}

// Besides single values, the rows fix which answer wins when several are possible: help over
// version in whichever order they come, and a mistake in the options over a request for help.
TEST(CommandLine, ValuesAndMistakes)
{
   // An accepted line need not lead to a run: "--batch" alone names no picture and six positional
   // arguments are one too many, yet both are ok with Request::Usage. "--" does not end the
   // options but is itself taken as the picture's name. An option that needs a value takes the
   // next argument even if it looks like an option, so "--seed --batch" complains about the value
   // "--batch".
   const struct {
      std::vector<const char *> args;
      bool ok;
      // -1 stands for no --depth given, which keeps it apart from --depth=0, a valid value.
      int depthScale;
      Request request;
      const char *depthPath;  // with Request::Run
      const char *error;
      bool showUsage;
   } cases[] = {
      {{"--depth=0", "a.bmp"}, true, 0, Request::Run, "a.bmp", "", false},
      {{"--depth=255", "a.bmp"}, true, 255, Request::Run, "a.bmp", "", false},
      {{"-h"}, true, -1, Request::Help, "", "", false},
      {{"-h", "a.bmp"}, true, -1, Request::Run, "-h", "", false},  // "-h" is only an option alone
      {{"--help", "a.bmp"}, true, -1, Request::Help, "", "", false},
      {{"--version", "--help"}, true, -1, Request::Help, "", "", false},
      {{"--version", "a.bmp"}, true, -1, Request::Version, "", "", false},
      {{"--batch"}, true, -1, Request::Usage, "", "", false},
      {{"a", "b", "c", "1", "2", "3"}, true, -1, Request::Usage, "", "", false},
      {{"--", "-x", "--5"}, true, -1, Request::Run, "--", "", false},
      {{"a.bmp", "--colour"}, false, -1, Request::Run, "", "Error: unknown option --colour\n", true},
      {{"--depth", "300"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"300\"\n", false},
      {{"--depth=x"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"x\"\n", false},
      {{"--depth=-1"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"-1\"\n", false},
      {{"a.bmp", "--depth"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255\n", false},
      {{"a.bmp", "o.bmp", "1", "0"}, false, -1, Request::Run, "",
       "Error: (Columns) and (Rows) must be 1 or more\n", false},
      {{"a.bmp", "--seed=3", "--pattern", "t.bmp"}, false, -1, Request::Run, "",
       "Error: --pattern and --seed cannot both be given\n", false},
      {{"a.bmp", "o.bmp", "t.bmp", "--seed=3"}, false, -1, Request::Run, "",
       "Error: --seed and (Repeated Image) cannot both be given\n", false},
      {{"a.bmp", "o.bmp", "1", "5", "--columns=4"}, false, -1, Request::Run, "",
       "Error: --columns and (Columns) cannot both be given\n", false},
      {{"a.bmp", "o.bmp", "1", "5", "2", "--rows", "4"}, false, -1, Request::Run, "",
       "Error: --rows and (Rows) cannot both be given\n", false},
      {{"--rows=0", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --rows needs a whole number from 1 to 2147483647, not \"0\"\n", false},
      {{"a.bmp", "--columns"}, false, -1, Request::Run, "",
       "Error: --columns needs a whole number from 1 to 2147483647\n", false},
      // --depth takes digits alone, three at most; the other numbers a sign too.
      {{"--depth=+5", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"+5\"\n", false},
      {{"--depth=0005", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"0005\"\n", false},
      {{"--depth=", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --depth needs a whole number from 0 to 255, not \"\"\n", false},
      {{"--depth=007", "a.bmp"}, true, 7, Request::Run, "a.bmp", "", false},
      {{"a.bmp", "--pattern="}, false, -1, Request::Run, "",
       "Error: --pattern needs the name of a picture file\n", false},
      {{"a.bmp", "--seed", "--batch"}, false, -1, Request::Run, "",
       "Error: --seed needs a whole number from -2147483648 to 2147483647, not \"--batch\"\n", false},
      {{"--jobs", "0", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --jobs needs a whole number from 1 to 2147483647, not \"0\"\n", false},
      {{"--jobs=-2", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --jobs needs a whole number from 1 to 2147483647, not \"-2\"\n", false},
      {{"--jobs", "2147483648", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --jobs needs a whole number from 1 to 2147483647, not \"2147483648\"\n", false},
      {{"a.bmp", "--jobs"}, false, -1, Request::Run, "",
       "Error: --jobs needs a whole number from 1 to 2147483647\n", false},
      {{"--jobs=1", "a.bmp", "--jobs", "1"}, false, -1, Request::Run, "", "Error: --jobs can be given only once\n",
       false},
      {{"a.bmp", "--dots", "red"}, false, -1, Request::Run, "", "Error: --dots needs bw, grey or colour, not \"red\"\n",
       false},
      {{"a.bmp", "--pattern-scale=fit"}, false, -1, Request::Run, "",
       "Error: --pattern-scale needs stretch or keep, not \"fit\"\n", false},
      {{"a.bmp", "--dots"}, false, -1, Request::Run, "", "Error: --dots needs bw, grey or colour\n", false},
      {{"a.bmp", "--texture", "t.png"}, false, -1, Request::Run, "", "Error: --texture goes only with --linked\n",
       false},
      {{"--true-color", "a.bmp", "--true-colour"}, true, -1, Request::Run, "a.bmp", "", false},
      {{"a.bmp", "--quiet=1"}, false, -1, Request::Run, "", "Error: unknown option --quiet=1\n", true},
      {{"a.bmp", "--batch=1"}, false, -1, Request::Run, "", "Error: unknown option --batch=1\n", true},
      {{"a.bmp", "--rowsx=1"}, false, -1, Request::Run, "", "Error: unknown option --rowsx=1\n", true},
      // A value given twice is refused, whichever way each is written; a
      // flag given twice says no more than once.
      {{"--frames", "--delay=10", "a%d.bmp", "--delay", "20"}, false, -1, Request::Run, "",
       "Error: --delay can be given only once\n", false},
      {{"--depth", "9", "--depth=9", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --depth can be given only once\n", false},
      {{"a.bmp", "--pattern", "t.bmp", "--pattern", "u.bmp"}, false, -1, Request::Run, "",
       "Error: --pattern can be given only once\n", false},
      {{"--batch", "a.bmp", "--batch", "--invert", "--invert"}, true, -1, Request::Run, "a.bmp", "", false},
      {{"--help", "--help", "--version", "--version"}, true, -1, Request::Help, "", "", false},
      // The options' own refusals come before the options that do not go
      // together, those before a request for help.
      {{"--delay", "5", "--field", "0.5", "a.bmp"}, false, -1, Request::Run, "",
       "Error: --delay goes only with --frames\n", false},
      {{"--help", "--field", "0.5"}, false, -1, Request::Run, "", "Error: --field goes only with --linked\n",
       false},
   };
   for (const auto &c : cases) {
      const Parsed p = parse(c.args);
      // Only the first argument goes into the label, because rows such as {"-h"} have no second
      // one to read.
      const std::string label = c.args[0] + std::string(" ...");
      EXPECT_EQ(p.ok, c.ok) << label;
      EXPECT_EQ(p.error, c.error) << label;
      EXPECT_EQ(p.showUsage, c.showUsage) << label;
      // For a refused line the settings are not compared, so the -1 and Request::Run in those rows
      // are fillers and say nothing about what the parser leaves there.
      if (p.ok) {
         EXPECT_EQ(p.settings.depthScale, c.depthScale) << label;
         EXPECT_EQ(p.settings.request, c.request) << label;
         // Help, version and usage rows carry "" as the path only to fill the column; it is not
         // checked for them.
         if (c.request == Request::Run) {
            EXPECT_EQ(p.settings.depthPath, c.depthPath) << label;
         }
      }
   }
}

// The positional arguments as they always were, whatever stands among them.
TEST(CommandLine, NamedPatternAndSeed)
{
   Parsed p = parse({"a.bmp", "--pattern", "./tile.pcx"});
   ASSERT_TRUE(p.ok);
   EXPECT_TRUE(p.settings.hasRepeat);
   EXPECT_EQ(p.settings.repeatPath, "./tile.pcx");
   // A pattern given by name does not also fill the positional third argument, which stays empty.
   EXPECT_TRUE(p.settings.third.empty());
   p = parse({"a.bmp", "o.bmp", "--seed=-7"});
   ASSERT_TRUE(p.ok);
   EXPECT_TRUE(p.settings.hasSeed);
   EXPECT_EQ(p.settings.seed, -7);
   // Columns and rows by name, as they cannot follow a named pattern or seed.
   p = parse({"a.bmp", "o.bmp", "--pattern=/t/tile.pcx", "--columns", "4", "--rows=3"});
   ASSERT_TRUE(p.ok) << p.error;
   EXPECT_EQ(p.settings.columns, 4);
   EXPECT_EQ(p.settings.rows, 3);
   // A named --rows may complete a positional number of columns. Only giving the same quantity
   // both ways is refused, as the table of mistakes shows.
   p = parse({"a.bmp", "o.bmp", "7", "9", "--rows", "2"});
   ASSERT_TRUE(p.ok) << p.error;
   EXPECT_EQ(p.settings.columns, 9);
   EXPECT_EQ(p.settings.rows, 2);
   // "+12" is a valid seed, so the refusal comes from --columns. "-0" is taken as its value in
   // spite of the dash, and is then refused because 0 is below the minimum of 1. The message
   // repeats the text as typed.
   p = parse({"a.bmp", "--seed=+12", "--columns", "-0"});
   EXPECT_FALSE(p.ok);
   EXPECT_EQ(p.error, "Error: --columns needs a whole number from 1 to 2147483647, not \"-0\"\n");
   p = parse({"--frames", "a%d.bmp", "o.gif", "--delay=+0", "--seed", "-2147483648"});
   ASSERT_TRUE(p.ok) << p.error;
   EXPECT_EQ(p.settings.delayMs, 0);
   // A delay of 0 can be asked for, so a separate flag records that the option was given at all.
   EXPECT_TRUE(p.settings.delayGiven);
   // The lowest seed has to be accepted as it stands: its digits alone, 2147483648, are one more
   // than an int32_t can hold.
   EXPECT_EQ(p.settings.seed, INT_MIN);
   p = parse({"a.bmp", "--jobs=12", "--quiet", "--quiet"});
   ASSERT_TRUE(p.ok) << p.error;
   EXPECT_EQ(p.settings.jobs, 12);
   EXPECT_TRUE(p.settings.quiet);
   EXPECT_EQ(parse({"a.bmp"}).settings.jobs, 0) << "every core unless told";
}

namespace {

// Needs the source tree to be present at DWEAVER_SOURCE_DIR when the test runs, not only when it
// is built.
std::string source_text(const std::string &name)
{
   const std::vector<uint8_t> bytes = read_bytes(std::string(DWEAVER_SOURCE_DIR) + "/" + name);
   return std::string(bytes.begin(), bytes.end());
}

// The newlines are dropped and blank lines are kept as empty strings, so neighbours in the result
// are neighbours in the text. A carriage return would stay at the end of its line and spoil the
// exact comparisons with ".TP" and ".SH OPTIONS".
std::vector<std::string> lines_of(const std::string &text)
{
   std::vector<std::string> lines;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

// Whether `text` holds `word` with none of `more` right after it.
bool holds(const std::string &text, const std::string &word, const char *more)
{
   // A hit that is only the start of a longer name does not end the search. Looking for
   // "--true-color" in "--true-colour, --true-color", the first hit is followed by "u" and passed
   // over, and the second one counts.
   for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = at + word.size();
      // The end of the text has to be tested first: text[end] would be the null character there,
      // and strchr finds that as the terminator of `more`, so a word at the very end would be
      // rejected.
      if (end == text.size() || !strchr(more, text[end]))
         return true;
   }
   return false;
}

}  // namespace

// Each option in the table has its row in README's table of options and its
// entry (a .TP heading) in the manual page's OPTIONS.
TEST(CommandLine, EveryOptionIsDocumented)
{
   // The names come from the parser's table, so a new option makes this test fail until both
   // documents have it. The reverse is not checked: an option that only the documents name goes
   // unnoticed.
   const std::vector<std::string> readme = lines_of(source_text("README.md"));
   const std::vector<std::string> manual = lines_of(source_text("doc/dweaver.1"));
   // The hyphen keeps "--pattern" from being satisfied by "--pattern-scale". The backslash does
   // the same where the manual writes a hyphen as "\-"; it also means that a roff escape directly
   // after a name, such as a font change, hides that name.
   const char *const kNameGoesOn = "abcdefghijklmnopqrstuvwxyz-\\";
   for (const Option &o : command_line_options()) {
      std::vector<std::string> names = {o.name};
      // `alone` may be null; when it is set, that second spelling needs its own mention in both
      // documents.
      if (o.alone)
         names.push_back(o.alone);
      for (const std::string &name : names) {
         bool inReadme = false, inManual = false, inOptions = false;
         for (const std::string &line : readme)
            if (line.rfind("| ", 0) == 0) {
               // Keeps the first column only, so an option merely mentioned in another one's
               // description does not count. From "| `--depth N` | text |" this leaves "| `--depth
               // N`", and the name has to follow the backtick directly.
               const std::string cell = line.substr(0, line.find(" |", 1));
               inReadme = inReadme || holds(cell, "`" + name, kNameGoesOn);
            }
         // "--name" is "\-\-name" in roff; "-h" is "\-h".
         const std::string roff = name.rfind("--", 0) == 0 ? "\\-\\-" + name.substr(2) : "\\-" + name.substr(1);
         // Only the leading dashes were escaped above: --pattern-scale is looked for as
         // "\-\-pattern-scale", so the manual has to write the inner hyphen plain.
         for (size_t k = 0; k < manual.size(); k++) {
            // Every section heading sets the flag anew, so the heading after OPTIONS ends the
            // search, and .TP entries in other sections do not count.
            if (manual[k].rfind(".SH", 0) == 0)
               inOptions = manual[k] == ".SH OPTIONS";
            // In roff the line after .TP is the heading of the entry, so only that line is
            // searched and not the description below it. The test of k guards the look at the line
            // before.
            if (inOptions && k > 0 && manual[k - 1] == ".TP")
               inManual = inManual || holds(manual[k], roff, kNameGoesOn);
         }
         EXPECT_TRUE(inReadme) << name << ": no row in README's table of options";
         EXPECT_TRUE(inManual) << name << ": no entry in the manual page's OPTIONS";
      }
   }
}

TEST(CommandLine, TheColourOptions)
{
   Parsed p = parse({"a.bmp"});
   EXPECT_FALSE(p.settings.trueColour);
   EXPECT_EQ(p.settings.patternScale, 0);
   // -1 means that no style was chosen; a given style replaces it, as grey does with 1 below.
   EXPECT_EQ(p.settings.dots, -1);
   EXPECT_FALSE(p.settings.hasTexture);
   // The American spelling --true-color has to set the same field as --true-colour, and --dots and
   // --texture are tried with their values after "=".
   p = parse({"--true-color", "--pattern-scale", "keep", "--dots=grey", "--linked", "--texture=t.jpg", "a.bmp"});
   ASSERT_TRUE(p.ok) << p.error;
   EXPECT_TRUE(p.settings.trueColour);
   EXPECT_EQ(p.settings.patternScale, 1);
   EXPECT_EQ(p.settings.dots, 1);
   EXPECT_TRUE(p.settings.hasTexture);
   EXPECT_EQ(p.settings.texturePath, "t.jpg");
   for (const char *style : {"bw", "grey", "colour"})
      EXPECT_TRUE(parse({"--dots", style, "a.bmp"}).ok) << style;
}

TEST(CommandLine, LinkedMethodAndViewingOptions)
{
   // The limits 0.1 and 0.9 themselves are allowed. Plain decimals are the only form: ".25" may
   // lack its leading zero, but "." has no digit, and "1e-1" is refused although its value would
   // be 0.1. The first row shows the default of one third, and --linked may stand before or after
   // --field.
   const struct {
      std::vector<const char *> args;
      const char *error;  // "" when accepted
      double field;
   } cases[] = {
      {{"--linked", "a.bmp"}, "", 1.0 / 3},
      {{"--linked", "--field", "0.1", "a.bmp"}, "", 0.1},
      {{"--field=0.9", "a.bmp", "--linked"}, "", 0.9},
      {{"--linked", "--field=.25"}, "", 0.25},
      {{"--linked", "--field=0.5000"}, "", 0.5},
      {{"--linked", "--field", "0.09"}, "Error: --field needs a number from 0.1 to 0.9, not \"0.09\"\n", 0},
      {{"--linked", "--field=0.91"}, "Error: --field needs a number from 0.1 to 0.9, not \"0.91\"\n", 0},
      {{"--linked", "--field=1"}, "Error: --field needs a number from 0.1 to 0.9, not \"1\"\n", 0},
      {{"--linked", "--field=-0.5"}, "Error: --field needs a number from 0.1 to 0.9, not \"-0.5\"\n", 0},
      {{"--linked", "--field=."}, "Error: --field needs a number from 0.1 to 0.9, not \".\"\n", 0},
      {{"--linked", "--field=0.3x"}, "Error: --field needs a number from 0.1 to 0.9, not \"0.3x\"\n", 0},
      {{"--linked", "--field=1e-1"}, "Error: --field needs a number from 0.1 to 0.9, not \"1e-1\"\n", 0},
      {{"--linked", "--field=0.0000000000005"},
       "Error: --field needs a number from 0.1 to 0.9, not \"0.0000000000005\"\n", 0},
      {{"--linked", "--field"}, "Error: --field needs a number from 0.1 to 0.9\n", 0},
      {{"--field=0.5", "a.bmp"}, "Error: --field goes only with --linked\n", 0},
      {{"--linked", "--depth", "16"},
       "Error: --depth does not go with --linked, which scales depth values 0..255 itself\n", 0},
      {{"--depth=0", "--linked"},
       "Error: --depth does not go with --linked, which scales depth values 0..255 itself\n", 0},
   };
   for (const auto &c : cases) {
      const Parsed p = parse(c.args);
      // Reads the second argument as well, so each row in this table needs at least two.
      const std::string label = c.args[0] + std::string(" ") + c.args[1];
      // Whether the line is accepted is derived from the error column: an empty text there means
      // yes.
      EXPECT_EQ(p.ok, *c.error == '\0') << label;
      EXPECT_EQ(p.error, c.error) << label;
      EXPECT_FALSE(p.showUsage) << label;
      if (p.ok) {
         EXPECT_TRUE(p.settings.linked) << label;
         // Allows for a difference in the last binary digits, as decimals such as 0.1 have no
         // exact double and may be computed in more than one way.
         EXPECT_DOUBLE_EQ(p.settings.field, c.field) << label;
      }
   }

   const Parsed p = parse({"--guides", "a.bmp", "--cross-eyed"});
   ASSERT_TRUE(p.ok);
   EXPECT_TRUE(p.settings.guides && p.settings.crossEyed);
   // The viewing options work with either method and must not switch the linked one on.
   EXPECT_FALSE(p.settings.linked);
   EXPECT_EQ(p.settings.depthPath, "a.bmp");
}

// "-" names standard input or output. It holds one picture, so only one role
// reads it; a "-" third argument is still a seed (0), as it always was.
// --format's extension is lower case without its dot; for "-" without it,
// png (gif for an animation).
TEST(CommandLine, StandardStreamsAndTheOutputFormat)
{
   // A given --format wins over the output name's extension, so out.png with .pgm gives pgm.
   // Reading from "-" and writing to "-" do not clash, as they are different streams; only two
   // readers do, and the error names both of them.
   const struct {
      std::vector<const char *> args;
      const char *error;  // "" when accepted
      const char *format; // output_format's answer
   } cases[] = {
      {{"-", "-"}, "", "png"},
      {{"a.bmp", "out.PCX"}, "", "pcx"},
      {{"a.bmp", "-", "--format", "PPM"}, "", "ppm"},
      {{"a.bmp", "out.png", "--format=.pgm"}, "", "pgm"},
      {{"--frames", "a%d.bmp", "-"}, "", "gif"},
      {{"a.bmp", "-", "-"}, "", "png"},
      {{"--pattern", "-", "a.bmp", "-"}, "", "png"},
      {{"a.bmp", "--format="}, "Error: --format needs a picture format's extension\n", ""},
      {{"a.bmp", "--format", "png", "--format", "bmp"}, "Error: --format can be given only once\n", ""},
      {{"-", "o.bmp", "--pattern", "-"},
       "Error: <Image> and --pattern cannot both be read from standard input (-): it holds one picture\n", ""},
      {{"--linked", "-", "o.bmp", "--texture", "-"},
       "Error: <Image> and --texture cannot both be read from standard input (-): it holds one picture\n", ""},
      {{"--linked", "--pattern=-", "a.bmp", "o.bmp", "--texture", "-"},
       "Error: --pattern and --texture cannot both be read from standard input (-): it holds one picture\n", ""},
      {{"--linked", "a.bmp", "-", "--texture", "-"}, "", "png"},
   };
   for (const auto &c : cases) {
      const Parsed p = parse(c.args);
      const std::string label = c.args[0] + std::string(" ") + c.args[1];
      EXPECT_EQ(p.error, c.error) << label;
      // The format is asked for only when the line was accepted; refused rows hold "" there as a
      // filler.
      if (p.ok) {
         EXPECT_EQ(output_format(p.settings), c.format) << label;
      }
   }
   const Parsed seed = parse({"a.bmp", "o.bmp", "-"});
   EXPECT_TRUE(seed.settings.hasSeed && seed.settings.seed == 0 && !seed.settings.hasRepeat);
}

// Whether the picture goes to standard output is told even from a command
// line that is refused: its refusal must not go there.
TEST(CommandLine, StandardOutputIsToldFromAnyCommandLine)
{
   // Only a "-" in the place of the second positional argument counts. In "--pattern - a.bmp
   // o.bmp" it is the option's value, but "--pattern=t.bmp" takes nothing after it, so the "-"
   // that follows is the input. A bad value is still used up: after "--depth 300" the "-" is the
   // second positional argument. An unknown option takes no place among them.
   const struct {
      std::vector<const char *> args;
      bool out;
   } cases[] = {
      {{"a.bmp", "-"}, true},
      {{"--bogus", "a.bmp", "-"}, true},
      {{"--pattern", "-", "a.bmp", "o.bmp"}, false},
      {{"--pattern", "t.bmp", "a.bmp", "-", "1", "0"}, true},
      {{"--pattern=t.bmp", "-", "o.bmp"}, false},
      {{"--seed", "-", "a.bmp", "o.bmp"}, false},
      {{"a.bmp", "--depth", "300", "-"}, true},
      {{"-", "a.bmp"}, false},
      {{"-"}, false},
   };
   for (const auto &c : cases)
      EXPECT_EQ(names_standard_output(static_cast<int>(c.args.size()), c.args.data()), c.out)
          << c.args[0] << " " << c.args[1];
}
