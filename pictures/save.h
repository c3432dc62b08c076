// Writing picture files through the library.
#pragma once

#include <allegro.h>

#include <string>

// Writes `picture` with `palette` in the format named by the extension. A
// regular file is replaced only by a complete file: a failed write, or a
// signal that ends the process meanwhile, leaves whatever was there before.
// A FIFO or a character device is written in place; anything else is
// refused. Returns false with a one-line reason.
bool save_picture(const std::string &path, BITMAP *picture, const RGB *palette, std::string *reason);
