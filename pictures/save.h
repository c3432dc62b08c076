// Writing picture files through the library.
#pragma once

#include <allegro.h>

#include <functional>
#include <string>

// Writes `picture` with `palette` in the format named by the extension. A
// regular file is replaced only by a complete file: a failed write, or a
// signal that ends the process meanwhile, leaves whatever was there before.
// A FIFO or a character device is written in place; anything else is
// refused. Returns false with a one-line reason.
bool save_picture(const std::string &path, BITMAP *picture, const RGB *palette, std::string *reason);

// Writes a file of any kind as save_picture writes a picture, with the same
// care for what was there before: `write` is given a descriptor open for
// writing, positioned at its start, and returns "" or a one-line reason it
// failed. It may write as much as it likes, in as many steps as it likes.
using FileWriter = std::function<std::string(int fd)>;
bool save_file(const std::string &path, const FileWriter &write, std::string *reason);
