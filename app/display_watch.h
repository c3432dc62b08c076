// Watching the X display while the program waits on it.
#pragma once

// Makes a lost connection to the X server end the process at once with
// `status_on_loss` (set_lost_status changes it later), instead of crashing in
// the library's shut-down, and records errors about the program's window.
// Call after the display mode is set.
void watch_display();
void set_lost_status(int status);

// True once the program's window has been destroyed from outside.
bool display_window_gone();
