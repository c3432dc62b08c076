#include "app/settings.h"

#include <cstdio>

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

RunSettings parse_positional(int count, const char *const *args)
{
   RunSettings s;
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
   return s;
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
