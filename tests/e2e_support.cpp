/*
 * Runs the program under test as a child process and reports how it ended, what it wrote, how long
 * it took and its peak memory. run_binary has start_binary set up descriptors, environment,
 * signals and limits, then polls the child and plays the user's part through xdotool once there is
 * something to react to. Display runs share one Xvfb, started on first use; a proxy thread can
 * stand in front of it and cut, stall or garble connections until it is stopped. The rest finds
 * files and turns pictures into palette indices and back into fixtures. Failures of the harness
 * itself are recorded with ADD_FAILURE.
 */
#include "tests/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/netpbm.h"
#include "tests/test_files.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, so a change of the system time neither shortens nor stretches a
// timeout.
double since(Clock::time_point start)
{
   return std::chrono::duration<double>(Clock::now() - start).count();
}

// 0 means there is no server to stop; the guard in stop_xvfb matters because kill with pid 0 would
// signal this whole process group.
pid_t xvfbPid = 0;

void stop_xvfb()
{
   if (xvfbPid > 0) {
      kill(xvfbPid, SIGTERM);
      waitpid(xvfbPid, nullptr, 0);
      xvfbPid = 0;
   }
}

// The pointers lead into `texts` itself, so that vector must outlive the result and stay unchanged
// meanwhile. The closing null is how posix_spawnp finds the end of argv and of the environment.
std::vector<char *> c_strings(std::vector<std::string> &texts)
{
   std::vector<char *> out;
   for (std::string &t : texts)
      out.push_back(&t[0]);
   out.push_back(nullptr);
   return out;
}

// The environment for the program: ours without DISPLAY and without what
// the extras replace, plus the extras.
std::vector<std::string> child_environment(const Invocation &inv)
{
   std::vector<std::string> env;
   for (char **e = environ; *e; e++) {
      bool replaced = strncmp(*e, "DISPLAY=", 8) == 0;
      // The comparison takes in the '=', so an extra "PATH=x" replaces PATH but leaves a variable
      // such as PATHS alone. An extra without '=' replaces nothing.
      for (const std::string &extra : inv.env) {
         const size_t equals = extra.find('=');
         replaced = replaced || (equals != std::string::npos && strncmp(*e, extra.c_str(), equals + 1) == 0);
      }
      if (!replaced)
         env.push_back(*e);
   }
   // Without inv.display the child gets no DISPLAY unless an extra brings one. An empty
   // displayName means the shared display, which this call may start.
   if (inv.display)
      env.push_back("DISPLAY=" + (inv.displayName.empty() ? test_display() : inv.displayName));
   for (const std::string &e : inv.env)
      env.push_back(e);
   return env;
}


// The program's window on the test display: the one titled "dweaver".
std::string find_window()
{
   // xdotool takes the name as a regular expression, so the anchors keep out windows that merely
   // contain the word.
   const std::string out =
       capture("DISPLAY=" + test_display() + " xdotool search --name '^dweaver$' 2>/dev/null");
   // xdotool prints one window id per line: the first is taken when several match, and no match
   // gives "".
   const size_t end = out.find('\n');
   return end == std::string::npos ? out : out.substr(0, end);
}

void act(UserAction action, const std::string &key)
{
   const std::string display = "DISPLAY=" + test_display() + " ";
   const std::string window = wait_for_window(5);
   if (window.empty()) {
      ADD_FAILURE() << "the program's window never appeared";
      return;
   }
   switch (action) {
   case UserAction::PressKey:
      press_key(window, key);
      return;
   case UserAction::CloseButton:
      shell(display + SEND_CLOSE_TOOL + " " + window);
      return;
   // windowclose destroys the window but leaves the client connected; windowkill below makes the
   // server drop the client's connection altogether.
   case UserAction::DestroyWindow:
      shell(display + "xdotool windowclose " + window + " >/dev/null 2>&1");
      return;
   case UserAction::KillClient:
      shell(display + "xdotool windowkill " + window + " >/dev/null 2>&1");
      return;
   case UserAction::Nothing:
      return;
   }
}

// ---- the faulty display ----

