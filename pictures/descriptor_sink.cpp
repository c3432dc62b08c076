/*
 * Passes the output of three kinds of picture writer (PACKFILE, C stream, file name) through one
 * 64 KiB buffer onto a descriptor, and turns failures into a text reason. Each public function
 * sets up its own sink on the stack, runs the writer against it, and reads the sink's error only
 * after the last flush. PACKFILE and stream writers fill the buffer in the calling thread; a
 * writer that needs a name fills a pipe, which a second thread empties into the same buffer. The
 * caller's descriptor is left open throughout.
 */
#include "pictures/descriptor_sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pictures/reasons.h"
#include "pictures/write_all.h"

namespace {

// A PACKFILE over a descriptor for the library's writers.
struct DescriptorSink {
   int fd = -1;
   // 0 until something fails, then an errno value that later flushes leave alone.
   int err = 0;
   std::vector<unsigned char> buffer = std::vector<unsigned char>(65536);
   size_t used = 0;
};

// Once a write has failed the rest is dropped, so the library runs to its
// end without blocking.
void sink_flush(DescriptorSink *s)
{
   if (!s->err)
      s->err = write_all(s->fd, s->buffer.data(), s->used);
   // Reset even after a failure: drain_pipe needs the room to go on reading.
   s->used = 0;
}

int sink_putc(int c, void *userdata)
{
   DescriptorSink *s = static_cast<DescriptorSink *>(userdata);
   if (s->used == s->buffer.size())
      sink_flush(s);
   if (s->err)
      return EOF;
   s->buffer[s->used++] = static_cast<unsigned char>(c);
   return c;
}

// Copies in parts as room allows: 70000 bytes into an empty buffer go in as 65536, a flush, then
// 4464 that wait for a later flush. A count below n tells the caller of a failure.
long sink_fwrite(const void *data, long n, void *userdata)
{
   DescriptorSink *s = static_cast<DescriptorSink *>(userdata);
   const unsigned char *from = static_cast<const unsigned char *>(data);
   long done = 0;
   while (done < n) {
      if (s->used == s->buffer.size())
         sink_flush(s);
      if (s->err)
         break;
      const size_t part = std::min(s->buffer.size() - s->used, static_cast<size_t>(n - done));
      memcpy(s->buffer.data() + s->used, from + done, part);
      s->used += part;
      done += static_cast<long>(part);
   }
   return done;
}

// Writes out the last partly filled buffer, so an error may first show here.
int sink_fclose(void *userdata)
{
   DescriptorSink *s = static_cast<DescriptorSink *>(userdata);
   sink_flush(s);
   errno = s->err;
   return s->err ? -1 : 0;
}

int sink_ferror(void *userdata)
{
   return static_cast<DescriptorSink *>(userdata)->err != 0;
}

int sink_no_getc(void *)
{
   return EOF;
}

int sink_no_ungetc(int, void *)
{
   return EOF;
}

long sink_no_fread(void *, long, void *)
{
   return 0;
}

int sink_no_fseek(void *, int)
{
   return -1;
}

int sink_no_feof(void *)
{
   return 0;
}

// The entries are positional and must keep the order of PACKFILE_VTABLE's members; the reading and
// seeking ones just refuse.
const PACKFILE_VTABLE kSinkVtable = {sink_fclose,  sink_no_getc, sink_no_ungetc,
                                            sink_no_fread, sink_putc,    sink_fwrite,
                                            sink_no_fseek, sink_no_feof, sink_ferror};

// Lives on the stack of write_by_name_to_sink, which joins the thread before returning.
struct PipeDrain {
   int from;
   DescriptorSink *sink;
};

void *drain_pipe(void *arg)
{
   PipeDrain *d = static_cast<PipeDrain *>(arg);
   DescriptorSink *s = d->sink;
   for (;;) {
      // A full buffer must be emptied first: a read of size 0 would return 0 and pass for the end
      // of the pipe.
      if (s->used == s->buffer.size())
         sink_flush(s);
      // Reading goes on after a failed write, since a writer facing a full pipe would otherwise
      // block.
      const ssize_t n = read(d->from, s->buffer.data() + s->used, s->buffer.size() - s->used);
      if (n > 0) {
         s->used += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
         // An interrupted read is retried; another error ends the loop but does not replace an
         // earlier write error.
         if (n < 0 && !s->err)
            s->err = errno;
         break;
      }
   }
   sink_flush(s);
   return nullptr;
}

// The writing end of a pipe by name for `writer`, and a thread passing what
// it writes on into `sink`.
int write_by_name_to_sink(DescriptorSink *sink, int (*writer)(const char *, BITMAP *, const RGB *),
                                 BITMAP *picture, const RGB *palette)
{
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0) {
      sink->err = errno;
      return -1;
   }
   PipeDrain drain = {ends[0], sink};
   pthread_t thread;
   // pthread_create returns its error number instead of setting errno.
   const int started = pthread_create(&thread, nullptr, drain_pipe, &drain);
   if (started != 0) {
      close(ends[0]);
      close(ends[1]);
      sink->err = started;
      return -1;
   }
   const std::string name = "/proc/self/fd/" + std::to_string(ends[1]);
   const int failed = writer(name.c_str(), picture, palette);
   // The thread sees the end of the pipe only when no writing end is open, so this one must be
   // closed before the join, or the join would never return.
   close(ends[1]);
   // After the join the sink belongs to this thread again, with its final flush done.
   pthread_join(thread, nullptr);
   close(ends[0]);
   return failed;
}

