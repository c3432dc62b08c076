// Loading a picture in a test through the program's own entry. A decoder
// stopped by its confinement is a fault of the program, never of the file,
// so it fails the test whatever refusal the test expects.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pictures/load.h"
#include "pictures/reasons.h"

inline BITMAP *load_checked(const std::string &path, PictureRole role, RGB *palette,
                            std::string *reason)
{
   BITMAP *picture = load_picture(path, role, palette, reason);
   if (!picture && reason->rfind(reason_text(Reason::Confined), 0) == 0)
      ADD_FAILURE() << path << ": " << *reason;
   return picture;
}
