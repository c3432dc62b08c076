// The largest picture the program reads: a side of more pixels is refused
// before the library sees the file.
#pragma once

const long long kMaxPictureSide = 16384;
