// The least a run of dweaver can cost on a picture: the library's own
// load_bitmap of it and, when an output name is given, save_bitmap of what
// was loaded, in a process of its own, with nothing else done.
//   library_floor <picture> [<output>]
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
   if (argc != 2 && argc != 3) {
      fputs("usage: library_floor <picture> [<output>]\n", stderr);
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fputs("library_floor: the library could not be started\n", stderr);
      return 1;
   }
   // As dweaver's batch run sets it, so an 8-bit picture is loaded as is.
   set_color_depth(8);
   PALETTE palette;
   BITMAP *picture = load_bitmap(argv[1], palette);
   if (!picture) {
      fprintf(stderr, "library_floor: %s: the library cannot read it\n", argv[1]);
      return 1;
   }
   if (argc == 3 && save_bitmap(argv[2], picture, palette) != 0) {
      fprintf(stderr, "library_floor: %s: the library cannot write it\n", argv[2]);
      return 1;
   }
   destroy_bitmap(picture);
   return 0;
}
