/*
 * Tries the decoder role first; a negative answer starts the normal run.
 */
#include <allegro.h>

#include "app/run.h"
#include "pictures/confinement.h"

int main(int argc, char **argv)
{
   const int decoded = run_decoder_if_requested(argc, argv);
   if (decoded >= 0)
      return decoded;
   return run_dweaver(argc, argv);
}
END_OF_MAIN()
