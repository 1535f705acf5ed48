/*
 * Hands the arguments to run_inspect, whose result becomes the exit status.
 */
#include "driver/inspect_command.h"

int main(int argc, char** argv) {
  return run_inspect(argc, argv);
}
