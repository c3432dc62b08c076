#pragma once

// The whole run: arguments, display, loading, synthesis, saving, the key
// wait. Returns the exit status.
int run_dweaver(int argc, char **argv);
