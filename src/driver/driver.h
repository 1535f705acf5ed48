#pragma once

// The whole program: checks the command line, runs the script in a fresh interpreter with the two
// script functions bound, and finalises the workspace index when the script ends without error.
// Returns the process exit status.
int run_kesp(int argc, char** argv);

// Sets the processor's flush-to-zero and denormals-are-zero modes for this thread; threads
// created afterwards (the OpenMP workers) inherit them.
void set_flush_to_zero();
