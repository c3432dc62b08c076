/*
 * Probes descriptors 0 to 2 once and answers later queries from that snapshot.
 */
#include "process/standard_streams.h"

#include <fcntl.h>

namespace {

bool closed[3];

}  // namespace

void note_closed_standard_streams()
{
   for (int fd = 0; fd < 3; fd++)
      closed[fd] = fcntl(fd, F_GETFD) < 0;
}

bool standard_stream_closed(int fd)
{
   return fd >= 0 && fd < 3 && closed[fd];
}
