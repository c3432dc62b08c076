// Which standard streams the process was started without: a closed
// descriptor 0, 1 or 2, whose number the next file opened would take.
#pragma once

// Called first, before anything opens a file.
void note_closed_standard_streams();

// Whether descriptor `fd` (0, 1 or 2) was closed when the process started;
// whatever holds that number now is not the stream.
bool standard_stream_closed(int fd);
