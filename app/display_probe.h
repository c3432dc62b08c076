// What answers at the X display, asked afresh when the library's own
// connection hangs: an X server that has not answered, or something else
// that answered in another tongue.
#pragma once

#include <vector>

// The sockets this process has open.
std::vector<int> open_sockets();

enum class DisplayAnswer { Silent, XServer, Other };

// Connects again to whatever each socket opened since `before` is connected
// to, sends an X client's first request, and reads the start of the reply
// for up to a second: XServer when it begins as an X server's reply does,
// Other when what came cannot be one, Silent when nothing came.
DisplayAnswer ask_display_again(const std::vector<int> &before);
