// What the library may read of its configuration file, allegro.cfg. Its
// reader trusts the file: some bytes make it loop for ever, and it reads a
// file of any size whole into memory. Call one of these before the library
// starts.
#pragma once

#include <string>

// Batch runs and the decoder process: the library reads no configuration.
void use_no_library_config();

// Display runs, where the file can choose the display driver and the keys:
// the file the library would read, if it is a regular text file of at most
// kMaxLibraryConfigBytes; otherwise none, and the returned note says why
// ("FILE: ignored as the library's configuration: WHY"; "" when none is
// ignored), for the caller to say or keep quiet. The library's
// translations of its own messages are never read.
std::string use_checked_library_config();

const long kMaxLibraryConfigBytes = 64 * 1024;

// UTF-8 text, with tabs and line ends the only control characters.
bool is_config_text(const std::string &bytes);
