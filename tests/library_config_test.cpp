#include <gtest/gtest.h>

#include <string>

#include "process/library_config.h"

// The library's reader decodes UTF-8 as it was before 2003, five and six
// byte sequences included, and loops for ever writing some of those back;
// it also reads past the end of a sequence cut short.
TEST(ConfigText, TakesUtf8TextOnly)
{
   const struct {
      std::string bytes;
      bool text;
   } cases[] = {
      {"[graphics]\r\ngfx_card = DGA2\n# a comment\twith a tab\n", true},
      {"", true},
      {"language = caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
      {"\xfd\xa6\xb9\xab\xb3\x8b", false},  // six bytes
      {"\xf8\x88\x80\x80\x80", false},      // five bytes
      {"\xf4\x90\x80\x80", false},          // above U+10FFFF
      {"\xc0\xaf", false},                  // overlong
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},              // a surrogate
      {"abc\xe2\x82", false},               // cut short at the end
      {"a\xc3z", false},
      {"\x80", false},
      {std::string("a\0b", 3), false},
      {"\x1b[0m", false},
      {"\x7f", false},
   };
   for (const auto &c : cases)
      EXPECT_EQ(is_config_text(c.bytes), c.text) << testing::PrintToString(c.bytes);
}