struct FaultyDisplay {
   DisplayFault fault = DisplayFault::Cut;
   // Bytes from the real server that a client gets before the fault. 0 brings the fault on at
   // accept, without contacting the real server; a negative value turns the count off.
   long afterBytes = -1;
   // Milliseconds from a connection's accept to its fault; a negative value means no time limit.
   int afterMs = -1;
   // Also tells whether the proxy runs: stop_faulty_display returns at once while this is
   // negative.
   int listener = -1;
   // The proxy thread polls the read end, so one byte written to the other end wakes it and ends
   // its loop.
   int stop[2] = {-1, -1};
   std::thread thread;
};
// The settings are written before the thread starts and changed again only after it is joined,
// which is why no lock guards them.
FaultyDisplay faulty;

// The abstract socket name Xlib tries first for display `number`.
sockaddr_un display_address(int number, socklen_t *length)
{
   sockaddr_un address = {};
   address.sun_family = AF_UNIX;
   const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
   // Byte 0 of sun_path stays zero, which marks an abstract name. The length counts only the bytes
   // used, since trailing zeros would be part of such a name: for display 300 that is the family
   // field, 1 zero and 19 characters.
   memcpy(address.sun_path + 1, name.data(), name.size());
   *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
   return address;
}

// One client's connection and the one to the real server it goes through.
struct Passage {
   // A closed passage has -1 here and stays in the vector, so the positions of the others don't
   // shift.
   int client = -1;
   int server = -1;
   long fromServer = 0;
   Clock::time_point since;
   // A stalled passage is no longer polled, but its sockets stay open, so the client sees silence
   // instead of an end.
   bool stalled = false;
};

// Setting both ends to -1 makes a second call harmless; the final sweep over all passages relies
// on that.
void close_passage(Passage &p)
{
   if (p.client >= 0)
      close(p.client);
   if (p.server >= 0)
      close(p.server);
   p.client = p.server = -1;
}

// send may take only part of the data, so the loop offers the remainder. MSG_NOSIGNAL makes a
// vanished peer an error here instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char *data, size_t size)
{
   while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0)
         return false;
      data += n;
      size -= static_cast<size_t>(n);
   }
   return true;
}

// Either cuts or stalls `p` at its fault.
void meet_fault(Passage &p)
{
   if (faulty.fault == DisplayFault::Cut)
      close_passage(p);
   else
      p.stalled = true;
}

// Body of the proxy thread. Each round polls, accepts at most one client, then forwards what is
// ready in both directions; all passages share this one thread.
void serve_faulty_display()
{
   // Skips the colon: ":99" gives 99.
   const int realNumber = atoi(test_display().c_str() + 1);
   std::vector<Passage> passages;
   for (;;) {
      // Rebuilt each round: slots 0 and 1 are fixed, then every live passage adds two, client
      // before server, in vector order.
      std::vector<pollfd> fds = {{faulty.stop[0], POLLIN, 0}, {faulty.listener, POLLIN, 0}};
      for (const Passage &p : passages)
         if (p.client >= 0 && !p.stalled) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
         }
      // The 5 ms timeout lets a fault set by time strike even when no data flows.
      poll(fds.data(), fds.size(), 5);
      if (fds[0].revents)
         break;
      // A connection accepted now is polled from the next round on.
      const size_t polled = passages.size();
      if (fds[1].revents & POLLIN) {
         Passage p;
         p.client = accept4(faulty.listener, nullptr, nullptr, SOCK_CLOEXEC);
         p.since = Clock::now();
         if (p.client >= 0 && faulty.fault == DisplayFault::Garbage) {
            const char garbage[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
            // The - 1 leaves out the string's terminating zero. The connection then stays open and
            // silent.
            send_all(p.client, garbage, sizeof garbage - 1);
            p.stalled = true;
         } else if (p.client >= 0 && faulty.afterBytes == 0) {
            meet_fault(p);
         } else if (p.client >= 0) {
            socklen_t length;
            const sockaddr_un real = display_address(realNumber, &length);
            p.server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(p.server, reinterpret_cast<const sockaddr *>(&real), length) != 0)
               close_passage(p);
         }
         if (p.client >= 0)
            passages.push_back(p);
      }
      // k steps through the pairs in step with the loop that built them. Both loops must skip the
      // same passages, or events would be credited to the wrong one.
      size_t k = 2;
      for (size_t i = 0; i < polled; i++) {
         Passage &p = passages[i];
         if (p.client < 0 || p.stalled)
            continue;
         // Both slots are consumed before any continue, so the next passage finds its own pair.
         const short fromClient = fds[k++].revents, fromServer = fds[k++].revents;
         if (faulty.afterMs >= 0 && since(p.since) * 1000 >= faulty.afterMs) {
            meet_fault(p);
            continue;
         }
         char buf[65536];
         // Any event counts, a hangup included: recv then returns 0 or an error and the passage is
         // closed.
         if (fromClient) {
            const ssize_t n = recv(p.client, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(p.server, buf, static_cast<size_t>(n))) {
               close_passage(p);
               continue;
            }
         }
         if (fromServer) {
            size_t room = sizeof buf;
            // Never reads past the fault: with afterBytes 1000 and 900 already passed on, room is
            // 100, so the client gets exactly 1000. Room can't be 0 here, because reaching the
            // count has already cut or stalled the passage.
            if (faulty.afterBytes > 0)
               room = std::min(room, static_cast<size_t>(faulty.afterBytes - p.fromServer));
            const ssize_t n = recv(p.server, buf, room, 0);
            if (n <= 0 || !send_all(p.client, buf, static_cast<size_t>(n))) {
               close_passage(p);
               continue;
            }
            p.fromServer += n;
            if (faulty.afterBytes > 0 && p.fromServer >= faulty.afterBytes)
               meet_fault(p);
         }
      }
   }
   for (Passage &p : passages)
      close_passage(p);
}

}  // namespace

