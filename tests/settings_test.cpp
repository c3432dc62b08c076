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
