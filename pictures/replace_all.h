// Putting staged files in the place of their targets all or none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A file staged in a folder of the caller's, on its target's file system,
// and a free name in that folder where the old target can be kept.
struct Replacement {
   std::string staged;
   std::string target;  // a regular file, or nothing yet
   std::string kept;
};

// The errno a rename over `target` would be refused with, as the system
// decides it, or 0: an append-only or immutable file, an append-only
// folder, or a sticky folder (as /tmp) where neither the file nor the
// folder belongs to this process and it may not act as any file's owner.
int replace_refusal(const std::string &target);

// Renames each staged file over its target, or none: an old target is
// swapped with its staged file, or kept by a second name where the file
// system cannot swap, until all are in place, so that one failure puts
// every name back as it was. The ending signals are held meanwhile; one
// that comes ends the process once all are in place. What is left in the
// staging folder (the old files) is the caller's to remove. False with the
// index that failed and its errno.
bool replace_all(const std::vector<Replacement> &moves, size_t *failedAt, int *err);
