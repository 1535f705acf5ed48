#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "driver/driver.h"
#include "driver/run_state.h"

namespace {

// How long OpenMP's workers spin at a barrier before they sleep, unless the user says otherwise
// (OMP_WAIT_POLICY or GOMP_SPINCOUNT). The runtime's own default (300,000 rounds, milliseconds
// here) keeps every worker spinning from one parallel pass to the next while the script thread
// works alone between them, and the spinning takes the cores the working threads need. Paired
// rounds on 15 threads: a model of 30,000 triangles 26 -> 20 ms idle and 79 -> 22 ms beside
// eight busy processes, a 1M-triangle model 225 -> 134 ms and 3M 405 -> 312 ms there, and the
// large models as fast or faster idle (bench/run_model.sh's busy rows).
char spin_count_setting[] = "GOMP_SPINCOUNT=10000";

// The runtime reads its settings from the environment in its initialiser, which runs before
// main and before the C library has set `environ` up (setenv then is undone by it). So this runs
// from the executable's preinit array, which comes before every library's initialiser, and it
// lends the setting one slot of the environment array the process started with: a variable that
// none of the initialisers reads. main gives the slot back before anything else runs.
char* lent_entry = nullptr;

bool read_before_main(const char* entry) {
  for (const char* prefix : {"OMP_", "GOMP_", "ACC_", "LD_", "GLIBC", "MALLOC", "LC_", "LANG"})
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

void lend_spin_count(int, char**, char** envp) {
  if (!envp) return;
  char** free_slot = nullptr;
  for (char** slot = envp; *slot; ++slot) {
    if (std::strncmp(*slot, "OMP_WAIT_POLICY=", 16) == 0 ||
        std::strncmp(*slot, "GOMP_SPINCOUNT=", 15) == 0)
      return;  // the user's choice holds
    if (!free_slot && !read_before_main(*slot)) free_slot = slot;
  }
  if (!free_slot) return;  // no slot to lend: the runtime's default holds
  lent_entry = *free_slot;
  *free_slot = spin_count_setting;
}

using Preinit = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const Preinit preinit_spin_count = lend_spin_count;

}  // namespace

int main(int argc, char** argv) {
  // The runtime has read it: the script, and whatever it starts, see the environment as given.
  // (Looked for in `environ` rather than in the lent slot: an initialiser that set a variable
  // would have moved the array.)
  if (lent_entry) {
    for (char** slot = environ; slot && *slot; ++slot)
      if (*slot == spin_count_setting) *slot = lent_entry;
  }
  const int status = run_kesp(argc, argv);
  abandon_run_records();
  return status;
}
