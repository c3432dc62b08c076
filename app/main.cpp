#include <allegro.h>

#include "app/run.h"

int main(int argc, char **argv)
{
   return run_dweaver(argc, argv);
}
END_OF_MAIN()
