#include "pictures/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pictures/confinement.h"
#include "pictures/formats.h"
#include "pictures/limits.h"
#include "pictures/reasons.h"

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

// The library's readers trust the file: a header can make them allocate
// gigabytes, and damaged data can make them write past their buffers. So the
// header's claimed size is checked here first, and the library reads the
// file in a confined process of its own.
BITMAP *load_picture(const std::string &path, PictureRole role, RGB *palette, std::string *reason)
{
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
   // The decoder reads this same descriptor, so the file checked here is the
   // file decoded, whatever happens to the name meanwhile.
   HeaderClaim claim = format->claim(fd, st.st_size);
   claim.fileBytes = st.st_size;
   const Reason refusal = refuse_claim(claim);
   if (refusal != Reason::None) {
      close(fd);
      *reason = failure(refusal);
      return nullptr;
   }
   DecodedPicture entries;
   Reason why = Reason::None;
   std::string detail;
   BITMAP *picture = decode_in_sandbox(path, fd, role, claim.known ? claim.w * claim.h : 0, palette,
                                       &entries, &why, &detail);
   close(fd);
   if (!picture) {
      *reason = failure(why, detail);
      return nullptr;
   }
   merge_palette(entries, palette);
   return picture;
}
