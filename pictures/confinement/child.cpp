// The decoder process: started by the loading process (parent.cpp) as this
// same program, it confines itself, decodes the picture file it was handed
// and sends back the picture or why there is none.
#include "pictures/confinement.h"

#include <loadpng.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pictures/confinement/guarded_heap.h"
#include "pictures/confinement/policy.h"
#include "pictures/confinement/protocol.h"
#include "pictures/confinement/sanitizer.h"
#include "pictures/formats.h"
#include "pictures/memory_source.h"
#include "pictures/write_all.h"
#include "process/library_config.h"

namespace {

Failure failure_of(Reason reason)
{
   Failure f;
   f.reason = static_cast<int32_t>(reason);
   return f;
}

// Sends `failure` and ends the process. Straight to the kernel, so that it
// serves in a signal handler and under the filter: a sanitizer's wrappers
// of write and _exit may make calls of their own (and so does its handling
// of a call that does not return, which is why this is not marked so).
// Written whole or not at all: it is smaller than a pipe's atomic write,
// and nothing was sent before it.
void send_failure(const Failure &failure)
{
   syscall(SYS_write, kAnswerFd, &failure, sizeof failure);
   syscall(SYS_exit_group, 1);
}

[[noreturn]] void fail(const Failure &failure)
{
   send_failure(failure);
   _exit(1);
}

#ifndef DWEAVER_ASAN
// A crash after the reader has run out of data is the file ending early;
// one after a failed allocation is a shortage of memory; any other is the
// file's doing.
void on_fault(int)
{
   send_failure(failure_of(memory_reader_ended_early() ? Reason::EndsEarly
                           : errno == ENOMEM            ? Reason::Memory
                                                        : Reason::Damaged));
}
#endif

bool catch_faults()
{
#ifndef DWEAVER_ASAN
   static char stack[64 * 1024];
   stack_t alt = {};
   alt.ss_sp = stack;
   alt.ss_size = sizeof stack;
   if (sigaltstack(&alt, nullptr) != 0)
      return false;
   struct sigaction sa = {};
   sa.sa_handler = on_fault;
   sa.sa_flags = SA_ONSTACK;
   sigemptyset(&sa.sa_mask);
   return sigaction(SIGSEGV, &sa, nullptr) == 0 && sigaction(SIGBUS, &sa, nullptr) == 0;
#else
   return true;
#endif
}

// A system call the filter does not allow is a fault of this program, not
// of the file: the call is sent back to be named.
void on_stray_call(int, siginfo_t *info, void *)
{
   Failure stopped = failure_of(Reason::Confined);
   stopped.call = info->si_syscall;
   stopped.arch = info->si_arch;
   send_failure(stopped);
}

bool report_stray_calls()
{
   struct sigaction sa = {};
   sa.sa_sigaction = on_stray_call;
   sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
   sigemptyset(&sa.sa_mask);
   return sigaction(SIGSYS, &sa, nullptr) == 0;
}

// Whether this process holds the descriptors `m` names, as a decoder the
// loading process started does.
bool holds_marked_descriptors(const DecoderMarker &m)
{
   struct stat answer, picture;
   return fstat(kAnswerFd, &answer) == 0 && S_ISFIFO(answer.st_mode) && answer.st_ino == m.answerPipe &&
          fstat(kPictureFd, &picture) == 0 && picture.st_dev == m.pictureDev && picture.st_ino == m.pictureIno;
}

AnswerHeader answer_header(const DecodedPicture &picture)
{
   AnswerHeader header = {};
   header.magic = kPictureMagic;
   header.w = picture.w;
   header.h = picture.h;
   header.greyLevels = picture.greyLevels;
   header.channels = static_cast<uint8_t>(picture.channels);
   for (int i = 0; i < 256; i++) {
      header.defined[i] = picture.defined[i];
      header.rgb[i][0] = picture.palette[i].r;
      header.rgb[i][1] = picture.palette[i].g;
      header.rgb[i][2] = picture.palette[i].b;
   }
   return header;
}

void send_picture(const DecodedPicture &picture)
{
   // A failure now could follow part of the picture: the loading process
   // finds the picture incomplete.
   const AnswerHeader header = answer_header(picture);
   if (write_all(kAnswerFd, &header, sizeof header) != 0 ||
       write_all(kAnswerFd, picture.pixels.data(), picture.pixels.size()) != 0)
      _exit(1);
}

// A picture sent as it is decoded: the header, then the rows as they come.
struct Sending {
   bool started = false;
   size_t rowBytes = 0;
};

Reason send_head(void *context, const DecodedPicture &head)
{
   Sending &s = *static_cast<Sending *>(context);
   const AnswerHeader header = answer_header(head);
   s.started = true;
   s.rowBytes = static_cast<size_t>(head.w) * static_cast<size_t>(head.channels);
   return write_all(kAnswerFd, &header, sizeof header) == 0 ? Reason::None : Reason::WriteFailed;
}

Reason send_rows(void *context, const uint8_t *values, int count)
{
   const Sending &s = *static_cast<const Sending *>(context);
   return write_all(kAnswerFd, values, s.rowBytes * static_cast<size_t>(count)) == 0 ? Reason::None
                                                                                : Reason::WriteFailed;
}

// argv: the name, the picture's path (for its extension), its role, the
// pixels its header claims, the start palette.
[[noreturn]] void decoder_main(int argc, char **argv)
{
   const Failure notStarted = failure_of(Reason::ReaderNotStarted);
   PALETTE start;
   if (argc != 5 || !parse_palette(argv[4], start))
      fail(notStarted);
   const std::string ext = file_extension(argv[1]);
   const PictureRole role = parse_role(argv[2]);
   const long long claimedPixels = atoll(argv[3]);

   closefrom(kPictureFd + 1);
   use_no_library_config();
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      fail(notStarted);
   register_png_file_type();
   set_color_depth(8);
   struct stat st;
   if (fstat(kPictureFd, &st) != 0)
      fail(notStarted);
   const PictureFormat *format = find_format(ext);
   const bool byName = format && format->readByName;
   // The filter goes in before the guarded heap starts, so that the many
   // small blocks libseccomp takes while it builds the filter cost no
   // mapping each.
   Failure unconfined = notStarted;
   if (!catch_faults() || !report_stray_calls())
      fail(notStarted);
   if (!confine_decoder(claimedPixels, byName, byName ? st.st_size + format->memoryFileGrowth : 0, &unconfined))
      fail(unconfined);
   if (!start_guarded_heap())
      fail(notStarted);
   // The file comes from the descriptor the loading process checked: row
   // by row where its format reads so, sent on as it is read; otherwise
   // read whole, then decoded. From here on the file is in charge of what
   // happens.
   Sending sending;
   const PictureSink sink = {&sending, send_head, send_rows};
   Reason reason = Reason::None;
   switch (stream_picture(kPictureFd, ext, role, start, sink, &reason)) {
   case StreamOutcome::Done:
      _exit(0);
   case StreamOutcome::Failed:
      // Part of the picture may be in the pipe already: the status says why.
      if (sending.started)
         _exit(kLateFailureStatus + static_cast<int>(reason));
      fail(failure_of(reason));
   case StreamOutcome::NotTaken:
      break;
   }
   PictureFile file;
   try {
      if (!read_picture_file(kPictureFd, ext, &file))
         fail(failure_of(Reason::Damaged));
   } catch (const std::bad_alloc &) {
      fail(failure_of(Reason::Memory));
   }
   close(kPictureFd);

   DecodedPicture *picture = new (std::nothrow) DecodedPicture;
   if (!picture)
      fail(failure_of(Reason::Memory));
   if (!decode_picture_from(file, role, start, picture, &reason))
      fail(failure_of(reason));
   send_picture(*picture);
   _exit(0);
}

}  // namespace

int run_decoder_if_requested(int argc, char **argv)
{
   const char *text = getenv(kDecoderMarker);
   if (!text)
      return -1;
   DecoderMarker marker;
   if (argc < 1 || strcmp(argv[0], kDecoderName) != 0 || !parse_marker(text, &marker) ||
       !holds_marked_descriptors(marker)) {
      // Not started by a loading process: a normal run, which passes no
      // such marker on.
      unsetenv(kDecoderMarker);
      return -1;
   }
   // Ends with the loading process, which alone reads the answer. The
   // parent may have gone before the request took hold.
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != marker.parent)
      fail(failure_of(Reason::ReaderNotStarted));
   // Never returns into main: the exit handlers would do what the confined
   // process may not.
   decoder_main(argc, argv);
}
