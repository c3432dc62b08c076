/*
 * Moves a batch of staged files over their targets and undoes the moves already made when one
 * fails. Each move reports which way it went in, and the undo picks its reverse step from that. A
 * separate check, which changes nothing, foretells from attributes and ownership whether the
 * system would refuse a target.
 */
#include "pictures/replace_all.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "process/signals.h"

namespace {

// "a.bmp" gives ".", "/a.bmp" gives "/" and "/tmp/a.bmp" gives "/tmp".
std::string folder_of(const std::string &path)
{
   const size_t slash = path.find_last_of('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// CAP_FOWNER lets a process remove any file from a sticky folder.
bool acts_as_any_owner()
{
   // Pid 0 asks about the calling thread. Version 3 spreads the capabilities over two 32-bit
   // words, hence the array and the division by 32 below.
   __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
   __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
   return syscall(SYS_capget, &header, data) == 0 &&
          (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// How a staged file went in, so that it can come out again.
enum class Way { Swapped, Kept, New, Final };

int put_in_place(const Replacement &r, Way *way)
{
   struct stat st;
   // lstat, so that a symbolic link counts as an existing target even when it points nowhere.
   if (lstat(r.target.c_str(), &st) != 0) {
      *way = Way::New;
      return rename(r.staged.c_str(), r.target.c_str()) == 0 ? 0 : errno;
   }
   *way = Way::Swapped;
   if (renameat2(AT_FDCWD, r.staged.c_str(), AT_FDCWD, r.target.c_str(), RENAME_EXCHANGE) == 0)
      return 0;
   // Only these two errors mean that swapping is not available; any other is a real failure,
   // returned with nothing moved.
   if (errno != EINVAL && errno != ENOSYS)
      return errno;
   // A file system that cannot swap: the old file is kept by a second
   // name, where it can be linked; where not, it cannot come back.
   *way = link(r.target.c_str(), r.kept.c_str()) == 0 ? Way::Kept : Way::Final;
   if (rename(r.staged.c_str(), r.target.c_str()) == 0)
      return 0;
   const int err = errno;
   // A failed move is not recorded for take_back, so the extra name has to go here; errno was
   // saved first because unlink may change it.
   if (*way == Way::Kept)
      unlink(r.kept.c_str());
   return err;
}

// Results are ignored: the caller reports the error that started the undoing.
void take_back(const Replacement &r, Way way)
{
   switch (way) {
   case Way::Swapped:
      renameat2(AT_FDCWD, r.staged.c_str(), AT_FDCWD, r.target.c_str(), RENAME_EXCHANGE);
      return;
   case Way::Kept:
      // This replaces the new file under the target's name, so unlike a swap it does not bring the
      // staged file back.
      rename(r.kept.c_str(), r.target.c_str());
      return;
   case Way::New:
      rename(r.target.c_str(), r.staged.c_str());
      return;
   case Way::Final:
      return;
   }
}

}  // namespace

int replace_refusal(const std::string &target)
{
   struct statx folder, file;
   if (statx(AT_FDCWD, folder_of(target).c_str(), 0, STATX_MODE | STATX_UID, &folder) != 0)
      return errno;
   if (folder.stx_attributes & STATX_ATTR_IMMUTABLE)
      return EPERM;
   // With no target yet there is nothing to remove, so the append-only and sticky rules below do
   // not apply; an immutable folder refuses new names too and was tested before.
   if (statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID, &file) != 0)
      return errno == ENOENT ? 0 : errno;
   if ((folder.stx_attributes & STATX_ATTR_APPEND) ||
       (file.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)))
      return EPERM;
   const uid_t me = geteuid();
   if ((folder.stx_mode & S_ISVTX) && file.stx_uid != me && folder.stx_uid != me && !acts_as_any_owner())
      return EPERM;
   return 0;
}

bool replace_all(const std::vector<Replacement> &moves, size_t *failedAt, int *err)
{
   std::vector<Way> ways;
   *err = 0;
   const sigset_t before = hold_ending_signals();
   // ways grows only on success, so ways[k] always belongs to moves[k].
   for (size_t k = 0; k < moves.size() && !*err; k++) {
      Way way;
      *err = put_in_place(moves[k], &way);
      if (*err)
         *failedAt = k;
      else
         ways.push_back(way);
   }
   // Undone last to first; two moves done means k runs 1, 0.
   if (*err)
      for (size_t k = ways.size(); k-- > 0;)
         take_back(moves[k], ways[k]);
   // Released only after any undoing, so a held signal cannot end the process halfway through it.
   release_held_signals(before);
   return *err == 0;
}
