// Reading and writing picture files through the library.
#pragma once

#include <allegro.h>

#include <string>

#include "app/decoder.h"

// Loads an 8-bit picture, writing the palette entries its file defines into
// `palette` and leaving the others as they are. Returns null on failure with
// a one-line reason.
BITMAP *load_picture(const std::string &path, PictureRole role, RGB *palette, std::string *reason);

// Writes `picture` with `palette` in the format named by the extension. A
// regular file is replaced only by a complete file: a failed write, or a
// signal that ends the process meanwhile, leaves whatever was there before.
// A FIFO or a character device is written in place; anything else is
// refused. Returns false with a one-line reason.
bool save_picture(const std::string &path, BITMAP *picture, const RGB *palette, std::string *reason);

// Lower-cased text after the last dot of the file name, or "".
std::string file_extension(const std::string &path);
