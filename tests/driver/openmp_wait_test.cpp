// The OpenMP workers' spin before they sleep: short unless the user sets it, and the environment
// the script sees is the one the program was given.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

using test::run_script;
using test::TempDir;

// The runtime prints its settings at its start with OMP_DISPLAY_ENV; the script prints what it
// sees of the variables involved.
TEST(OpenMpWait, ShortSpinUnlessTheUserChooses) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> environment;  // in this order
    std::string spin_count;  // the runtime's, as it prints it; empty: anything but the short one
    std::string seen;        // HOME, GOMP_SPINCOUNT, OMP_WAIT_POLICY as the script prints them
  } cases[] = {
      // The first variable the runtime's start does not read lends its slot, and has it back.
      {{{"HOME", "/h"}, {"OMP_DISPLAY_ENV", "verbose"}}, "10000", "/h\tnil\tnil\n"},
      {{{"OMP_DISPLAY_ENV", "verbose"}, {"LANG", "C"}, {"HOME", "/h"}}, "10000", "/h\tnil\tnil\n"},
      {{{"OMP_DISPLAY_ENV", "verbose"}, {"GOMP_SPINCOUNT", "77"}, {"HOME", "/h"}},
       "77",
       "/h\t77\tnil\n"},
      {{{"HOME", "/h"}, {"OMP_WAIT_POLICY", "active"}, {"OMP_DISPLAY_ENV", "verbose"}},
       "",
       "/h\tnil\tactive\n"},
      // No slot to lend: the runtime's own default.
      {{{"OMP_DISPLAY_ENV", "verbose"}}, "", "nil\tnil\tnil\n"},
  };
  const std::string script =
      "print(os.getenv('HOME'), os.getenv('GOMP_SPINCOUNT'), os.getenv('OMP_WAIT_POLICY'))\n";
  for (const Case& c : cases) {
    std::string names;
    for (const auto& [name, value] : c.environment)
      names += name + "=" + value + " ";
    SCOPED_TRACE(names);
    TempDir dir;
    test::RunResult result = run_script(
        dir.path(), script, {.environment = c.environment, .only_given_environment = true});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.seen + "Done!\n");
    const std::size_t at = result.err.find("GOMP_SPINCOUNT = '");
    ASSERT_NE(at, std::string::npos) << result.err;
    const std::string printed =
        result.err.substr(at + 18, result.err.find('\'', at + 18) - at - 18);
    if (c.spin_count.empty()) {
      EXPECT_NE(printed, "10000");
    } else {
      EXPECT_EQ(printed, c.spin_count);
    }
  }
}

}  // namespace
