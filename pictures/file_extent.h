// How much of a picture file its reader can read, as the file's own header
// and chunks tell: what lies past that is never read, so data trailing a
// picture costs the decoder nothing.
#pragma once

#include <string>

// The length of the start of the open file `fd`, of `size` bytes, that the
// reader of format `ext` (and the checks before it) can read at most:
// - uncompressed and bitfields BMP: the header, the colour table and the
//   rows up to the last one;
// - TGA: the header, the image ID, the colour map and the most pixel data
//   the library's reader takes for the picture's size;
// - PNG: the chunks up to the end of IEND.
// `size` itself where the file does not tell (run-length BMP, PCX and LBM,
// whose data ends only where reading it finds), or where it would need
// more than there is.
long long picture_extent(int fd, const std::string &ext, long long size);
