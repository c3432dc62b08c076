// The command line: the positional arguments and what they mean.
#pragma once

#include <cstdint>
#include <string>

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
