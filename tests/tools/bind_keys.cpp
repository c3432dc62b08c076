// Gives each named keysym a keycode of its own on the display, one that has
// none, where the keymap holds no key for it. xdotool otherwise binds such a
// keysym for the moment of its key press only, and a client slow to read
// the changed keymap finds no symbol on the key.
//
//   bind_keys KEYSYM...
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char **argv)
{
   Display *display = XOpenDisplay(nullptr);
   if (!display) {
      fprintf(stderr, "bind_keys: cannot open the display\n");
      return 1;
   }
   int low = 0, high = 0, perCode = 0;
   XDisplayKeycodes(display, &low, &high);
   KeySym *map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
   int status = 0, code = high;
   for (int i = 1; i < argc; i++) {
      const KeySym sym = XStringToKeysym(argv[i]);
      if (sym == NoSymbol) {
         fprintf(stderr, "bind_keys: no keysym %s\n", argv[i]);
         status = 1;
         continue;
      }
      if (XKeysymToKeycode(display, sym) != 0)
         continue;
      auto unbound = [&](int c) {
         for (int k = 0; k < perCode; k++)
            if (map[(c - low) * perCode + k] != NoSymbol)
               return false;
         return true;
      };
      while (code >= low && !unbound(code))
         code--;
      if (code < low) {
         fprintf(stderr, "bind_keys: no free keycode for %s\n", argv[i]);
         status = 1;
         break;
      }
      KeySym one = sym;
      XChangeKeyboardMapping(display, code, 1, &one, 1);
      code--;
   }
   XSync(display, False);
   XFree(map);
   XCloseDisplay(display);
   return status;
}
