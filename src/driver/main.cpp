/*
 * Hands the arguments to run_kesp, whose result becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) {
  return run_kesp(argc, argv);
}
