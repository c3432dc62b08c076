// Running the real dweaver binary as a user would: on its own virtual X
// display, with a key pressed once it waits, its pictures read back with
// netpbm.
#pragma once

#include <allegro.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What to do once the program has shown its result (or its message) and
// waits for the user.
// KillClient cuts the program's connection to the X server.
enum class UserAction { PressKey, CloseButton, DestroyWindow, KillClient, Nothing };

struct Invocation {
   std::vector<std::string> args;
   bool display = true;             // DISPLAY set to the test's Xvfb
   UserAction action = UserAction::PressKey;
   std::string key = "space";       // the key PressKey presses, as xdotool names it
   std::string cwd;                 // empty: the test's working directory
   std::vector<std::string> env;    // NAME=VALUE entries added or replacing ours
   std::string waitFile;            // the program is ready once this exists
   bool waitWindow = false;         // the program is ready once its window is there
   double timeoutSeconds = 30;
   std::string displayName;         // when set, DISPLAY instead of the test's Xvfb
   // The run is meant to have its picture reader stopped by its confinement;
   // any other run that reports such a stop fails the test.
   bool confinementStop = false;
   int signalAtTemporary = 0;       // sent once the program's temporary file is in cwd
   std::vector<int> ignoredSignals; // as under nohup; the others start at their defaults
   long long fileSizeLimit = -1;    // RLIMIT_FSIZE in bytes, as `ulimit -f` sets it
   int signalWhenWaiting = 0;       // sent, in place of the action, once the program waits
   int lateSignal = 0;              // sent lateSignalMs after the start
   int lateSignalMs = 0;
   std::vector<std::string> through; // a command the program is started by (setpriv ...)
   std::string stdinFile;           // standard input from this file, not /dev/null
   int stdoutFd = -1;               // standard output onto this descriptor, not a file kept in out
};

struct RunResult {
   bool exited = false;   // false: killed after the time-out, or a signal
   int status = -1;
   int signal = 0;
   bool waited = false;   // it was still running when the user acted
   bool signalled = false;  // signalAtTemporary was sent
   std::string out;
   std::string err;
   double seconds = 0;
   // The largest resident size, the decoder process's included, as the
   // binary waits for it.
   long maxResidentKb = 0;
};

// Every test starts the binary here: `invocation`'s arguments, environment,
// signals and limits, standard output and error onto `outFd` and `errFd`
// (-1: /dev/null). Its pid, 0 (and a failure) when it could not start.
pid_t start_binary(const Invocation &invocation, int outFd, int errFd);

// Starts the binary and waits for it to end, acting as the user once it
// waits.
RunResult run_binary(const Invocation &invocation);

// A batch run in `cwd`, as a user runs it: no display, standard input
// from /dev/null.
Invocation batch_invocation(const std::vector<std::string> &args, const std::string &cwd);
RunResult run_batch(const std::vector<std::string> &args, const std::string &cwd);

// Ignores `signals` in this process while it lives, so that a program
// started meanwhile begins with them ignored, as under nohup.
struct SignalsIgnored {
   explicit SignalsIgnored(const std::vector<int> &signals);
   ~SignalsIgnored();
   std::vector<int> signals;
   std::vector<struct sigaction> kept;
};

// The environment entries that preload `library` into the program (and its
// decoder); a sanitizer's runtime otherwise insists on being loaded first.
std::vector<std::string> preloading(const std::string &library);

// The display the tests' Xvfb serves, started on first use (":N").
const std::string &test_display();

// The program's window on that display (the one titled "dweaver"), looked
// for every 100 ms for up to `seconds`; "" when it did not appear.
std::string wait_for_window(double seconds);

// A key (as xdotool names it; the space bar), pressed in `window`.
void press_key(const std::string &window, const std::string &key = "space");

// A display of its own (":N") whose connections pass through to the tests'
// Xvfb until, `afterBytes` bytes from the server or `afterMs` milliseconds
// after the connection came (whichever is first; -1 for never), it cuts
// them (Cut) or stops passing anything either way (Stall). A fault at 0
// bytes meets the connection before the server is asked: a server that
// closes at once, or one that accepts and never says a word. Garbage
// answers every connection with a line no X server sends, then nothing.
enum class DisplayFault { Cut, Stall, Garbage };
std::string start_faulty_display(DisplayFault fault, long afterBytes, int afterMs);
void stop_faulty_display();

// An 8-bit picture as pixel values.
struct Indexed {
   int w = 0;
   int h = 0;
   std::vector<int> px;  // row-major
   int at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A picture read back as 8-bit RGB by netpbm.
struct Rgb {
   int w = 0;
   int h = 0;
   std::vector<uint8_t> px;  // r, g, b per pixel
};

// Reads a BMP, PCX, TGA or PNG file through netpbm; fails the test and
// returns an empty picture when that is not possible.
Rgb read_with_netpbm(const std::string &path);

// Maps each pixel back to the palette index with that colour; -1 where no
// entry has it. 6-bit components widen as the library writes them.
Indexed to_indices(const Rgb &picture, const RGB *palette);

// 256 colours that all differ, so a written picture maps back to indices.
void distinct_palette(RGB *palette);

// Writes an 8-bit picture with the library (bmp, pcx or tga by extension).
void write_picture(const std::string &path, const Indexed &picture, const RGB *palette);

bool file_exists(const std::string &path);

// The names in `dir` that start as the program's temporary files do.
std::vector<std::string> temporary_files(const std::string &dir);

// Runs a shell command, returning its exit status.
int shell(const std::string &command);
