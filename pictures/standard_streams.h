// "-" as a picture's name: standard input to read it from, standard output
// to write it to, as filters take it.
#pragma once

#include <string>

inline bool is_standard_stream(const std::string &name)
{
   return name == "-";
}
