// Starting the library on the X display, and watching the display while the
// program waits on it.
#pragma once

// Starts the library, the keyboard and the 640 x 480 display: in 256
// colours, or with `trueColour` in 32-bit colour where the X display offers
// 24 bits or more (otherwise it says so and points to --batch).
// From before the library opens the display, a lost connection to the X
// server ends the process at once, with status 1 until set_lost_status
// says otherwise, instead of hanging or crashing in the library's shut-down. A display that does not let the start-up finish within
// kDisplayStartSeconds ends the process with status 1. On failure prints
// the display message on standard output and the reason on standard error,
// and returns false.
bool start_display(bool trueColour = false);
void set_lost_status(int status);

const int kDisplayStartSeconds = 5;

// True once the program's window has been destroyed from outside.
bool display_window_gone();
