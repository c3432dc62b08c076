#include "app/display_watch.h"

#include <allegro.h>
#include <xalleg.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/display_probe.h"
#include "app/failure.h"
#include "process/library_config.h"
#include "process/signals.h"
#include "process/unfinished_output.h"

namespace {

const char kNoDisplay[] = "***Error: VESA not detected!\n";

volatile int lostStatus = 1;
volatile int windowGone = 0;

void write_text(int fd, const std::string &text)
{
   if (write(fd, text.data(), text.size()) < 0) {
      // nothing more can be said
   }
}

int on_io_error(Display *)
{
   fflush(message_stream());
   write_text(2, "dweaver: the connection to the display was lost\n");
   // Said once: a write on another thread that the clean-up below cuts
   // short would otherwise report that too before the process ends.
   const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
   if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
   }
   remove_unfinished_output();
   // The library's registered shut-down would talk to the lost server, and
   // waits for ever on its lock when the loss is met inside it.
   _exit(lostStatus);
}

int on_error(Display *, XErrorEvent *event)
{
   if (event->error_code == BadWindow || event->error_code == BadDrawable)
      windowGone = 1;
   return 0;
}

// Which display was asked for, for the reasons.
std::string display_named()
{
   const char *name = getenv("DISPLAY");
   return name ? std::string("DISPLAY is \"") + name + "\"" : "DISPLAY is not set";
}

void report(const std::string &reason)
{
   fputs(kNoDisplay, message_stream());
   fflush(message_stream());
   fprintf(stderr, "dweaver: %s\n", reason.c_str());
}

// Ends the process when the start-up has not finished by the deadline: a
// server that accepts the connection and never answers would keep the
// library waiting for ever. Meanwhile the ending signals are held back
// from every thread and taken here, so one that ends the run ends it at
// once, by that signal, and one ignored stays ignored.
struct StartWatch {
   std::atomic<bool> done{false};
   sigset_t ending;  // the ending signals not ignored
   std::vector<int> sockets;  // those open before the library's start
   std::thread thread;
};

// Why the start-up has not finished: something that is no X server may
// have answered, and the library waits for the rest of a reply that never
// comes.
std::string no_answer(const StartWatch &watch)
{
   if (ask_display_again(watch.sockets) == DisplayAnswer::Other)
      return "the X display answered, but not as an X server does (" + display_named() +
             "); --batch needs none";
   return "the X display did not answer within " + std::to_string(kDisplayStartSeconds) +
          " seconds (" + display_named() + "); --batch needs none";
}

void watch_start(StartWatch *watch)
{
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDisplayStartSeconds);
   while (!watch->done) {
      if (std::chrono::steady_clock::now() >= deadline) {
         const std::string reason = no_answer(*watch);
         // Written directly: the stuck thread may hold the standard
         // streams' locks.
         write_text(fileno(message_stream()), kNoDisplay);
         write_text(2, "dweaver: " + reason + "\n");
         _exit(1);
      }
      const timespec step = {0, 5 * 1000 * 1000};
      const int sig = sigtimedwait(&watch->ending, nullptr, &step);
      if (sig > 0)
         end_by_signal(sig);
   }
}

void end_watch(StartWatch *watch)
{
   watch->done = true;
   watch->thread.join();
}

// The library's keyboard opens an input method, which reads the locale's
// compose table (twice, some ten milliseconds of every start). A key wait
// composes nothing, so the table it is given is empty; keys are read as
// before, and the user's own setting is put back at once.
void install_keyboard_composing_nothing()
{
   const char *name = "XCOMPOSEFILE";
   const char *given = getenv(name);
   const std::string kept = given ? given : "";
   setenv(name, "/dev/null", 1);
   install_keyboard();
   if (given)
      setenv(name, kept.c_str(), 1);
   else
      unsetenv(name);
}

}  // namespace

bool start_display(bool trueColour)
{
   // Xlib's handlers are the process's, so they can be set before the
   // library opens its connection, and must be: its defaults end the
   // process through the library's exit handler. A write to the lost
   // server then fails and reaches the handler instead of killing the
   // process by SIGPIPE.
   XSetIOErrorHandler(on_io_error);
   XSetErrorHandler(on_error);
   signal(SIGPIPE, SIG_IGN);
   const std::string ignored = use_checked_library_config();
   if (!ignored.empty())
      note(ignored);

   fflush(message_stream());
   fflush(stderr);
   StartWatch watch;
   watch.ending = signals_that_end();
   // Held back from this thread and, as they inherit it, from the watch and
   // the library's own thread, until the start-up is over: the ignored ones
   // too, as the library's handlers may meanwhile have taken their place.
   const sigset_t before = hold_ending_signals();
   watch.sockets = open_sockets();
   watch.thread = std::thread(watch_start, &watch);
   const int started = allegro_init();
   // The library has set handlers of its own for some ending signals: they
   // would undo one ignored from the start, and they shut the display down
   // from inside the signal, which can abort or wait for ever on the
   // library's lock. The server closes the window when the connection goes.
   end_by_signals(watch.ending);
   if (started != 0) {
      end_watch(&watch);
      release_held_signals(before);
      report("no X display could be opened (" + display_named() + "); --batch needs none");
      return false;
   }
   install_keyboard_composing_nothing();
   const int desktop = desktop_color_depth();
   if (trueColour && desktop < 24) {
      end_watch(&watch);
      release_held_signals(before);
      report("the X display offers no true colour (it shows " + std::to_string(desktop) +
             "-bit colour), so it cannot show this stereogram; --batch writes it in true colour without one");
      return false;
   }
   if (trueColour)
      set_color_depth(32);
   if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0) {
      const std::string why = allegro_error;
      end_watch(&watch);
      release_held_signals(before);
      report(std::string("the display could not be set to 640 x 480 in ") + (trueColour ? "true colour" : "256 colours") +
             (why.empty() ? std::string() : ": " + why) + "; --batch needs none");
      return false;
   }
   end_watch(&watch);
   release_held_signals(before);
   return true;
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
