// Preloaded into the program by the tests, this makes every
// create_sub_bitmap fail, as it does when no memory is left for the
// bitmap's record: the stereogram's view cannot be made.
struct BITMAP;

extern "C" BITMAP *create_sub_bitmap(BITMAP *, int, int, int, int)
{
   return nullptr;
}
