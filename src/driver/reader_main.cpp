/*
 * Hands the arguments to run_workspace_reader, whose result becomes the exit status.
 */
#include "driver/reader_command.h"

int main(int argc, char** argv) {
  return run_workspace_reader(argc, argv);
}
