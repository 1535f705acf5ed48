#pragma once

// driver/: the program kesp_proc. The command line and the interpreter (driver.h), the two script
// functions that dispatch pushed entries to their processors (script_api.h) and the run state, the
// open workspace handed down to every processor (run_state.h). Nothing below this folder includes
// it.

// The whole program: checks the command line, runs the script in a fresh interpreter with the two
// script functions bound, and finalises the workspace index when the script ends without error.
// Returns the process exit status.
int run_kesp(int argc, char** argv);

// Sets the processor's flush-to-zero and denormals-are-zero modes for this thread; threads
// created afterwards (the OpenMP workers) inherit them.
void set_flush_to_zero();