// Returns the name clients should use as DISPLAY. A proxy still running is stopped first, as there
// is only one set of settings.
std::string start_faulty_display(DisplayFault fault, long afterBytes, int afterMs)
{
   stop_faulty_display();
   faulty.fault = fault;
   faulty.afterBytes = afterBytes;
   faulty.afterMs = afterMs;
   // Brings up the real server before the proxy that forwards to it.
   test_display();
   // Display numbers well above the ones servers take first; binding the
   // name is what claims one.
   for (int number = 300; number < 1000; number++) {
      // A socket file marks a number as taken by a server even where the abstract name is free.
      struct stat st;
      if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0)
         continue;
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      socklen_t length;
      const sockaddr_un address = display_address(number, &length);
      if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && listen(fd, 8) == 0) {
         faulty.listener = fd;
         if (pipe2(faulty.stop, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe for the faulty display";
         faulty.thread = std::thread(serve_faulty_display);
         return ":" + std::to_string(number);
      }
      close(fd);
   }
   ADD_FAILURE() << "no free display number for the faulty display";
   return ":0";
}

// The thread must be joined before the descriptors it polls are closed. Does nothing when no proxy
// runs, so it can be called at any time.
void stop_faulty_display()
{
   if (faulty.listener < 0)
      return;
   if (write(faulty.stop[1], "x", 1) != 1)
      ADD_FAILURE() << "cannot stop the faulty display";
   faulty.thread.join();
   close(faulty.listener);
   close(faulty.stop[0]);
   close(faulty.stop[1]);
   faulty.listener = -1;
}

namespace {

// Starts the test display and gives its name, or "" when it cannot.
std::string start_test_display()
{
   std::string display;
   int fds[2];
   if (pipe(fds) != 0)
      return display;
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   // Puts the pipe's write end at descriptor 3, the number given to -displayfd, where Xvfb writes
   // the display number it chose and a newline.
   posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24",
                                    "-nolisten", "tcp", "-noreset"};
   std::vector<char *> argv = c_strings(args);
   if (posix_spawnp(&xvfbPid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "Xvfb could not be started";
      // posix_spawnp leaves the pid unspecified on failure, so it is put back to "no server".
      xvfbPid = 0;
   }
   posix_spawn_file_actions_destroy(&actions);
   // With our copy of the write end closed, an Xvfb that dies early shows as end of file instead
   // of a wait for the timeout.
   close(fds[1]);
   std::string number;
   pollfd pfd = {fds[0], POLLIN, 0};
   char c;
   // The 10 seconds apply to each character, not to the whole number.
   while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
   close(fds[0]);
   if (number.empty()) {
      ADD_FAILURE() << "Xvfb did not tell its display number";
      return display;
   }
   display = ":" + number;
   atexit(stop_xvfb);
   return display;
}

}  // namespace

