#include "pictures/load.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "pictures/confinement.h"
#include "pictures/formats.h"
#include "pictures/limits.h"
#include "pictures/reasons.h"
#include "pictures/standard_streams.h"
#include "pictures/write_all.h"
#include "process/signals.h"
#include "process/standard_streams.h"

namespace {

// The run's palette after a picture: a grey-level depth picture defines no
// entries, and the palette starts from the library's default one, whose
// first sixteen colours the random dots show; then the entries the file
// defines.
void merge_palette(const DecodedPicture &entries, RGB *palette)
{
   if (entries.greyLevels)
      memcpy(palette, default_palette, sizeof(PALETTE));
   for (int i = 0; i < 256; i++)
      if (entries.defined[i])
         palette[i] = entries.palette[i];
}

std::string failure(Reason reason, const std::string &detail = std::string())
{
   if (reason == Reason::Unsupported)
      return reason_text(reason, format_list(FormatUse::Read));
   return reason_text(reason, detail);
}

}  // namespace

Reason refuse_claim(const HeaderClaim &claim)
{
   if (claim.known) {
      if (claim.w <= 0 || claim.h <= 0)
         return Reason::Damaged;
      if (claim.w > kMaxPictureSide || claim.h > kMaxPictureSide)
         return Reason::LargerThanLimit;
   }
   if (claim.fileBytes < claim.leastBytes)
      return Reason::EndsEarly;
   return Reason::None;
}

namespace {

// The claim checked and the file decoded: the open file `fd` of `size`
// bytes, in `format`, called `name` in the decoder's arguments.
BITMAP *load_open_file(int fd, long long size, const PictureFormat &format, const std::string &name,
                       PictureRole role, RGB *palette, std::string *reason)
{
   // The decoder reads this same descriptor, so the file checked here is the
   // file decoded, whatever happens to the name meanwhile.
   HeaderClaim claim = format.claim(fd, size);
   claim.fileBytes = size;
   const Reason refusal = refuse_claim(claim);
   if (refusal != Reason::None) {
      *reason = failure(refusal);
      return nullptr;
   }
   DecodedPicture entries;
   Reason why = Reason::None;
   std::string detail;
   BITMAP *picture = decode_in_sandbox(name, fd, role, claim.known ? claim.w * claim.h : 0, palette,
                                       &entries, &why, &detail);
   if (!picture) {
      *reason = failure(why, detail);
      return nullptr;
   }
   merge_palette(entries, palette);
   return picture;
}

/* ---- standard input ---- */

// Standard input as it was read: a memory file holding all of it and its
// format, or why there is none.
struct StandardInput {
   int fd = -1;
   long long size = 0;
   const PictureFormat *format = nullptr;
   Reason refusal = Reason::None;
   std::string detail;
};

// Reads at most this much before the format is told from the first bytes
// and the header's claim bounds the rest.
const long long kInputHead = 64 * 1024;

// The format from the first bytes, and the most the rest may hold: no more
// than a decoder could take for the size the header claims.
long long recognise_input(StandardInput *in)
{
   uint8_t head[32] = {};
   const size_t got = static_cast<size_t>(std::min<long long>(in->size, sizeof head));
   if (pread(in->fd, head, got, 0) != static_cast<ssize_t>(got)) {
      in->refusal = Reason::CannotOpen;
      in->detail = strerror(errno);
      return 0;
   }
   in->format = recognise_format(head, got);
   if (!in->format) {
      in->refusal = in->size == 0 ? Reason::EndsEarly : Reason::Unsupported;
      return 0;
   }
   const HeaderClaim claim = in->format->claim(in->fd, in->size);
   const bool plausible = claim.known && claim.w > 0 && claim.h > 0 && claim.w <= kMaxPictureSide &&
                          claim.h <= kMaxPictureSide;
   return decoder_memory_bound(plausible ? claim.w * claim.h : kMaxPictureSide * kMaxPictureSide);
}

// Waits for standard input to be readable when it was handed over
// non-blocking.
bool wait_for_input()
{
   struct pollfd in = {STDIN_FILENO, POLLIN, 0};
   return poll(&in, 1, -1) >= 0 || errno == EINTR;
}

void read_standard_input(StandardInput *in)
{
   if (standard_stream_closed(STDIN_FILENO)) {
      in->refusal = Reason::CannotOpen;
      in->detail = strerror(EBADF);
      return;
   }
   in->fd = memfd_create("standard input", MFD_CLOEXEC);
   if (in->fd < 0) {
      in->refusal = Reason::CannotOpen;
      in->detail = strerror(errno);
      return;
   }
   // The memory file counts against the file-size limit like any file.
   const WriteSignals before = ignore_write_signals();
   std::vector<uint8_t> chunk(65536);
   long long most = -1;
   for (;;) {
      const ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_input())))
         continue;
      const int err = n < 0 ? errno : write_all(in->fd, chunk.data(), static_cast<size_t>(n));
      if (err) {
         in->refusal = Reason::CannotOpen;
         in->detail = strerror(err);
         break;
      }
      in->size += n;
      if (most < 0 && (n == 0 || in->size >= kInputHead))
         most = recognise_input(in);
      if (in->refusal != Reason::None || n == 0)
         break;
      if (most >= 0 && in->size > most) {
         in->refusal = Reason::TooLarge;
         break;
      }
   }
   restore_write_signals(before);
}

// Standard input, read once: every load of it reads the same bytes.
const StandardInput &standard_input()
{
   static std::mutex lock;
   static bool read = false;
   static StandardInput in;
   const std::lock_guard<std::mutex> hold(lock);
   if (!read)
      read_standard_input(&in);
   read = true;
   return in;
}

}  // namespace

// The library's readers trust the file: a header can make them allocate
// gigabytes, and damaged data can make them write past their buffers. So the
// header's claimed size is checked here first, and the library reads the
// file in a confined process of its own.
BITMAP *load_picture(const std::string &path, PictureRole role, RGB *palette, std::string *reason)
{
   if (is_standard_stream(path)) {
      const StandardInput &in = standard_input();
      if (in.refusal != Reason::None) {
         *reason = failure(in.refusal, in.detail);
         return nullptr;
      }
      // The decoder takes the format from the name's extension.
      return load_open_file(in.fd, in.size, *in.format, std::string("standard input.") + in.format->ext, role,
                            palette, reason);
   }
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) {
      *reason = failure(Reason::CannotOpen, strerror(errno));
      return nullptr;
   }
   struct stat st;
   const bool known = fstat(fd, &st) == 0;
   if (!known || !S_ISREG(st.st_mode)) {
      const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
      close(fd);
      *reason = failure(Reason::CannotOpen, err ? strerror(err) : "it is not a regular file");
      return nullptr;
   }
   const PictureFormat *format = find_format(file_extension(path));
   if (!format) {
      close(fd);
      *reason = failure(Reason::Unsupported);
      return nullptr;
   }
   BITMAP *picture = load_open_file(fd, st.st_size, *format, path, role, palette, reason);
   close(fd);
   return picture;
}
