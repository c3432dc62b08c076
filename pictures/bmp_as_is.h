// Which BMP files the library's reader takes as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// True exactly when rewrite_modern_bmp would accept `file` and leave it
// unchanged (an OS/2 file, or a 40-byte header over bottom-up rows that
// are not run-length coded), so the reader can be given the file itself
// rather than a copy.
bool bmp_kept_as_is(const std::vector<uint8_t> &file);
