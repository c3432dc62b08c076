// Picture files written onto a descriptor by the library's writers. The
// sink keeps the errno of the first write that fails: the library's own
// file writer puts EFAULT in its place, and does not report a failed final
// flush at all.
#pragma once

#include <allegro.h>

#include <cstdio>
#include <functional>
#include <string>

// "the write failed: " and the system's text for `err`.
std::string write_failure(int err);

// Writes with one of the library's writers onto a PACKFILE (save_bmp_pf,
// save_pcx_pf, save_tga_pf) onto `fd`: "" or the reason it failed.
std::string write_with_library(int fd, int (*writer)(PACKFILE *, BITMAP *, const RGB *), BITMAP *picture,
                               const RGB *palette);

// The same with a writer that writes to a C stream (netpbm's): `writer`
// is given a stream onto `fd` that keeps the errno of the first write that
// fails, and returns "" or the reason it failed of its own accord.
std::string write_with_stream(int fd, const std::function<std::string(FILE *)> &writer);

// The same with a writer that writes only to a file it opens by name
// (loadpng's save_png): it is given the writing end of a pipe by name, and
// a thread passes what it writes on.
std::string write_by_name(int fd, int (*writer)(const char *, BITMAP *, const RGB *), BITMAP *picture,
                          const RGB *palette);