// One display for the whole test process, started by whichever thread asks
// first: a test that runs the program on one thread while it looks for the
// window on another must not start two.
const std::string &test_display()
{
   // Initialising a local static makes other threads wait until it is done. An empty name is kept
   // as well, so a failed start is not tried again.
   static const std::string display = start_test_display();
   return display;
}

SignalsIgnored::SignalsIgnored(const std::vector<int> &ignoring) : signals(ignoring), kept(ignoring.size())
{
   struct sigaction ignore = {};
   ignore.sa_handler = SIG_IGN;
   for (size_t i = 0; i < signals.size(); i++)
      sigaction(signals[i], &ignore, &kept[i]);
}

// Puts back the actions the constructor saved, so the ignoring lasts exactly as long as the
// object.
SignalsIgnored::~SignalsIgnored()
{
   for (size_t i = 0; i < signals.size(); i++)
      sigaction(signals[i], &kept[i], nullptr);
}

// Gives entries for Invocation::env. A preloaded library comes ahead of the sanitizer's runtime,
// which a sanitizer build would refuse at startup, so that check is turned off; options already
// set are kept in front.
std::vector<std::string> preloading(const std::string &library)
{
   const char *asan = getenv("ASAN_OPTIONS");
   return {"LD_PRELOAD=" + library,
           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// Looks at least once, even for 0 seconds, and returns "" when the time is up.
std::string wait_for_window(double seconds)
{
   const Clock::time_point start = Clock::now();
   for (;;) {
      const std::string window = find_window();
      if (!window.empty() || since(start) >= seconds)
         return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
   }
}

// Both strings go into a shell command as they are, so they must be plain words: a window id and
// an xdotool key name.
void press_key(const std::string &window, const std::string &key)
{
   shell("DISPLAY=" + test_display() + " xdotool key --window " + window + " " + key + " >/dev/null 2>&1");
}

// Returns 0 after recording a failure when nothing was started; otherwise the caller has to wait
// for the pid. A negative outFd or errFd discards that stream.
pid_t start_binary(const Invocation &inv, int outFd, int errFd)
{
   // With a command in `through`, that command is what gets started, and the program and its
   // arguments become its last arguments.
   std::vector<std::string> args = inv.through;
   args.push_back(DWEAVER_BINARY);
   args.insert(args.end(), inv.args.begin(), inv.args.end());
   std::vector<char *> argv = c_strings(args);
   std::vector<std::string> env = child_environment(inv);
   std::vector<char *> envp = c_strings(env);

   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   // File actions run in the order added. This open comes before the change of directory, so a
   // relative stdinFile is looked up from the test's directory, not from inv.cwd.
   posix_spawn_file_actions_addopen(&actions, 0, inv.stdinFile.empty() ? "/dev/null" : inv.stdinFile.c_str(),
                                    O_RDONLY, 0);
   if (outFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outFd, 1);
   else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   if (errFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, errFd, 2);
   else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   if (!inv.cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions, inv.cwd.c_str());
   // Every signal starts as a shell gives it to a foreground job, whatever
   // this process was given.
   posix_spawnattr_t attr;
   posix_spawnattr_init(&attr);
   sigset_t defaults;
   // The attribute can only reset signals to their default, not ignore them. Those to be ignored
   // are left out here and ignored in this process during the spawn, since an ignored signal stays
   // ignored across exec.
   sigfillset(&defaults);
   for (const int sig : inv.ignoredSignals)
      sigdelset(&defaults, sig);
   posix_spawnattr_setsigdefault(&attr, &defaults);
   posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
   // Limits are inherited, so this process holds the program's for as long
   // as it takes to start it.
   struct rlimit fileSize;
   getrlimit(RLIMIT_FSIZE, &fileSize);
   if (inv.fileSizeLimit >= 0) {
      struct rlimit limited = fileSize;
      // Only the soft limit is lowered; with the hard limit untouched, the old value can be set
      // again afterwards. A limit of 0 is a real limit, a negative one means none.
      limited.rlim_cur = static_cast<rlim_t>(inv.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limited);
   }
   // A run ended by SIGQUIT leaves no core file behind.
   struct rlimit core;
   getrlimit(RLIMIT_CORE, &core);
   struct rlimit noCore = core;
   noCore.rlim_cur = 0;
   setrlimit(RLIMIT_CORE, &noCore);
   pid_t pid = 0;
   int spawned;
   {
      const SignalsIgnored ignored(inv.ignoredSignals);
      spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
   }
   // Restored before the result is checked, so a failed start leaves this process's limits as they
   // were too.
   setrlimit(RLIMIT_FSIZE, &fileSize);
   setrlimit(RLIMIT_CORE, &core);
   posix_spawnattr_destroy(&attr);
   posix_spawn_file_actions_destroy(&actions);
   if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << DWEAVER_BINARY;
      return 0;
   }
   return pid;
}

Invocation batch_invocation(const std::vector<std::string> &args, const std::string &cwd)
{
   Invocation inv;
   inv.args = args;
   inv.display = false;
   inv.cwd = cwd;
   // A file let through makes a whole run, whose leaks are not a test's
   // business in sanitizer builds.
   const char *asan = getenv("ASAN_OPTIONS");
   inv.env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
   inv.timeoutSeconds = 300;
   return inv;
}

RunResult run_batch(const std::vector<std::string> &args, const std::string &cwd)
{
   return run_binary(batch_invocation(args, cwd));
}

// Returns a default RunResult when the program could not be started. A program that outlives its
// timeout is killed and reported as a failure, with only the time and the output filled in.
RunResult run_binary(const Invocation &inv)
{
   RunResult result;
   // Files rather than pipes: the program can't block on a full pipe, and the file's size shows
   // whether it has printed anything yet.
   char outName[] = "/tmp/dweaver-out-XXXXXX";
   char errName[] = "/tmp/dweaver-err-XXXXXX";
   const int outFd = mkstemp(outName);
   const int errFd = mkstemp(errName);

   const Clock::time_point start = Clock::now();
   // With a stdoutFd from the caller the temporary file stays empty, so result.out is empty and
   // output can't trigger the user's action.
   const pid_t pid = start_binary(inv, inv.stdoutFd >= 0 ? inv.stdoutFd : outFd, errFd);
   if (pid == 0) {
      close(outFd);
      close(errFd);
      unlink(outName);
      unlink(errName);
      return result;
   }

   // A display run ends only after the user acts, once it has shown its
   // result or its message.
   int wstatus = 0;
   struct rusage usage = {};
   bool done = false;
   // Starts out true without a display or an action, which also means that signalWhenWaiting is
   // sent only in display runs with an action other than Nothing.
   bool acted = !inv.display || inv.action == UserAction::Nothing;
   bool lateSent = false;
   while (!done && since(start) < inv.timeoutSeconds) {
      const pid_t r = wait4(pid, &wstatus, WNOHANG, &usage);
      if (r == pid) {
         done = true;
         break;
      }
      if (inv.lateSignal && !lateSent && since(start) * 1000 >= inv.lateSignalMs) {
         kill(pid, inv.lateSignal);
         lateSent = true;
      }
      // Sent once, as soon as a temporary file shows up in the program's working directory.
      if (inv.signalAtTemporary && !result.signalled &&
          !temporary_files(inv.cwd.empty() ? "." : inv.cwd).empty()) {
         kill(pid, inv.signalAtTemporary);
         result.signalled = true;
      }
      if (!acted) {
         struct stat st;
         const bool ready = (fstat(outFd, &st) == 0 && st.st_size > 0) ||
                            (!inv.waitFile.empty() && file_exists(inv.waitFile)) ||
                            (inv.waitWindow && !find_window().empty());
         if (ready) {
            // Gives a program that would end by itself time to do so. If wait4 then still returns
            // 0, it really is waiting for the user; otherwise that call has already reaped it, and
            // it must not be waited for again.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            result.waited = wait4(pid, &wstatus, WNOHANG, &usage) == 0;
            if (!result.waited) {
               done = true;
               break;
            }
            if (inv.signalWhenWaiting)
               kill(pid, inv.signalWhenWaiting);
            else
               act(inv.action, inv.key);
            acted = true;
         }
      }
      // A temporary file may exist only briefly, so the loop looks every 2 ms until it has been
      // seen, and every 20 ms otherwise.
      const bool watching = inv.signalAtTemporary && !result.signalled;
      std::this_thread::sleep_for(std::chrono::milliseconds(watching ? 2 : 20));
   }
   if (!done) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the program did not end within " << inv.timeoutSeconds << " s";
   } else {
      result.exited = WIFEXITED(wstatus);
      // A run ended by a signal has status -1 and the signal's number; a normal exit has signal 0.
      result.status = result.exited ? WEXITSTATUS(wstatus) : -1;
      result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
      result.maxResidentKb = usage.ru_maxrss;
   }
   result.seconds = since(start);
   close(outFd);
   close(errFd);
   result.out = read_file(outName);
   result.err = read_file(errName);
   unlink(outName);
   unlink(errName);
   // A picture reader stopped by its own confinement is a fault of the
   // program, whatever refusal the test expects.
   if (!inv.confinementStop &&
       result.err.find("the picture reader was stopped by its confinement") != std::string::npos)
      ADD_FAILURE() << "the confinement stopped the picture reader: " << result.err;
   return result;
}


