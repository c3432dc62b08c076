#include "app/display_watch.h"

#include <allegro.h>
#include <xalleg.h>

#include <unistd.h>

#include <cstdio>

namespace {

volatile int lostStatus = 1;
volatile int windowGone = 0;

int on_io_error(Display *)
{
   static const char message[] = "dweaver: the connection to the display was lost\n";
   fflush(stdout);
   if (write(2, message, sizeof message - 1) < 0) {
      // nothing more can be said
   }
   // The library's registered shut-down would talk to the lost server.
   _exit(lostStatus);
}

int on_error(Display *, XErrorEvent *event)
{
   if (event->error_code == BadWindow || event->error_code == BadDrawable)
      windowGone = 1;
   return 0;
}

}  // namespace

void watch_display()
{
   XSetIOErrorHandler(on_io_error);
   XSetErrorHandler(on_error);
}

void set_lost_status(int status)
{
   lostStatus = status;
}

bool display_window_gone()
{
   if (windowGone)
      return true;
   // The library draws into one window and, in full-screen modes, takes its
   // keys through another that carries the title: losing either ends the run.
   XWindowAttributes attributes;
   XLOCK();
   bool ok = XGetWindowAttributes(_xwin.display, _xwin.window, &attributes) != 0;
   if (ok && _xwin.wm_window != None)
      ok = XGetWindowAttributes(_xwin.display, _xwin.wm_window, &attributes) != 0;
   XUNLOCK();
   return !ok || windowGone;
}
