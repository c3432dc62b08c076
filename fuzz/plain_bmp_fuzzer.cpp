// The plain BMP reader against the library's, on the same bytes: every file
// the plain reader takes is read by both, in memory and (the plain reader)
// from the open file as the decoder reads it, at its own colour depth and
// brought down to 8 bits, and any difference in what they give aborts, a
// finding in our own code.
#include <allegro.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/input_file.h"
#include "tests/plain_bmp_check.h"

namespace {

int g_fd = -1;
int g_defaultConversion = 0;
bool g_verbose = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   g_fd = fuzz_input::open_file("dweaver-fuzz-plain", "bmp");
   // As a decoder process sets the library up.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "the library cannot be installed\n");
      exit(1);
   }
   set_color_depth(8);
   g_defaultConversion = get_color_conversion();
   // DWEAVER_FUZZ_VERBOSE=1 tells which inputs the plain reader takes.
   const char *verbose = getenv("DWEAVER_FUZZ_VERBOSE");
   g_verbose = verbose && *verbose && *verbose != '0';
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (!fuzz_input::write_input(g_fd, data, size))
      abort();
   const std::vector<uint8_t> file(data, data + size);
   for (const int conversion : {COLORCONV_NONE, g_defaultConversion}) {
      const plain_bmp_check::Outcome o = plain_bmp_check::compare(file, g_fd, conversion);
      if (!o.difference.empty()) {
         fprintf(stderr, "dweaver-fuzz: the plain reader and the library's differ (%s): %s\n",
                 conversion == COLORCONV_NONE ? "at its own depth" : "brought to 8 bits", o.difference.c_str());
         abort();
      }
      if (g_verbose && conversion == COLORCONV_NONE)
         fprintf(stderr, "dweaver-fuzz: %s\n", o.taken ? "taken and read alike" : "left to the library");
   }
   return 0;
}
