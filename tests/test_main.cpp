// The tests' main: a test that loads a picture starts this same binary as
// the picture decoder, so the decoder hook comes first. Then the library is
// started once, as a batch run starts it, for every test.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pictures/confinement.h"
#include "process/library_config.h"

int main(int argc, char **argv)
{
   const int decoded = run_decoder_if_requested(argc, argv);
   if (decoded >= 0)
      return decoded;
   use_no_library_config();
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "the library could not be started\n");
      return 1;
   }
   set_color_depth(8);
   register_png_file_type();
   ::testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
