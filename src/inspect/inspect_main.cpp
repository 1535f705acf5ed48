/*
 * Hands the command line to run_kesp_inspect and returns its exit status.
 */
#include "inspect/inspect_command.h"

int main(int argc, char** argv) {
  return run_kesp_inspect(argc, argv);
}