ssize_t stream_write(void *cookie, const char *data, size_t size)
{
   DescriptorSink *s = static_cast<DescriptorSink *>(cookie);
   const long done = sink_fwrite(data, static_cast<long>(size), s);
   if (s->err) {
      errno = s->err;
      return -1;
   }
   return done;
}

int stream_close(void *cookie)
{
   return sink_fclose(cookie);
}

// What a write with the library's writer came to: "" or the reason.
std::string outcome(const DescriptorSink &sink, int failed)
{
   // The sink's error comes first, as it names the cause where the writer's result only says that
   // it failed.
   if (sink.err)
      return write_failure(sink.err);
   if (failed)
      return reason_text(Reason::WriteFailed, "the library could not write the picture");
   return "";
}

}  // namespace

std::string write_failure(int err)
{
   return reason_text(Reason::WriteFailed, strerror(err));
}

std::string write_with_library(int fd, int (*writer)(PACKFILE *, BITMAP *, const RGB *), BITMAP *picture,
                               const RGB *palette)
{
   DescriptorSink sink;
   sink.fd = fd;
   PACKFILE *f = pack_fopen_vtable(&kSinkVtable, &sink);
   if (!f)
      return write_failure(ENOMEM);
   const int failed = writer(f, picture, palette);
   // Closing runs sink_fclose and its last flush, so it must come before the outcome is read.
   pack_fclose(f);
   return outcome(sink, failed);
}

std::string write_with_stream(int fd, const std::function<std::string(FILE *)> &writer)
{
   DescriptorSink sink;
   sink.fd = fd;
   cookie_io_functions_t io = {};
   io.write = stream_write;
   io.close = stream_close;
   FILE *f = fopencookie(&sink, "w", io);
   if (!f)
      return write_failure(errno);
   // The sink buffers; the stream passes each write straight on.
   setvbuf(f, nullptr, _IONBF, 0);
   const std::string reason = writer(f);
   fclose(f);
   // A write error outranks the writer's own reason, and is complete only after fclose.
   return sink.err ? write_failure(sink.err) : reason;
}

std::string write_by_name(int fd, int (*writer)(const char *, BITMAP *, const RGB *), BITMAP *picture,
                          const RGB *palette)
{
   DescriptorSink sink;
   sink.fd = fd;
   // The sink is passed by reference, so its error is read inside outcome, after the writing has
   // ended.
   return outcome(sink, write_by_name_to_sink(&sink, writer, picture, palette));
}
