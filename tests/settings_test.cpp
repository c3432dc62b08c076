#include <gtest/gtest.h>

#include <climits>

#include "app/settings.h"

TEST(ConvertNumber, BehavesAsAtoiWithinRangeAndSaturatesBeyond)
{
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

TEST(ParsePositional, DefaultsAndTheFirstCharacterRule)
{
   const char *one[] = {"face.bmp"};
   RunSettings s = parse_positional(1, one);
   EXPECT_EQ(s.depthPath, "face.bmp");
   EXPECT_EQ(s.outputPath, "OUT.BMP");
   EXPECT_FALSE(s.hasRepeat);
   EXPECT_FALSE(s.hasSeed);
   EXPECT_EQ(s.columns, 12);
   EXPECT_EQ(s.rows, 6);

   const struct {
      const char *third;
      bool repeat;
      int32_t seed;
   } cases[] = {
      {"tile.bmp", true, 0}, {"C:\\TILES\\A.PCX", true, 0}, {"7", false, 7},
      {"-5", false, -5},     {"./tile.bmp", false, 0},      {"\xc3\xa9t\xc3\xa9.bmp", false, 0},
      {"_x.bmp", false, 0},  {"Z", true, 0},
   };
   for (const auto &c : cases) {
      const char *args[] = {"d.bmp", "o.pcx", c.third, "8", "4"};
      s = parse_positional(5, args);
      EXPECT_EQ(s.hasRepeat, c.repeat) << c.third;
      EXPECT_EQ(s.hasSeed, !c.repeat) << c.third;
      if (c.repeat)
         EXPECT_EQ(s.repeatPath, c.third);
      else
         EXPECT_EQ(s.seed, c.seed) << c.third;
      EXPECT_EQ(s.outputPath, "o.pcx");
      EXPECT_EQ(s.columns, 8);
      EXPECT_EQ(s.rows, 4);
   }
}

TEST(SplitArguments, OptionsStandAnywhereAndLeaveThePositionalArguments)
{
   const char *args[] = {"--batch", "face.bmp", "out.bmp", "-5", "--invert", "--depth", "40", "8"};
   RunOptions options;
   std::vector<const char *> positional;
   std::string error;
   bool showUsage = true;
   ASSERT_TRUE(split_arguments(8, args, &options, &positional, &error, &showUsage));
   EXPECT_TRUE(options.batch);
   EXPECT_TRUE(options.invert);
   EXPECT_EQ(options.depthScale, 40);
   EXPECT_FALSE(options.help || options.version || showUsage);
   ASSERT_EQ(positional.size(), 4u);
   EXPECT_STREQ(positional[0], "face.bmp");
   EXPECT_STREQ(positional[2], "-5");  // a seed, not an option
   EXPECT_STREQ(positional[3], "8");
}

TEST(SplitArguments, ValuesAndMistakes)
{
   const struct {
      std::vector<const char *> args;
      bool ok;
      int depthScale;
      bool help;
      size_t positional;
      const char *error;
      bool showUsage;
   } cases[] = {
      {{"--depth=0", "a.bmp"}, true, 0, false, 1, "", false},
      {{"--depth=255", "a.bmp"}, true, 255, false, 1, "", false},
      {{"-h"}, true, -1, true, 0, "", false},
      {{"-h", "a.bmp"}, true, -1, false, 2, "", false},  // "-h" is only an option alone
      {{"--help", "a.bmp"}, true, -1, true, 1, "", false},
      {{"--", "-x", "--5"}, true, -1, false, 3, "", false},
      {{"a.bmp", "--colour"}, false, -1, false, 1, "Error: unknown option --colour\n", true},
      {{"--depth", "300"}, false, -1, false, 0,
       "Error: --depth needs a whole number from 0 to 255, not \"300\"\n", false},
      {{"--depth=x"}, false, -1, false, 0,
       "Error: --depth needs a whole number from 0 to 255, not \"x\"\n", false},
      {{"--depth=-1"}, false, -1, false, 0,
       "Error: --depth needs a whole number from 0 to 255, not \"-1\"\n", false},
      {{"a.bmp", "--depth"}, false, -1, false, 1,
       "Error: --depth needs a whole number from 0 to 255\n", false},
   };
   for (const auto &c : cases) {
      RunOptions options;
      std::vector<const char *> positional;
      std::string error;
      bool showUsage = false;
      const bool ok = split_arguments(static_cast<int>(c.args.size()), c.args.data(), &options,
                                      &positional, &error, &showUsage);
      const std::string label = c.args[0] + std::string(" ...");
      EXPECT_EQ(ok, c.ok) << label;
      EXPECT_EQ(error, c.error) << label;
      EXPECT_EQ(showUsage, c.showUsage) << label;
      if (ok) {
         EXPECT_EQ(options.depthScale, c.depthScale) << label;
         EXPECT_EQ(options.help, c.help) << label;
         EXPECT_EQ(positional.size(), c.positional) << label;
      }
   }
}

TEST(SplitArguments, LinkedMethodAndViewingOptions)
{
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
      RunOptions options;
      std::vector<const char *> positional;
      std::string error;
      bool showUsage = false;
      const bool ok = split_arguments(static_cast<int>(c.args.size()), c.args.data(), &options,
                                      &positional, &error, &showUsage);
      const std::string label = c.args[0] + std::string(" ") + c.args[1];
      EXPECT_EQ(ok, *c.error == '\0') << label;
      EXPECT_EQ(error, c.error) << label;
      EXPECT_FALSE(showUsage) << label;
      if (ok) {
         EXPECT_TRUE(options.linked) << label;
         EXPECT_DOUBLE_EQ(options.field, c.field) << label;
      }
   }

   const char *both[] = {"--guides", "a.bmp", "--cross-eyed"};
   RunOptions options;
   std::vector<const char *> positional;
   std::string error;
   bool showUsage = false;
   ASSERT_TRUE(split_arguments(3, both, &options, &positional, &error, &showUsage));
   EXPECT_TRUE(options.guides && options.crossEyed);
   EXPECT_FALSE(options.linked);
   EXPECT_EQ(positional.size(), 1u);
}
