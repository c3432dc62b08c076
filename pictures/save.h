// Writing picture files through the library.
#pragma once

#include <allegro.h>

#include "pictures/formats.h"

#include <functional>
#include <string>
#include <vector>

// Writes `picture` with `palette` in the format `formatExt` names, or when
// that is empty the path's extension, a 32-bit picture in 24-bit colour. A
// regular file is replaced only by a complete file: a failed write, or a
// signal that ends the process meanwhile, leaves whatever was there before.
// A FIFO or a character device is written in place; anything else is
// refused. The name "-" is standard output, which gets the file once it is
// complete, as a FIFO is written (a write to a pipe whose reader has gone
// fails, with EPIPE). Returns false with a one-line reason.
bool save_picture(const std::string &path, BITMAP *picture, const RGB *palette, std::string *reason,
                  const std::string &formatExt = "");

// The format of extension `ext` when it is written; null with the reason
// (the formats that are) otherwise.
const PictureFormat *writable_format(const std::string &ext, std::string *reason);

// Writes a file of any kind as save_picture writes a picture, with the same
// care for what was there before: `write` is given a descriptor open for
// writing, positioned at its start, and returns "" or a one-line reason it
// failed. It may write as much as it likes, in as many steps as it likes.
using FileWriter = std::function<std::string(int fd)>;
bool save_file(const std::string &path, const FileWriter &write, std::string *reason);

// What save_file would refuse `path` for, told before anything is made: a
// directory, a socket or a block device, a file this process may not
// replace, a folder in which it cannot make the file beside it (one that
// does not exist among them), a closed standard output. "" when none of
// these holds; the write may still fail as it is made.
std::string save_refusal(const std::string &path);
// The same for pictures saved together into the folder of `path`, one of
// them.
std::string save_together_refusal(const std::string &path);

// Writes pictures to `paths` (all in one folder) as one: picture k, made by
// `make(k)` when its turn comes, is written into a hidden folder beside
// them, and only once all are written are they put in place, each as
// save_picture would put it (renamed over a regular file or a name not there
// yet; through a link, into a FIFO or a device). A socket, a directory or a
// block device at any name is refused before any is put in place, and
// what goes through a link, into a FIFO or a device is written before any
// name is replaced. A failure, or a signal that ends the run, leaves every
// name that is a file or nothing yet as it was.
// Returns false with the index that failed and its reason, which is empty
// where `make` gave no picture.
using PictureSource = std::function<BITMAP *(size_t k)>;
bool save_pictures_together(const std::vector<std::string> &paths, const PictureSource &make,
                            const RGB *palette, size_t *failedAt, std::string *reason,
                            const std::string &formatExt = "");
