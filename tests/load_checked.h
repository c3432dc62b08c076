// Loading a picture in a test through the program's own entry, and through
// the decoder in the test's own process. A decoder stopped by its
// confinement is a fault of the program, never of the file, so it fails the
// test whatever refusal the test expects.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "pictures/decoder.h"
#include "pictures/formats.h"
#include "pictures/load.h"
#include "pictures/reasons.h"
#include "tests/test_files.h"

inline BITMAP *load_checked(const std::string &path, PictureRole role, RGB *palette,
                            std::string *reason)
{
   BITMAP *picture = load_picture(path, role, palette, reason);
   if (!picture && reason->rfind(reason_text(Reason::Confined), 0) == 0)
      ADD_FAILURE() << path << ": " << *reason;
   return picture;
}

// What the pre-check and the decoder in this process, as a decoder process
// runs it, make of the file: "" when it loads, otherwise the reason.
inline std::string refusal_in_this_process(const std::string &path, PictureRole role)
{
   const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return "cannot open";
   struct stat st;
   fstat(fd, &st);
   HeaderClaim claim = find_format(file_extension(path))->claim(fd, st.st_size);
   claim.fileBytes = st.st_size;
   close(fd);
   const Reason refusal = refuse_claim(claim);
   if (refusal != Reason::None)
      return reason_text(refusal);
   DecodedPicture *picture = new DecodedPicture;
   Reason reason = Reason::None;
   const bool decoded = decode_picture(path, role, picture, &reason);
   delete picture;
   return decoded ? "" : reason_text(reason);
}

// A file made in code, and what it must be refused for.
struct Refusal {
   std::string name;  // its extension names its format
   std::vector<uint8_t> bytes;
   Reason why;
};

// Each of `sound`, written into `dir`, loads as a depth picture; each of
// `refused` is refused with its reason.
inline void expect_sound_and_refused(const TempDir &dir,
                                     const std::vector<std::pair<std::string, std::vector<uint8_t>>> &sound,
                                     const std::vector<Refusal> &refused)
{
   for (const auto &s : sound) {
      write_bytes(dir.file(s.first), s.second);
      PALETTE pal = {};
      std::string reason;
      BITMAP *b = load_checked(dir.file(s.first), PictureRole::Depth, pal, &reason);
      ASSERT_NE(b, nullptr) << s.first << ": " << reason;
      destroy_bitmap(b);
   }
   for (const Refusal &c : refused) {
      write_bytes(dir.file(c.name), c.bytes);
      PALETTE pal = {};
      std::string reason;
      BITMAP *b = load_checked(dir.file(c.name), PictureRole::Depth, pal, &reason);
      EXPECT_EQ(b, nullptr) << c.name;
      if (b)
         destroy_bitmap(b);
      EXPECT_EQ(reason, reason_text(c.why)) << c.name;
   }
}
