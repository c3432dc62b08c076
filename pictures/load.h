// Loading a picture file: its claimed size checked, then decoded by the
// library in a confined process.
#pragma once

#include <allegro.h>

#include <string>

#include "pictures/decoder.h"

// Loads an 8-bit picture, writing the palette entries its file defines into
// `palette` and leaving the others as they are (a grey-level depth picture
// first sets `palette` to the library's default palette). Returns null on
// failure with a one-line reason. The name "-" is standard input: read
// whole the first time, into memory, its format told by its first bytes,
// then decoded as a file is, as often as it is loaded.
BITMAP *load_picture(const std::string &path, PictureRole role, RGB *palette, std::string *reason);

// Reason::None when a picture of the size its header claims may be read,
// otherwise the reason it is refused: a file shorter than its header allows
// ends early.
Reason refuse_claim(const HeaderClaim &claim);
