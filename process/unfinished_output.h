// Output a write has not finished: what is removed when the process ends
// before it is (signals.h). Changed only with the ending signals held.
#pragma once

#include <cstddef>

// A temporary file; null for none. The name must last until it is cleared.
void set_unfinished_file(const char *path);

// Staged files and the folder that holds them; null for none. The names
// must last until they are cleared.
void set_unfinished_folder(const char *dir, const char *const *names, size_t count);

// Removes what is unfinished: the temporary file, the staged files, their
// folder. Safe in a signal handler; a name already put in place is not
// touched.
void remove_unfinished_output();