// True for directories as well; a link counts only if its target exists.
bool file_exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

// Returns bare names without `dir`. A directory that can't be opened gives an empty list, the same
// as one without such files.
std::vector<std::string> temporary_files(const std::string &dir)
{
   std::vector<std::string> found;
   if (DIR *d = opendir(dir.c_str())) {
      while (const dirent *e = readdir(d))
         if (strncmp(e->d_name, ".dweaver-", 9) == 0)
            found.push_back(e->d_name);
      closedir(d);
   }
   return found;
}

// Returns the command's exit status, or -1 when it did not exit normally.
int shell(const std::string &command)
{
   const int status = std::system(command.c_str());
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}



Rgb read_with_netpbm(const std::string &path)
{
   const RgbPicture read = read_with_netpbm_tools(path);
   Rgb picture;
   if (read.empty()) {
      ADD_FAILURE() << "netpbm could not read " << path;
      return picture;
   }
   picture.w = read.w;
   picture.h = read.h;
   picture.px = read.rgb;
   return picture;
}

// Widens a 6-bit colour value to 8 bits by repeating its top bits at the bottom, so the ends of
// the range meet: 0 gives 0, 21 gives 84 | 1 = 85 and 63 gives 252 | 3 = 255.
static int widen(int v)
{
   return (v << 2) | (v >> 4);
}

