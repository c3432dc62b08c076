// The unit tests' main: a test that loads a picture starts this same binary
// as the picture decoder, so the decoder hook comes first.
#include <gtest/gtest.h>

#include "app/sandbox.h"

int main(int argc, char **argv)
{
   const int decoded = run_decoder_if_requested(argc, argv);
   if (decoded >= 0)
      return decoded;
   ::testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
