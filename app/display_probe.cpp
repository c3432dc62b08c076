/*
 * Lists the process's open sockets, and tells what sits behind those opened since an earlier list
 * by connecting afresh to the same peers and judging the first four bytes of each reply. The
 * caller takes the first list before the connection in question is made. The existing connections
 * are only asked for their peer's address, never read or written.
 */
#include "app/display_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

long long now_ms()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` on `fd` no later than `deadline`.
bool ready(int fd, short events, long long deadline)
{
   // A signal cuts poll short with EINTR; the time left is then worked out again, so interruptions
   // cannot stretch the wait.
   for (;;) {
      const long long left = deadline - now_ms();
      if (left <= 0)
         return false;
      struct pollfd p = {fd, events, 0};
      const int n = poll(&p, 1, static_cast<int>(left));
      if (n > 0)
         return true;
      if (n == 0 || errno != EINTR)
         return false;
   }
}

// The first bytes of the reply to an X client's first request, least
// significant byte first, from the peer `connected` is connected to.
int ask(int connected, unsigned char *reply, int size, long long deadline)
{
   struct sockaddr_storage peer = {};
   socklen_t length = sizeof peer;
   if (getpeername(connected, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
      return 0;
   const int fd = socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (fd < 0)
      return 0;
   int got = 0;
   // POLLOUT also comes up when the connection fails; the send below then fails and the result is
   // 0 bytes.
   const bool connected_again = connect(fd, reinterpret_cast<sockaddr *>(&peer), length) == 0 ||
                                (errno == EINPROGRESS && ready(fd, POLLOUT, deadline));
   // Byte order, protocol 11.0, no authorisation.
   static const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
   if (connected_again && send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request)
      while (got < size && ready(fd, POLLIN, deadline)) {
         const ssize_t n = recv(fd, reply + got, static_cast<size_t>(size - got), 0);
         if (n <= 0)
            break;
         got += static_cast<int>(n);
      }
   close(fd);
   return got;
}

}  // namespace

std::vector<int> open_sockets()
{
   std::vector<int> found;
   DIR *d = opendir("/proc/self/fd");
   if (!d)
      return found;
   while (const dirent *e = readdir(d)) {
      struct stat st;
      const int fd = atoi(e->d_name);
      // The entries "." and ".." would pass through atoi as 0, a real descriptor; the directory's
      // own descriptor is gone after closedir.
      if (e->d_name[0] != '.' && fd != dirfd(d) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
         found.push_back(fd);
   }
   closedir(d);
   return found;
}

DisplayAnswer ask_display_again(const std::vector<int> &before)
{
   // One deadline serves all the sockets together, so several silent peers still take about a
   // second in all.
   const long long deadline = now_ms() + 1000;
   DisplayAnswer answer = DisplayAnswer::Silent;
   for (const int fd : open_sockets()) {
      if (std::find(before.begin(), before.end(), fd) != before.end())
         continue;
      unsigned char reply[4];
      const int got = ask(fd, reply, sizeof reply, deadline);
      if (got == 0)
         continue;
      // A refusal (0) or an acceptance (1) names protocol 11; a request to
      // authenticate (2) names none.
      const bool x = reply[0] == 2 || (reply[0] < 2 && (got < 4 || (reply[2] | reply[3] << 8) == 11));
      // A reply starting with 'H' (72) ends the search at once, even after an earlier socket gave
      // XServer.
      if (!x)
         return DisplayAnswer::Other;
      answer = DisplayAnswer::XServer;
   }
   return answer;
}