// Finds for each pixel the palette entry whose widened colour matches exactly. Equal entries
// resolve to the lowest index, and a colour not in the palette stays -1.
Indexed to_indices(const Rgb &picture, const RGB *palette)
{
   Indexed out;
   out.w = picture.w;
   out.h = picture.h;
   out.px.assign(static_cast<size_t>(picture.w) * picture.h, -1);
   for (size_t i = 0; i < out.px.size(); i++) {
      const uint8_t *p = &picture.px[i * 3];
      for (int e = 0; e < 256; e++)
         if (widen(palette[e].r) == p[0] && widen(palette[e].g) == p[1] &&
             widen(palette[e].b) == p[2]) {
            out.px[i] = e;
            break;
         }
   }
   return out;
}

// Gives 256 different colours within 0 to 63, so to_indices can recover every index. Red tells the
// group of four and green the place in it: entry 7 is (1, 63, 62), entry 255 is (63, 63, 0).
void distinct_palette(RGB *palette)
{
   for (int i = 0; i < 256; i++) {
      palette[i].r = static_cast<unsigned char>(i / 4);
      palette[i].g = static_cast<unsigned char>((i % 4) * 21);
      palette[i].b = static_cast<unsigned char>(63 - i / 4);
   }
}

// Pixel values must be indices from 0 to 255; the -1 that to_indices leaves for an unknown colour
// has no place in an 8-bit bitmap.
void write_picture(const std::string &path, const Indexed &picture, const RGB *palette)
{
   BITMAP *b = create_bitmap_ex(8, picture.w, picture.h);
   for (int y = 0; y < picture.h; y++)
      for (int x = 0; x < picture.w; x++)
         putpixel(b, x, y, picture.at(x, y));
   if (save_bitmap(path.c_str(), b, palette) != 0)
      ADD_FAILURE() << "cannot write the fixture " << path;
   destroy_bitmap(b);
}
