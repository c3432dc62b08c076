/*
 * Feeds the library's PACKFILE readers from a byte vector through a table of callbacks, then turns
 * what they return into a picture or a reason. load_from_memory keeps the read position on its
 * stack and passes its address to the callbacks; those that read or seek count each time the bytes
 * run short. Past the allowed number they set a flag that a signal handler can poll during the
 * load. That flag is shared by the whole process, so two loads must not overlap.
 */
#include "pictures/memory_source.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Set once the reader of the load under way has asked for more bytes past
// the end than a sound file gives it; read by a fault handler.
volatile sig_atomic_t g_endedEarly = 0;

struct MemoryReader {
   const std::vector<uint8_t> *bytes;
   size_t pos;
   int readsAtEnd;  // asked for past the end, and found nothing there
   int allowed;
   const uint8_t *data;  // bytes->data() and size(), for the reader's call per byte
   size_t size;
};

MemoryReader &reader(void *userdata)
{
   return *static_cast<MemoryReader *>(userdata);
}

// The count stops at INT_MAX rather than overflow. With `allowed` 1, the first shortfall leaves
// the flag at 0 and the second sets it.
void ran_out(MemoryReader &m)
{
   if (m.readsAtEnd < INT_MAX)
      m.readsAtEnd++;
   if (m.readsAtEnd > m.allowed)
      g_endedEarly = 1;
}

int memory_fclose(void *)
{
   return 0;
}

int memory_getc(void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (m.pos < m.size)
      return m.data[m.pos++];
   ran_out(m);
   return EOF;
}

// Only steps back: `c` is not stored, so the next read gives the file's own byte again.
int memory_ungetc(int c, void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (m.pos == 0 || c == EOF)
      return EOF;
   m.pos--;
   return c;
}

long memory_fread(void *p, long n, void *userdata)
{
   MemoryReader &m = reader(userdata);
   if (n <= 0)
      return 0;
   // `pos` never passes the size, so the subtraction cannot wrap.
   const size_t count = std::min(static_cast<size_t>(n), m.bytes->size() - m.pos);
   if (count)
      memcpy(p, m.bytes->data() + m.pos, count);
   m.pos += count;
   if (count < static_cast<size_t>(n))
      ran_out(m);
   return static_cast<long>(count);
}

int memory_putc(int, void *)
{
   return EOF;
}

long memory_fwrite(const void *, long, void *)
{
   return 0;
}

// Moves forward from the current position only. A seek past the end stops at the end and counts as
// one shortfall.
int memory_fseek(void *userdata, int offset)
{
   MemoryReader &m = reader(userdata);
   const size_t left = m.bytes->size() - m.pos;
   if (offset < 0 || static_cast<size_t>(offset) > left) {
      m.pos = m.bytes->size();
      ran_out(m);
      return -1;
   }
   m.pos += static_cast<size_t>(offset);
   return 0;
}

// True as soon as the last byte is taken, before a read has failed.
int memory_feof(void *userdata)
{
   MemoryReader &m = reader(userdata);
   return m.pos >= m.bytes->size();
}

int memory_ferror(void *)
{
   return 0;
}

const PACKFILE_VTABLE memory_vtable = {memory_fclose, memory_getc,  memory_ungetc, memory_fread, memory_putc,
                                 memory_fwrite, memory_fseek, memory_feof,   memory_ferror};

}  // namespace

BITMAP *load_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *),
                         RGB *pal, int readsAtEnd, bool *endedEarly)
{
   MemoryReader m{&file, 0, 0, readsAtEnd, file.data(), file.size()};
   g_endedEarly = 0;
   *endedEarly = false;
   PACKFILE *f = pack_fopen_vtable(&memory_vtable, &m);
   if (!f)
      return nullptr;
   BITMAP *picture = reader(f, pal);
   pack_fclose(f);
   *endedEarly = m.readsAtEnd > readsAtEnd;
   // Cleared once the reader is done, so that a later fault is not put down to this load.
   g_endedEarly = 0;
   return picture;
}

BITMAP *reader_outcome(BITMAP *picture, bool endedEarly, Reason *reason)
{
   // Tested before the null check, so a picture made up from missing data is destroyed and a
   // failed load is still told as ending early.
   if (endedEarly) {
      if (picture)
         destroy_bitmap(picture);
      *reason = Reason::EndsEarly;
      return nullptr;
   }
   if (!picture) {
      *reason = errno == ENOMEM ? Reason::Memory : Reason::Damaged;
      return nullptr;
   }
   if (picture->w <= 0 || picture->h <= 0) {
      destroy_bitmap(picture);
      *reason = Reason::Damaged;
      return nullptr;
   }
   return picture;
}

BITMAP *read_from_memory(const std::vector<uint8_t> &file, BITMAP *(*reader)(PACKFILE *, RGB *), RGB *palette,
                         Reason *reason)
{
   bool endedEarly = false;
   // reader_outcome tells lack of memory by errno, so a value left by an earlier call must not
   // remain.
   errno = 0;
   BITMAP *picture = load_from_memory(file, reader, palette, 0, &endedEarly);
   return reader_outcome(picture, endedEarly, reason);
}

bool memory_reader_ended_early()
{
   return g_endedEarly != 0;
}
